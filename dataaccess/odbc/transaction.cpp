// The ODBC transaction and the connection's commit mode.

#include "dataaccess/odbc/transaction.h"

#include "dataaccess/odbc/session.h"

namespace tabrino::da::odbc {

namespace {

SQLRETURN setAutocommit(SQLHDBC dbc, SQLULEN mode) {
    return SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(mode), SQL_IS_UINTEGER);
}

}  // namespace

void CommitMode::restoreAutocommit(SQLHDBC dbc, DriverFamily family) {
    if (!manual_) return;
    // ODBC commits what is pending when autocommit goes back on; FreeTDS
    // rolls it back. MariaDB's SET autocommit=1 commits by itself.
    if (family != DriverFamily::MariaDB)
        check(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_HANDLE_DBC, dbc, "SQLEndTran", family);
    check(setAutocommit(dbc, SQL_AUTOCOMMIT_ON), SQL_HANDLE_DBC, dbc, "SQLSetConnectAttr", family);
    manual_ = false;
}

Transaction::Transaction(Link& link) : dbc_(link.dbc.get()), family_(link.family) {
    if (link.commitMode.manual_) return;
    check(setAutocommit(dbc_, SQL_AUTOCOMMIT_OFF), SQL_HANDLE_DBC, dbc_, "SQLSetConnectAttr", family_);
    link.commitMode.manual_ = true;
}

Transaction::~Transaction() noexcept {
    if (!committed_) SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
}

void Transaction::commit() {
    check(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT), SQL_HANDLE_DBC, dbc_, "SQLEndTran", family_);
    committed_ = true;
}

}  // namespace tabrino::da::odbc
