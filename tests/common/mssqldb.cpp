/*
 * Gives tests an SQL Server database, on a server that is already running or on one started here
 * as a child process. Starting picks a port, forks the server and polls its output file until it
 * reports ready; the trace it writes is later parsed back into SQL text. A database object keeps
 * one session in its own database for the test's statements, while creating and dropping go
 * through short-lived sessions in the admin database.
 */
#include "mssqldb.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "dataaccess/connection.h"
#include "dataaccess/errors.h"
#include "dataaccess/field.h"
#include "dataaccess/query.h"
#include "environment.h"
#include "machine.h"

namespace tabrino::testkit {

namespace {

std::unique_ptr<da::Connection> open(const std::string& server, const std::string& user, const std::string& password,
                                     const std::string& database) {
    auto c = std::make_unique<da::Connection>("MssqlTestDb");
    c->SetConnectionString(mssqlTemplate(server, user, password, database));
    c->SetProvider("MSDASQL");
    c->SetLoginPrompt(false);
    c->Open();
    return c;
}

void run(da::Connection& c, const std::string& sql) {
    da::Query q(c, "MssqlTestDb");
    q.SQL().Add(sql);
    q.ExecSQL();
}

// The pid keeps processes that run at the same time apart, the counter the databases of one
// process: pid 4711 gets tabrino_t_4711_0, then tabrino_t_4711_1.
std::string uniqueName() {
    static std::atomic<int> counter{0};
    return "tabrino_t_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
}

// The text of a Python string literal as the server's trace writes it
// (repr): quotes around it, backslash escapes inside.
std::string unrepr(const std::string& literal) {
    if (literal.size() < 2) return literal;
    std::string out;
    // Runs from the second character to the last but one, which leaves out the quotes.
    for (std::size_t i = 1; i + 1 < literal.size(); ++i) {
        const char c = literal[i];
        // A backslash right before the closing quote has nothing to escape and is kept as it is.
        if (c != '\\' || i + 2 >= literal.size()) {
            out += c;
            continue;
        }
        const char e = literal[++i];
        // Reads the digits after the escape letter and moves i onto the last of them, so that the
        // loop's ++i lands on the next character. For \xe9 the code is 0xE9, written as the two
        // bytes 0xC3 0xA9. Digits that are not hexadecimal make stoul throw.
        auto hex = [&](int digits) {
            const unsigned long code = std::stoul(literal.substr(i + 1, static_cast<std::size_t>(digits)), nullptr, 16);
            i += static_cast<std::size_t>(digits);
            // UTF-8 of the code point.
            if (code < 0x80) {
                out += static_cast<char>(code);
            } else if (code < 0x800) {
                out += static_cast<char>(0xC0 | (code >> 6));
                out += static_cast<char>(0x80 | (code & 0x3F));
            } else if (code < 0x10000) {
                out += static_cast<char>(0xE0 | (code >> 12));
                out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (code & 0x3F));
            } else {
                out += static_cast<char>(0xF0 | (code >> 18));
                out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
                out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (code & 0x3F));
            }
        };
        switch (e) {
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'x': hex(2); break;
        case 'u': hex(4); break;
        case 'U': hex(8); break;
        default: out += e;  // \\, \' and \"
        }
    }
    return out;
}

}  // namespace

std::string mssqlTemplate(const std::string& server, const std::string& user, const std::string& password,
                          const std::string& database) {
    return "Driver={SQL Server};Server=" + server + ";Database=" + database + ";Uid=" + user + ";Pwd=" + password + ";";
}

// ---- a private server ------------------------------------------------------------

TdsTestServer::TdsTestServer() {
    // Random, and only in a file of mode 600 that the server reads.
    std::ifstream random("/dev/urandom", std::ios::binary);
    const char letters[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    // The - 1 leaves out the array's terminating NUL, which would otherwise be one of the
    // characters drawn.
    for (int i = 0; i < 20; ++i) password_ += letters[static_cast<unsigned char>(random.get()) % (sizeof letters - 1)];
    const std::string file = (folder_.path() / "password").string();
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, password_.data(), password_.size()) != static_cast<ssize_t>(password_.size()))
        throw std::runtime_error("cannot write " + file);
    ::close(fd);
    // The port is free when picked; another process may take it before the
    // server binds it, so a server that exits at once is started again.
    for (int attempt = 0;; ++attempt) {
        try {
            start();
            return;
        } catch (const std::exception&) {
            // A server that ran into the deadline is still alive here. The destructor does not run
            // for an object whose constructor throws, so it has to be ended now, also before the
            // last rethrow.
            stop();
            // Attempts count from 0, so the fifth failure is the one the test sees.
            if (attempt == 4) throw;
        }
    }
}

TdsTestServer::~TdsTestServer() { stop(); }

