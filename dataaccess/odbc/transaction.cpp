// The ODBC transaction and the connection's commit mode.

#include "dataaccess/odbc/transaction.h"

#include "dataaccess/odbc/session.h"

namespace tabrino::da::odbc {

namespace {

SQLRETURN setAutocommit(SQLHDBC dbc, SQLULEN mode) {
    return SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(mode), SQL_IS_UINTEGER);
}

}  // namespace

void CommitMode::restoreAutocommit(SQLHDBC dbc) {
    if (!manual_) return;
    check(setAutocommit(dbc, SQL_AUTOCOMMIT_ON), SQL_HANDLE_DBC, dbc, "SQLSetConnectAttr");
    manual_ = false;
}

Transaction::Transaction(Link& link) : dbc_(link.dbc.get()) {
    if (link.commitMode.manual_) return;
    check(setAutocommit(dbc_, SQL_AUTOCOMMIT_OFF), SQL_HANDLE_DBC, dbc_, "SQLSetConnectAttr");
    link.commitMode.manual_ = true;
}

Transaction::~Transaction() noexcept {
    if (!committed_) SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
}

void Transaction::commit() {
    check(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT), SQL_HANDLE_DBC, dbc_, "SQLEndTran");
    committed_ = true;
}

}  // namespace tabrino::da::odbc
