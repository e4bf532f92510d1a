#pragma once
// The data layer's backend over unixODBC: its Session, the connection it
// shares with every cursor and inserter prepared on it, and how that
// connection is opened and freed for the next statement.

#include <memory>
#include <string>

#include "dataaccess/backend.h"
#include "dataaccess/odbc/handles.h"
#include "dataaccess/odbc/settings.h"
#include "dataaccess/odbc/transaction.h"

namespace tabrino::da::odbc {

class OdbcCursor;

// The connection, shared by the session and every statement made on it, so
// that no statement handle outlives its connection handle.
struct Link {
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
};

// Frees the connection for another statement: a cursor still holding it
// reads its remaining rows into memory first, and autocommit is on again.
void freeConnection(Link& link);
// The same, leaving the commit mode as it is (for parameter arrays).
void releaseActiveCursor(Link& link);

StmtHandle newStatement(const Link& link);

struct OdbcSessionOptions {
    // Treat the driver as allowing one active statement per connection, as
    // FreeTDS does: a statement issued while a cursor still has unread rows
    // first moves those rows to memory. Chosen by itself for such drivers.
    bool oneActiveStatement = false;
};

// Translates the connection string (provider keys, server values, time-outs)
// and connects with no prompt, autocommit on. DatabaseError on failure; its
// message never holds the connection string or the password.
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

private:
    std::shared_ptr<Link> link_;
};

// openLink wrapped in an OdbcSession.
std::unique_ptr<Session> openOdbcSession(const std::string& connectionString, const std::string& provider);
std::unique_ptr<Session> openOdbcSession(const std::string& connectionString, const std::string& provider,
                                         const OdbcSessionOptions& options);

}  // namespace tabrino::da::odbc
