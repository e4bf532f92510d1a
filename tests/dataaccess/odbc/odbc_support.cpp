/*
 * Gives the ODBC tests connection strings, a local server that accepts and stays mute, and query
 * results as plain text. The server listens before its thread starts and hands out the port the
 * system picked, so a test can connect as soon as the constructor returns. Its destructor stops
 * and joins the thread before it closes the socket they share. Query results go through a prepared
 * cursor, and each value is turned into text by its type, so that a test can compare a whole
 * result with one string.
 */
#include "odbc_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

namespace tabrino::da::odbctest {

std::string mssqlTemplate(const std::string& servidor, const std::string& usuario, const std::string& senha,
                          const std::string& database) {
    // The values go in as they are, without braces, so one that contains a semicolon would be
    // split by the parser. servidor may carry an instance and a port, as in
    // "srv1\SQLEXPRESS,1433".
    return "Driver={SQL Server};Server=" + servidor + ";Database=" + database + ";Uid=" + usuario + ";Pwd=" + senha +
           ";";
}

std::string SqliteFile::connectionString() const {
    return "Driver=SQLite3;Database=" + (folder_.path() / "test.db").string();
}

namespace {

// Returns a listening descriptor that the caller must close. On failure it throws, with nothing
// left open and port untouched.
int listenOnLoopback(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket() failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free one, so tests running in parallel do not collide;
    // getsockname below reads back which it was.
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

SilentListener::SilentListener() {
    socket_ = listenOnLoopback(port_);
    thread_ = std::thread([this] {
        std::vector<int> accepted;
        while (!stop_) {
            // Waits at most 50 ms at a time, so the loop sees stop_ even if nobody connects. A
            // blocking accept here could keep the destructor waiting in join.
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
    // The order matters: the thread polls socket_ until it has seen stop_, so the descriptor may
    // be closed only after the join.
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
            // Seventeen significant digits tell any two doubles apart, at the price of 0.1 showing
            // as 0.10000000000000001.
            std::snprintf(b, sizeof b, "%.17g", d);
            return b;
        }
        std::string operator()(const Decimal& d) const { return d.digits; }
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(bool b) const { return b ? "true" : "false"; }
        std::string operator()(const DateTime& d) const {
            char b[64];
            // Nine decimals of a day are steps of about 0.09 ms, fine enough to show a difference
            // of one millisecond.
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

// Runs the statement and reads it to the end. No rows give an empty string; two rows of two
// columns give "1|a\n2|b". Separators inside a value are not escaped.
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
