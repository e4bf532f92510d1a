// The ODBC Session: opening the connection, freeing it for each statement,
// and the statements a session runs by itself.

#include "dataaccess/odbc/session.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "dataaccess/common/ascii.h"
#include "dataaccess/errors.h"
#include "dataaccess/odbc/cursor.h"
#include "dataaccess/odbc/inserter.h"

namespace tabrino::da::odbc {

namespace {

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

// ---------------------------------------------------------------------------
// The connection.

void releaseActiveCursor(Link& link) {
    if (link.oneActiveStatement && link.active != nullptr) link.active->readRestIntoMemory();
}

void freeConnection(Link& link) {
    releaseActiveCursor(link);
    link.commitMode.restoreAutocommit(link.dbc.get());
}

StmtHandle newStatement(const Link& link) {
    StmtHandle stmt;
    stmt.allocate(link.dbc.get());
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

    std::vector<SQLCHAR> out(1024);
    SQLSMALLINT outLength = 0;
    SQLRETURN rc = SQLDriverConnect(dbc, nullptr, sqlText(target.text), SQL_NTS, out.data(),
                                    static_cast<SQLSMALLINT>(out.size()), &outLength, SQL_DRIVER_NOPROMPT);
    // The completed connection string holds the password too.
    std::fill(out.begin(), out.end(), SQLCHAR{0});
    std::fill(target.text.begin(), target.text.end(), '\0');
    if (!succeeded(rc)) {
        DatabaseError error = diagnostics(SQL_HANDLE_DBC, dbc, "Could not connect to the database");
        std::string message = error.what();
        // Drivers do not echo passwords, but make sure none ever reaches a message.
        if (target.password.size() >= 4) replaceAll(message, target.password, "****");
        std::fill(target.password.begin(), target.password.end(), '\0');
        throw DatabaseError(message, error.sqlstate(), error.nativeCode());
    }
    std::fill(target.password.begin(), target.password.end(), '\0');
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
    return link;
}

// ---------------------------------------------------------------------------
// The session.

OdbcSession::OdbcSession(std::shared_ptr<Link> link) : link_(std::move(link)) {}

void OdbcSession::execute(const std::string& sql) {
    freeConnection(*link_);
    StmtHandle stmt = newStatement(*link_);
    std::string text = sql;
    SQLRETURN rc = SQLExecDirect(stmt.get(), sqlText(text), SQL_NTS);
    // A searched DELETE or UPDATE that touches no row answers SQL_NO_DATA.
    if (rc != SQL_NO_DATA) check(rc, SQL_HANDLE_STMT, stmt.get(), "SQLExecDirect");
    drainResults(stmt.get());
}

std::unique_ptr<Cursor> OdbcSession::prepare(const std::string& sql) {
    return std::make_unique<OdbcCursor>(link_, sql);
}

std::int64_t OdbcSession::count(const std::string& selectSql) {
    freeConnection(*link_);
    StmtHandle stmt = newStatement(*link_);
    std::string text = "SELECT COUNT(*) FROM (" + stripStatementEnd(selectSql) + ") tabrino_count";
    check(SQLExecDirect(stmt.get(), sqlText(text), SQL_NTS), SQL_HANDLE_STMT, stmt.get(), "SQLExecDirect");
    SQLRETURN rc = SQLFetch(stmt.get());
    if (rc == SQL_NO_DATA) return 0;
    check(rc, SQL_HANDLE_STMT, stmt.get(), "SQLFetch");
    SQLBIGINT n = 0;
    SQLLEN indicator = 0;
    check(SQLGetData(stmt.get(), 1, SQL_C_SBIGINT, &n, sizeof n, &indicator), SQL_HANDLE_STMT, stmt.get(),
          "SQLGetData");
    return indicator == SQL_NULL_DATA ? 0 : static_cast<std::int64_t>(n);
}

std::unique_ptr<Inserter> OdbcSession::prepareInsert(const std::string& table, const std::vector<ColumnInfo>& columns) {
    return std::make_unique<OdbcInserter>(link_, table, columns);
}

bool OdbcSession::insertsAllOrNothing() const { return link_->family == DriverFamily::MariaDB; }

std::unique_ptr<Session> openOdbcSession(const std::string& connectionString, const std::string& provider) {
    return openOdbcSession(connectionString, provider, OdbcSessionOptions{});
}

std::unique_ptr<Session> openOdbcSession(const std::string& connectionString, const std::string& provider,
                                         const OdbcSessionOptions& options) {
    return std::make_unique<OdbcSession>(openLink(connectionString, provider, options));
}

}  // namespace tabrino::da::odbc
