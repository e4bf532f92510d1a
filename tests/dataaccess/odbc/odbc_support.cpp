#include "odbc_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <vector>

namespace tabrino::da::odbctest {

std::string requiredEnv(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr)
        throw std::runtime_error(std::string(name) +
                                 " is not set: source /tmp/tabrino-dev/env.sh after starting the test servers");
    return value;
}

MariaDbLogin MariaDbLogin::fromEnvironment() {
    return {requiredEnv("TABRINO_TEST_MYSQL_HOST"), requiredEnv("TABRINO_TEST_MYSQL_PORT"),
            requiredEnv("TABRINO_TEST_MYSQL_USER"), requiredEnv("TABRINO_TEST_MYSQL_PASSWORD"),
            requiredEnv("TABRINO_TEST_MYSQL_DATABASE")};
}

std::string mysqlTemplate(const std::string& servidor, const std::string& usuario, const std::string& senha,
                          const std::string& database) {
    return "Driver={MySQL ODBC 5.1 Driver};Server=" + servidor + ";Password=" + senha +
           ";Persist Security Info=True;User ID=" + usuario + ";Database=" + database + ";Option=3;";
}

std::string mssqlTemplate(const std::string& servidor, const std::string& usuario, const std::string& senha,
                          const std::string& database) {
    return "Driver={SQL Server};Server=" + servidor + ";Database=" + database + ";Uid=" + usuario + ";Pwd=" + senha +
           ";";
}

std::string mariaDbConnectionString() {
    const MariaDbLogin login = MariaDbLogin::fromEnvironment();
    return mysqlTemplate(login.host + "," + login.port, login.user, login.password, login.database);
}

SqliteFile::SqliteFile() {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / ("tabrino-odbc-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
}

SqliteFile::~SqliteFile() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::string SqliteFile::connectionString() const { return "Driver=SQLite3;Database=" + (dir_ / "test.db").string(); }

namespace {

int listenOnLoopback(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket() failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("could not listen on 127.0.0.1");
    }
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

std::uint16_t closedPort() {
    std::uint16_t port = 0;
    ::close(listenOnLoopback(port));
    return port;
}

SilentListener::SilentListener() {
    socket_ = listenOnLoopback(port_);
    thread_ = std::thread([this] {
        std::vector<int> accepted;
        while (!stop_) {
            pollfd p{socket_, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                const int client = ::accept(socket_, nullptr, nullptr);
                if (client >= 0) accepted.push_back(client);  // held open, never answered
            }
        }
        for (int fd : accepted) ::close(fd);
    });
}

SilentListener::~SilentListener() {
    stop_ = true;
    thread_.join();
    ::close(socket_);
}

namespace {

std::string show(const Value& v) {
    struct Visitor {
        std::string operator()(const Null&) const { return "<null>"; }
        std::string operator()(std::int64_t i) const { return std::to_string(i); }
        std::string operator()(double d) const {
            char b[64];
            std::snprintf(b, sizeof b, "%.17g", d);
            return b;
        }
        std::string operator()(const Decimal& d) const { return d.digits; }
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(bool b) const { return b ? "true" : "false"; }
        std::string operator()(const DateTime& d) const {
            char b[64];
            std::snprintf(b, sizeof b, "%.9f", d.days);
            return b;
        }
        std::string operator()(const Bytes& b) const {
            std::string hex = "0x";
            for (unsigned char c : b.data) {
                char h[3];
                std::snprintf(h, sizeof h, "%02X", c);
                hex += h;
            }
            return hex;
        }
    };
    return std::visit(Visitor{}, v);
}

}  // namespace

std::string dump(Session& session, const std::string& sql) {
    auto cursor = session.prepare(sql);
    cursor->execute();
    std::string out;
    std::vector<Value> row;
    while (cursor->fetch(row)) {
        if (!out.empty()) out += '\n';
        for (std::size_t i = 0; i < row.size(); ++i) out += (i ? "|" : "") + show(row[i]);
    }
    return out;
}

}  // namespace tabrino::da::odbctest
