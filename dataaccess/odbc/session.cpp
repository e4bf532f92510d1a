// The ODBC Session: opening the connection, freeing it for each statement,
// and the statements a session runs by itself.

#include "dataaccess/odbc/session.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "dataaccess/common/ascii.h"
#include "dataaccess/common/utf8.h"
#include "dataaccess/errors.h"
#include "dataaccess/odbc/cursor.h"
#include "dataaccess/odbc/inserter.h"

namespace tabrino::da::odbc {

// ---------------------------------------------------------------------------
// Cancelling from another thread.

class Canceller {
public:
    explicit Canceller(DriverFamily family) : family_(family) {}
    ~Canceller() = default;
    Canceller(const Canceller&) = delete;
    Canceller& operator=(const Canceller&) = delete;

    // MariaDB: how a second connection reaches the server, and the id of
    // the connection whose statement it stops.
    void setKiller(DriverConnection target, unsigned long long connectionId) {
        killer_ = std::move(target);
        connectionId_ = connectionId;
    }

    void enter(SQLHSTMT stmt) {
        std::lock_guard lock(busyMutex_);
        busy_ = stmt;
    }
    void leave() {
        std::lock_guard lock(busyMutex_);
        busy_ = SQL_NULL_HSTMT;
    }

    // Starts the work in a thread of its own, unless one is still at it.
    void start(const std::shared_ptr<Canceller>& self) noexcept {
        bool idle = false;
        if (!running_.compare_exchange_strong(idle, true)) return;
        try {
            std::thread([self] { self->run(); }).detach();
        } catch (...) {
            running_ = false;
        }
    }

    // Waits up to `limit` for a cancel in flight, so that no thread is left
    // inside the driver when the connection closes.
    void settle(std::chrono::milliseconds limit) noexcept {
        std::unique_lock lock(idleMutex_);
        idle_.wait_for(lock, limit, [this] { return !running_; });
    }

private:
    void run() noexcept {
        try {
            if (family_ == DriverFamily::MariaDB)
                killQuery();
            else
                cancelBusy();
        } catch (...) {
            // Nothing to report to: the waiting call goes on or is cut.
        }
        std::lock_guard lock(idleMutex_);
        running_ = false;
        idle_.notify_all();
    }

    // SQLCancel of the statement the owner waits in. The handle is used
    // under the lock its owner takes to stop waiting, so it is not freed
    // meanwhile.
    void cancelBusy() {
        std::lock_guard lock(busyMutex_);
        if (busy_ != SQL_NULL_HSTMT) SQLCancel(busy_);
    }

    void killQuery();

