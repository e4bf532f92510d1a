#pragma once
// The data layer's backend over unixODBC: its Session, the connection it
// shares with every cursor and inserter prepared on it, and how that
// connection is opened and freed for the next statement.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dataaccess/backend.h"
#include "dataaccess/common/sockets.h"
#include "dataaccess/odbc/handles.h"
#include "dataaccess/odbc/settings.h"
#include "dataaccess/odbc/transaction.h"

namespace tabrino::da::odbc {

class OdbcCursor;
class Canceller;

// The connection, shared by the session and every statement made on it, so
// that no statement handle outlives its connection handle.
struct Link {
    Link();
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    EnvHandle env;
    DbcHandle dbc;
    DriverFamily family = DriverFamily::Other;
    std::string quoteOpen;
    std::string quoteClose;
    // Drivers with one active statement per connection (FreeTDS without
    // MARS): the cursor whose unread rows hold the connection.
    bool oneActiveStatement = false;
    OdbcCursor* active = nullptr;
    // Left in manual commit by parameter arrays, with nothing uncommitted.
    CommitMode commitMode;
    // The TCP connections the driver opened for it (keepalive, abort), and
    // whether abort() cut them.
    SessionSockets sockets;
    std::atomic<bool> aborted = false;
    // What cancel() needs; shared with the threads it starts, which may
    // outlive the link.
    std::shared_ptr<Canceller> canceller;
};

// Marks the statement this thread waits in for the length of a driver call
// that may wait on the server, so that another thread's cancel() can reach
// it (FreeTDS: SQLCancel of that statement); nothing for other drivers.
class Waiting {
public:
    Waiting(const Link& link, SQLHSTMT stmt);
    ~Waiting();
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

private:
    Canceller* canceller_ = nullptr;
};

// Frees the connection for another statement: a cursor still holding it
// reads its remaining rows into memory first, and autocommit is on again.
void freeConnection(Link& link);
// The same, leaving the commit mode as it is (for parameter arrays).
void releaseActiveCursor(Link& link);

StmtHandle newStatement(const Link& link);

// A MariaDB name as the catalogue holds it: `a``b` is a`b.
std::string unquoteBackticks(const std::string& name);

// A text as a MariaDB literal in the connection's character set, written in
// hex: nothing in it can end the literal, whatever the server's SQL mode.
std::string mariadbTextLiteral(std::string_view text);

// The first column of every row of `sql` as text, with one text parameter
// "?" if given (national text on SQL Server, a literal on MariaDB). The
// connection must be free.
std::vector<std::string> textColumn(const Link& link, const std::string& sql,
                                    const std::optional<std::string>& parameter = std::nullopt);

struct OdbcSessionOptions {
    // Treat the driver as allowing one active statement per connection, as
    // FreeTDS does: a statement issued while a cursor still has unread rows
    // first moves those rows to memory. Chosen by itself for such drivers.
    bool oneActiveStatement = false;
};

// Translates the connection string (provider keys, server values, time-outs)
// and connects with no prompt, autocommit on, TCP keepalive on the server
// connection. DatabaseError on failure; its message never holds the
// connection string or the password.
std::shared_ptr<Link> openLink(const std::string& connectionString, const std::string& provider,
                               const OdbcSessionOptions& options);

class OdbcSession final : public Session {
public:
    explicit OdbcSession(std::shared_ptr<Link> link);

    void execute(const std::string& sql) override;
    std::unique_ptr<Cursor> prepare(const std::string& sql) override;
    std::int64_t count(const std::string& selectSql) override;
    std::unique_ptr<Inserter> prepareInsert(const std::string& table, const std::vector<ColumnInfo>& columns) override;
    bool insertsAllOrNothing() const override;

    // From another thread; returns at once, the work done by a thread of
    // its own: FreeTDS cancels the statement being waited in; for MariaDB
    // a second connection sends KILL QUERY for this one (what the
    // connector's SQLCancel would do in the caller's thread, waiting as
    // long as a server that no longer answers makes it).
    void cancel() noexcept override;
    // Shuts the connection's sockets down.
    void abort() noexcept override;
    // False after abort() or once the driver finds the connection dead
    // (MariaDB's connector asks the server).
    bool alive() noexcept override;

    std::vector<std::string> tablesNamed(const std::string& name) override;
    std::optional<std::vector<std::string>> columnsWithDefault(const std::string& table) override;
    std::string quoteIdentifier(const std::string& name) const override;
    // SQL Server: SET IDENTITY_INSERT as a batch of its own, so that it lasts
    // for the session (a prepared statement's SET ends with it).
    bool setIdentityInsert(const std::string& table, bool on) override;

private:
    std::shared_ptr<Link> link_;
};

// openLink wrapped in an OdbcSession.
std::unique_ptr<Session> openOdbcSession(const std::string& connectionString, const std::string& provider);
std::unique_ptr<Session> openOdbcSession(const std::string& connectionString, const std::string& provider,
                                         const OdbcSessionOptions& options);

}  // namespace tabrino::da::odbc