void TdsTestServer::start() {
    // Picked anew on each attempt, since the previous port may be the reason the server ended.
    port_ = closedPort();
    const std::string output = (folder_.path() / "server.out").string();
    const std::string port = std::to_string(port_);
    const std::string data = (folder_.path() / "data").string();
    const std::string passwordFile = (folder_.path() / "password").string();
    const std::string trace = (folder_.path() / "trace").string();
    const char* python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    // Emptied before the fork, so that output of an earlier attempt cannot pass for this server's
    // ready line. It also creates the file, which the child opens without O_CREAT.
    std::ofstream(output, std::ios::trunc).close();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        const int out = ::open(output.c_str(), O_WRONLY | O_APPEND);
        const int in = ::open("/dev/null", O_RDONLY);
        if (out >= 0 && in >= 0) {
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        ::execlp(python, python, TABRINO_TDSSERVER, "--port", port.c_str(), "--data", data.c_str(), "--user",
                 user_.c_str(), "--password-file", passwordFile.c_str(), "--database", database_.c_str(), "--trace",
                 trace.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // waitpid gives 0 while the server runs and its pid once it has ended. A failed exec shows
        // up here as well, as an exit with 127. The child is then reaped and its pid may be
        // reused, so pid_ is reset to keep stop() from signalling a stranger.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("the TDS test server exited at start: " + readFile(output));
        }
        if (readFile(output).find("tdsserver: ready") != std::string::npos) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // pid_ stays set here: the constructor's stop() needs it to end the server.
    throw std::runtime_error("the TDS test server did not start within 30 s: " + readFile(output));
}

void TdsTestServer::stop() noexcept {
    // Also makes a second call harmless, and keeps kill() from getting 0 or -1, which address
    // whole groups of processes.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // Up to 200 pauses of 50 ms, about 10 s for an orderly end; after that SIGKILL, which cannot
    // be ignored, so the blocking waitpid returns.
    for (int i = 0; i < 200; ++i) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

std::string TdsTestServer::server() const { return "127.0.0.1," + std::to_string(port_); }

// Reads the trace from its beginning on each call, so a later call returns the earlier batches
// again.
std::vector<std::string> TdsTestServer::batches() const {
    // Lines "spid N: SQL batch: '...'" among the packets' hex dumps.
    std::vector<std::string> out;
    std::ifstream in(folder_.path() / "trace");
    const std::string mark = ": SQL batch: ";
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("spid ")) continue;
        const auto at = line.find(mark);
        if (at == std::string::npos) continue;
        // What follows the mark is the quoted literal: spid 51: SQL batch: 'SELECT 1' yields
        // SELECT 1.
        out.push_back(unrepr(line.substr(at + mark.size())));
    }
    return out;
}

// ---- a database of the test's own ------------------------------------------------

MssqlTestDb::MssqlTestDb()
    : server_(requiredEnv("TABRINO_TEST_MSSQL_HOST") + "," + requiredEnv("TABRINO_TEST_MSSQL_PORT")),
      user_(requiredEnv("TABRINO_TEST_MSSQL_USER")),
      password_(requiredEnv("TABRINO_TEST_MSSQL_PASSWORD")) {
    create(requiredEnv("TABRINO_TEST_MSSQL_DATABASE"));
}

// The login is copied, but the destructor connects once more to drop the database, so `server` has
// to outlive this object.
MssqlTestDb::MssqlTestDb(const TdsTestServer& server)
    : server_(server.server()), user_(server.user()), password_(server.password()) {
    create(server.database());
}

void MssqlTestDb::create(const std::string& adminDatabase) {
    name_ = uniqueName();
    {
        // Lives only in this block: the admin session is closed before the test's own one is
        // opened.
        auto admin = open(server_, user_, password_, adminDatabase);
        // A process that died before its cleanup may have left one under a
        // pid now reused.
        run(*admin,
            "IF EXISTS (SELECT * FROM sys.databases WHERE name = '" + name_ + "') DROP DATABASE [" + name_ + "]");
        run(*admin, "CREATE DATABASE [" + name_ + "]");
    }
    connection_ = open(server_, user_, password_, name_);
    // Kept for the destructor, which cannot drop the database from a session inside it.
    adminDatabase_ = adminDatabase;
}

MssqlTestDb::~MssqlTestDb() {
    // Has to come first: this object's own session would keep the database in use and make each
    // drop below fail.
    connection_.reset();
    // The server lets a database go once no session uses it; a session
    // closed just now may take a moment to end on the server's side.
    std::string failure;
    // 50 tries with pauses of 100 ms, about 5 s plus the time the tries take. Each one logs in
    // afresh, so a failed connection is retried like a failed drop.
    for (int attempt = 0; attempt < 50; ++attempt) {
        try {
            auto admin = open(server_, user_, password_, adminDatabase_);
            run(*admin, "DROP DATABASE [" + name_ + "]");
            return;
        } catch (const std::exception& e) {
            failure = e.what();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Only reported, since an exception leaving a destructor would end the test process.
    std::cerr << "MssqlTestDb: could not drop " << name_ << ": " << failure << '\n';
}

std::string MssqlTestDb::connectionString() const { return mssqlTemplate(server_, user_, password_, name_); }

void MssqlTestDb::exec(const std::string& sql) { run(*connection_, sql); }

std::vector<std::string> MssqlTestDb::column(const std::string& sql) {
    da::Query q(*connection_, "MssqlTestDb");
    q.SQL().Add(sql);
    q.Open();
    std::vector<std::string> values;
    for (; !q.Eof(); q.Next()) values.push_back(q.Fields(0).IsNull() ? "<null>" : q.Fields(0).AsString());
    return values;
}

std::vector<std::string> MssqlTestDb::rows(const std::string& sql) {
    da::Query q(*connection_, "MssqlTestDb");
    q.SQL().Add(sql);
    q.Open();
    std::vector<std::string> out;
    while (!q.Eof()) {
        std::string row;
        for (int i = 0; i < q.FieldCount(); ++i) {
            // The bar goes before each column but the first, so the values 1, null and x give
            // 1|<null>|x.
            if (i) row += '|';
            row += q.Fields(i).IsNull() ? "<null>" : q.Fields(i).AsString();
        }
        out.push_back(std::move(row));
        q.Next();
    }
    return out;
}

}  // namespace tabrino::testkit