    const DriverFamily family_;
    std::mutex busyMutex_;
    SQLHSTMT busy_ = SQL_NULL_HSTMT;
    std::atomic<bool> running_ = false;
    std::mutex idleMutex_;
    std::condition_variable idle_;
    DriverConnection killer_;
    unsigned long long connectionId_ = 0;
};

Waiting::Waiting(const Link& link, SQLHSTMT stmt) {
    if (link.family != DriverFamily::FreeTDS || !link.canceller) return;
    canceller_ = link.canceller.get();
    canceller_->enter(stmt);
}

Waiting::~Waiting() {
    if (canceller_) canceller_->leave();
}

namespace {

// Seconds a cancelling connection may take to reach the server and to hear
// back: a server that does not answer is left to abort().
constexpr const char* kKillerTimeoutSeconds = "5";

// MariaDB Connector/ODBC trims every value of a connection string, so a
// password with white space at either end never reaches the server whole;
// SQLConnect passes it untouched. SQLConnect names a data source: a private
// odbc.ini holding this one (every other key of the connection), named by
// ODBCINI for the length of the call, then removed.
SQLRETURN connectThroughDataSource(SQLHDBC dbc, const DriverConnection& target) {
    static std::mutex oneAtATime;  // ODBCINI is the process's
    static std::atomic<unsigned> counter{0};
    std::lock_guard lock(oneAtATime);

    const std::string name = "tabrino-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    std::string ini = "[" + name + "]\n";
    std::string user;
    std::string password;
    for (const auto& [key, value] : target.parts.entries) {
        if (ascii::equalsNoCase(key, "PWD")) {
            password = value;
        } else if (ascii::equalsNoCase(key, "UID")) {
            // Trimmed as the connector trims it in a connection string.
            user = std::string(ascii::trim(value));
        } else if (key.find_first_of("[]=\r\n") != std::string::npos ||
                   value.find_first_of("\r\n") != std::string::npos) {
            throw DatabaseError(
                "MariaDB Connector/ODBC strips blanks from both ends of a password; such a password can only be "
                "given to it apart from the connection string, which then may not hold line breaks");
        } else {
            ini += key + "=" + value + "\n";
        }
    }
    struct Restore {
        std::optional<std::string> before;
        std::string path;
        ~Restore() {
            if (!path.empty()) ::unlink(path.c_str());
            if (before)
                ::setenv("ODBCINI", before->c_str(), 1);
            else
                ::unsetenv("ODBCINI");
        }
    } restore;
    if (const char* old = std::getenv("ODBCINI")) restore.before = old;

    std::string path = (std::filesystem::temp_directory_path() / "tabrino-odbc-XXXXXX").string();
    const int fd = ::mkstemp(path.data());
    if (fd < 0) throw DatabaseError("Could not create a private ODBC data source file");
    restore.path = path;
    const bool written = ::write(fd, ini.data(), ini.size()) == static_cast<ssize_t>(ini.size());
    ::close(fd);
    if (!written) throw DatabaseError("Could not write a private ODBC data source file");
    ::setenv("ODBCINI", path.c_str(), 1);
    SQLRETURN rc = SQLConnect(dbc, sqlText(const_cast<std::string&>(name)), SQL_NTS, sqlText(user), SQL_NTS,
                              sqlText(password), static_cast<SQLSMALLINT>(password.size()));
    std::fill(password.begin(), password.end(), '\0');
    return rc;
}

// Connects `dbc` as `target` says, with no prompt.
SQLRETURN connectDriver(SQLHDBC dbc, DriverConnection& target) {
    if (target.family == DriverFamily::MariaDB && connectorTrims(target.password))
        return connectThroughDataSource(dbc, target);
    std::vector<SQLCHAR> out(1024);
    SQLSMALLINT outLength = 0;
    const SQLRETURN rc = SQLDriverConnect(dbc, nullptr, sqlText(target.text), SQL_NTS, out.data(),
                                          static_cast<SQLSMALLINT>(out.size()), &outLength, SQL_DRIVER_NOPROMPT);
    // The completed connection string holds the password too.
    std::fill(out.begin(), out.end(), SQLCHAR{0});
    return rc;
}

std::string getInfoText(SQLHDBC dbc, SQLUSMALLINT what) {
    char buffer[256] = {};
    SQLSMALLINT length = 0;
    if (!succeeded(SQLGetInfo(dbc, what, buffer, sizeof buffer, &length))) return {};
    return std::string(buffer, strnlen(buffer, sizeof buffer));
}

void replaceAll(std::string& text, const std::string& what, const std::string& with) {
    if (what.empty()) return;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + with.size()))
        text.replace(pos, what.size(), with);
}

std::string stripStatementEnd(std::string sql) {
    while (!sql.empty() && (ascii::isBlank(sql.back()) || sql.back() == ';')) sql.pop_back();
    return sql;
}

}  // namespace

std::string unquoteBackticks(const std::string& name) {
    if (name.size() < 2 || name.front() != '`' || name.back() != '`') return name;
    std::string out;
    for (std::size_t i = 1; i + 1 < name.size(); ++i) {
        out += name[i];
        if (name[i] == '`' && name[i + 1] == '`') ++i;
    }
    return out;
}

std::string mariadbTextLiteral(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "_utf8mb4 X'";
    for (unsigned char ch : text) {
        out += kHex[ch >> 4];
        out += kHex[ch & 0xF];
    }
    return out + "'";
}

std::vector<std::string> textColumn(const Link& link, const std::string& sql,
                                    const std::optional<std::string>& parameter) {
    StmtHandle stmt = newStatement(link);
    std::string text = sql;
    std::string value = parameter.value_or(std::string());
    SQLLEN length = static_cast<SQLLEN>(value.size());
    // MariaDB's connector prepares a statement with parameters on the server
    // and then executes it: two round trips where a literal takes one.
    if (parameter && link.family == DriverFamily::MariaDB) {
        const auto mark = text.find('?');
        if (mark != std::string::npos) text.replace(mark, 1, mariadbTextLiteral(value));
    } else if (parameter) {
        // National text on SQL Server, so that every character of a name arrives.
        const SQLSMALLINT type = link.family == DriverFamily::FreeTDS ? SQL_WVARCHAR : SQL_VARCHAR;
        check(SQLBindParameter(stmt.get(), 1, SQL_PARAM_INPUT, SQL_C_CHAR, type,
                               std::max<SQLULEN>(1, utf8::utf16Length(value)), 0, value.data(), length, &length),
              SQL_HANDLE_STMT, stmt.get(), "SQLBindParameter", link.family);
    }
    std::vector<std::string> found;
    {
        Waiting waiting(link, stmt.get());
        check(SQLExecDirect(stmt.get(), sqlText(text), SQL_NTS), SQL_HANDLE_STMT, stmt.get(), "SQLExecDirect",
              link.family);
        std::vector<char> buffer(1024);
        for (;;) {
            const SQLRETURN rc = SQLFetch(stmt.get());
            if (rc == SQL_NO_DATA) break;
            check(rc, SQL_HANDLE_STMT, stmt.get(), "SQLFetch", link.family);
            SQLLEN indicator = 0;
            check(SQLGetData(stmt.get(), 1, SQL_C_CHAR, buffer.data(), static_cast<SQLLEN>(buffer.size()), &indicator),
                  SQL_HANDLE_STMT, stmt.get(), "SQLGetData", link.family);
            if (indicator == SQL_NULL_DATA) continue;
            const std::size_t n = indicator >= 0 ? std::min(static_cast<std::size_t>(indicator), buffer.size() - 1)
                                                 : strnlen(buffer.data(), buffer.size());
            found.emplace_back(buffer.data(), n);
        }
    }
    return found;
}

void Canceller::killQuery() {
    if (connectionId_ == 0) return;
    EnvHandle env;
    env.allocate(SQL_NULL_HANDLE);
    SQLSetEnvAttr(env.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    DbcHandle dbc;
    dbc.allocate(env.get());
    DriverConnection target = killer_;
    target.parts.set("CONN_TIMEOUT", kKillerTimeoutSeconds);
    target.parts.set("READ_TIMEOUT", kKillerTimeoutSeconds);
    target.parts.set("WRITE_TIMEOUT", kKillerTimeoutSeconds);
    target.text = target.parts.str();
    if (!succeeded(connectDriver(dbc.get(), target))) return;
    StmtHandle stmt;
    stmt.allocate(dbc.get());
    std::string sql = "KILL QUERY " + std::to_string(connectionId_);
    SQLExecDirect(stmt.get(), sqlText(sql), SQL_NTS);
}

// ---------------------------------------------------------------------------
// The connection.

Link::Link() = default;

Link::~Link() {
    // A cancel still reaching the server is let finish, a while.
    if (canceller) canceller->settle(std::chrono::seconds(6));
}

void releaseActiveCursor(Link& link) {
    if (link.oneActiveStatement && link.active != nullptr) link.active->readRestIntoMemory();
}

void freeConnection(Link& link) {
    releaseActiveCursor(link);
    link.commitMode.restoreAutocommit(link.dbc.get(), link.family);
}

StmtHandle newStatement(const Link& link) {
    StmtHandle stmt;
    stmt.allocate(link.dbc.get(), link.family);
    return stmt;
}

std::shared_ptr<Link> openLink(const std::string& connectionString, const std::string& provider,
                               const OdbcSessionOptions& options) {
    DriverConnection target = translateConnectionString(connectionString, provider);
    auto link = std::make_shared<Link>();
    link->family = target.family;
    link->env.allocate(SQL_NULL_HANDLE);
    check(SQLSetEnvAttr(link->env.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
          SQL_HANDLE_ENV, link->env.get(), "SQLSetEnvAttr");
    link->dbc.allocate(link->env.get());
    SQLHDBC dbc = link->dbc.get();
    if (target.loginTimeoutSeconds > 0) {
        // Best effort: a driver that lacks the attribute still connects.
        SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT,
                          reinterpret_cast<SQLPOINTER>(static_cast<std::intptr_t>(target.loginTimeoutSeconds)),
                          SQL_IS_UINTEGER);
    }
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), SQL_IS_UINTEGER);

    // Nothing else in the process opens sockets while a connection opens.
    const auto before = tcpSockets();
    const SQLRETURN rc = connectDriver(dbc, target);
    if (!succeeded(rc)) {
        DatabaseError error = diagnostics(SQL_HANDLE_DBC, dbc, "Could not connect to the database");
        std::string message = error.what();
        // Drivers do not echo passwords, but make sure none ever reaches a message.
        if (target.password.size() >= 4) replaceAll(message, target.password, "****");
        throw DatabaseError(message, error.sqlstate(), error.nativeCode());
    }
    link->sockets = SessionSockets(before, tcpSockets());
    // A dead peer (a crashed host, a lost network path) ends a wait within
    // minutes instead of never.
    link->sockets.keepAlive(kKeepAliveIdleSeconds, kKeepAliveIntervalSeconds, kKeepAliveCount);
    // Some drivers take connection attributes only once connected: say it again.
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), SQL_IS_UINTEGER);

    if (link->family == DriverFamily::Other) link->family = dbmsFamily(getInfoText(dbc, SQL_DBMS_NAME));
    const std::string quoteChar = getInfoText(dbc, SQL_IDENTIFIER_QUOTE_CHAR);
    if (link->family == DriverFamily::FreeTDS) {
        // Brackets hold whatever QUOTED_IDENTIFIER the session has.
        link->quoteOpen = "[";
        link->quoteClose = "]";
    } else if (!quoteChar.empty() && quoteChar != " ") {
        link->quoteOpen = quoteChar;
        link->quoteClose = quoteChar == "[" ? "]" : quoteChar;
    }
    SQLUSMALLINT activities = 0;
    if (!succeeded(SQLGetInfo(dbc, SQL_MAX_CONCURRENT_ACTIVITIES, &activities, sizeof activities, nullptr)))
        activities = 0;
    link->oneActiveStatement = options.oneActiveStatement || activities == 1 || link->family == DriverFamily::FreeTDS;

    link->canceller = std::make_shared<Canceller>(link->family);
    if (link->family == DriverFamily::MariaDB) {
        // The id a second connection names to stop this one's statement;
        // the connection details stay for that (the connector keeps them too).
        const std::vector<std::string> id = textColumn(*link, "SELECT CONNECTION_ID()");
        if (!id.empty()) link->canceller->setKiller(std::move(target), std::stoull(id.front()));
    }
    return link;
}

// ---------------------------------------------------------------------------
// The session.

OdbcSession::OdbcSession(std::shared_ptr<Link> link) : link_(std::move(link)) {}

void OdbcSession::execute(const std::string& sql) {
    freeConnection(*link_);
    StmtHandle stmt = newStatement(*link_);
    std::string text = sql;
    Waiting waiting(*link_, stmt.get());
    SQLRETURN rc = SQLExecDirect(stmt.get(), sqlText(text), SQL_NTS);
    // A searched DELETE or UPDATE that touches no row answers SQL_NO_DATA,
    // and so does SQL Server's DDL (ALTER TABLE ... NOCHECK), which sends no count.
    if (rc != SQL_NO_DATA) check(rc, SQL_HANDLE_STMT, stmt.get(), "SQLExecDirect", link_->family);
    drainResults(stmt.get(), link_->family);
}

std::unique_ptr<Cursor> OdbcSession::prepare(const std::string& sql) {
    return std::make_unique<OdbcCursor>(link_, sql);
}

std::int64_t OdbcSession::count(const std::string& selectSql) {
    freeConnection(*link_);
    StmtHandle stmt = newStatement(*link_);
    std::string text = "SELECT COUNT(*) FROM (" + stripStatementEnd(selectSql) + ") tabrino_count";
    Waiting waiting(*link_, stmt.get());
    check(SQLExecDirect(stmt.get(), sqlText(text), SQL_NTS), SQL_HANDLE_STMT, stmt.get(), "SQLExecDirect",
          link_->family);
    SQLRETURN rc = SQLFetch(stmt.get());
    if (rc == SQL_NO_DATA) return 0;
    check(rc, SQL_HANDLE_STMT, stmt.get(), "SQLFetch", link_->family);
    SQLBIGINT n = 0;
    SQLLEN indicator = 0;
    check(SQLGetData(stmt.get(), 1, SQL_C_SBIGINT, &n, sizeof n, &indicator), SQL_HANDLE_STMT, stmt.get(), "SQLGetData",
          link_->family);
    return indicator == SQL_NULL_DATA ? 0 : static_cast<std::int64_t>(n);
}

std::unique_ptr<Inserter> OdbcSession::prepareInsert(const std::string& table, const std::vector<ColumnInfo>& columns) {
    return std::make_unique<OdbcInserter>(link_, table, columns);
}

bool OdbcSession::insertsAllOrNothing() const { return link_->family == DriverFamily::MariaDB; }

void OdbcSession::cancel() noexcept {
    if (link_->canceller) link_->canceller->start(link_->canceller);
}

void OdbcSession::abort() noexcept {
    link_->aborted = true;
    link_->sockets.shutdown();
}

bool OdbcSession::alive() noexcept {
    if (link_->aborted) return false;
    SQLUINTEGER dead = SQL_CD_FALSE;
    if (!succeeded(SQLGetConnectAttr(link_->dbc.get(), SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr))) return true;
    return dead != SQL_CD_TRUE;
}

std::vector<std::string> OdbcSession::tablesNamed(const std::string& name) {
    std::string sql;
    switch (link_->family) {
    case DriverFamily::MariaDB:
        // LOWER on both sides: a name compared as given is looked up in the
        // file system, in its own letter case, on a case-sensitive server.
        sql =
            "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND LOWER(TABLE_NAME) = "
            "LOWER(?)";
        break;
    case DriverFamily::FreeTDS: sql = "SELECT name FROM sys.tables WHERE LOWER(name) = LOWER(?)"; break;
    default: return {};
    }
    freeConnection(*link_);
    std::vector<std::string> names = textColumn(*link_, sql, name);
    // LOWER folds more than ASCII letters.
    std::erase_if(names, [&](const std::string& n) { return !ascii::equalsNoCase(n, name); });
    return names;
}

std::optional<std::vector<std::string>> OdbcSession::columnsWithDefault(const std::string& table) {
    std::string sql;
    std::string parameter = table;
    switch (link_->family) {
    case DriverFamily::MariaDB:
        // A column without a default that takes NULL shows the text 'NULL';
        // only a column that has none at all shows SQL's NULL.
        sql =
            "SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ? "
            "AND COLUMN_DEFAULT IS NOT NULL";
        break;
    case DriverFamily::FreeTDS:
        sql = "SELECT name FROM sys.columns WHERE object_id = OBJECT_ID(?) AND default_object_id <> 0";
        parameter = quoteIdentifier(table);
        break;
    default: return std::nullopt;
    }
    freeConnection(*link_);
    return textColumn(*link_, sql, parameter);
}

std::string OdbcSession::quoteIdentifier(const std::string& name) const {
    std::string open;
    std::string close;
    switch (link_->family) {
    case DriverFamily::MariaDB: open = close = "`"; break;
    case DriverFamily::FreeTDS:
        open = "[";
        close = "]";
        break;
    default:
        if (link_->quoteOpen.empty()) return name;
        open = link_->quoteOpen;
        close = link_->quoteClose;
    }
    std::string out = open;
    for (char ch : name) {
        out += ch;
        if (close.size() == 1 && ch == close.front()) out += ch;
    }
    return out + close;
}

bool OdbcSession::setIdentityInsert(const std::string& table, bool on) {
    if (link_->family != DriverFamily::FreeTDS) return false;
    execute("SET IDENTITY_INSERT " + table + (on ? " ON" : " OFF"));
    return true;
}

std::unique_ptr<Session> openOdbcSession(const std::string& connectionString, const std::string& provider) {
    return openOdbcSession(connectionString, provider, OdbcSessionOptions{});
}

std::unique_ptr<Session> openOdbcSession(const std::string& connectionString, const std::string& provider,
                                         const OdbcSessionOptions& options) {
    return std::make_unique<OdbcSession>(openLink(connectionString, provider, options));
}

}  // namespace tabrino::da::odbc
