// The ODBC transaction on MariaDB (InnoDB): rolled back unless committed,
// and the commit mode it leaves for the next statement. A second connection
// is the witness of what is committed.

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "common/mariadb.h"
#include "dataaccess/errors.h"
#include "dataaccess/odbc/session.h"
#include "dataaccess/odbc/transaction.h"
#include "odbc_support.h"

namespace tabrino::da::odbctest {
namespace {

class TransactionOnMariaDb : public ::testing::Test {
protected:
    void SetUp() override {
        link_ = odbc::openLink(maria_.connectionString(), "MSDASQL", {});
        session_ = std::make_unique<odbc::OdbcSession>(link_);
        witness_ = odbc::openOdbcSession(maria_.connectionString(), "MSDASQL");
        // A transaction left open holds locks: fail, not hang.
        witness_->execute("SET SESSION lock_wait_timeout = 10, innodb_lock_wait_timeout = 10");
        // In a database of this test's own: the tests may run in parallel.
        table_ = std::string("odbctx_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        witness_->execute("CREATE TABLE " + table_ + " (id INT PRIMARY KEY) ENGINE=InnoDB");
    }

    // On the connection's own handles, as a transaction's statements run:
    // the session's statements would switch autocommit on and end it.
    std::string raw(const std::string& sql) {
        odbc::StmtHandle stmt = odbc::newStatement(*link_);
        std::string text = sql;
        odbc::check(SQLExecDirect(stmt.get(), odbc::sqlText(text), SQL_NTS), SQL_HANDLE_STMT, stmt.get(),
                    "SQLExecDirect");
        SQLSMALLINT columns = 0;
        SQLNumResultCols(stmt.get(), &columns);
        if (columns == 0 || SQLFetch(stmt.get()) != SQL_SUCCESS) return {};
        char value[64] = {};
        SQLLEN indicator = 0;
        odbc::check(SQLGetData(stmt.get(), 1, SQL_C_CHAR, value, sizeof value, &indicator), SQL_HANDLE_STMT, stmt.get(),
                    "SQLGetData");
        return value;
    }
    void insertRaw(int id) { raw("INSERT INTO " + table_ + " VALUES (" + std::to_string(id) + ")"); }

    // What another connection sees: only what is committed.
    std::string committed() { return dump(*witness_, "SELECT id FROM " + table_ + " ORDER BY id"); }

    MariaDbTestDb maria_;  // first: gone after the connections into it
    std::shared_ptr<odbc::Link> link_;
    std::unique_ptr<odbc::OdbcSession> session_;
    std::unique_ptr<Session> witness_;
    std::string table_;
};

TEST_F(TransactionOnMariaDb, keepsItsRowsOnlyWhenCommitted) {
    struct Case {
        const char* name;
        std::function<void()> run;
        const char* kept;
    };
    const Case cases[] = {
        {"committed",
         [&] {
             odbc::Transaction transaction(*link_);
             insertRaw(1);
             insertRaw(2);
             transaction.commit();
         },
         "1\n2"},
        {"destroyed without commit",
         [&] {
             odbc::Transaction transaction(*link_);
             insertRaw(1);
             insertRaw(2);
         },
         ""},
        {"left by an exception",
         [&] {
             try {
                 odbc::Transaction transaction(*link_);
                 insertRaw(1);
                 throw std::runtime_error("the caller gives up");
             } catch (const std::runtime_error&) {
             }
         },
         ""},
        {"a statement of it refused",
         [&] {
             odbc::Transaction transaction(*link_);
             insertRaw(1);
             EXPECT_THROW(insertRaw(1), DatabaseError);
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
        // Before the session does anything that would switch autocommit on.
        EXPECT_EQ(committed(), c.kept);
        EXPECT_EQ(dump(*session_, "SELECT id FROM " + table_ + " ORDER BY id"), c.kept);
        witness_->execute("DELETE FROM " + table_);
    }
}

// Transactions in a row share the manual commit the first one turned on,
// and each is still all or nothing.
TEST_F(TransactionOnMariaDb, followingTransactionsStayInManualCommit) {
    {
        odbc::Transaction transaction(*link_);
        insertRaw(1);
    }
    EXPECT_EQ(raw("SELECT @@autocommit"), "0");
    {
        odbc::Transaction transaction(*link_);
        insertRaw(2);
        transaction.commit();
    }
    {
        odbc::Transaction transaction(*link_);
        insertRaw(3);
    }
    EXPECT_EQ(raw("SELECT @@autocommit"), "0");
    EXPECT_EQ(committed(), "2");
}

// A parameter array leaves the connection in manual commit; the next
// ordinary statement, of the session or of an inserter, runs in autocommit:
// what it writes is visible to another connection with no commit.
TEST_F(TransactionOnMariaDb, theStatementAfterAnArrayRunsInAutocommit) {
    auto inserter = session_->prepareInsert(table_, session_->prepare("SELECT id FROM " + table_)->columns());
    const std::vector<std::vector<Value>> first = {{std::int64_t{1}}, {std::int64_t{2}}};
    const std::vector<std::vector<Value>> second = {{std::int64_t{4}}, {std::int64_t{5}}};

    ASSERT_TRUE(inserter->insertAllOrNothing(first, {}));
    ASSERT_TRUE(link_->commitMode.manual()) << "the array did not leave manual commit on";
    EXPECT_EQ(committed(), "1\n2");
    session_->execute("INSERT INTO " + table_ + " VALUES (3)");
    EXPECT_EQ(committed(), "1\n2\n3");

    ASSERT_TRUE(inserter->insertAllOrNothing(second, {}));
    ASSERT_TRUE(link_->commitMode.manual());
    inserter->insert({std::int64_t{6}});
    EXPECT_EQ(committed(), "1\n2\n3\n4\n5\n6");
    EXPECT_EQ(dump(*session_, "SELECT @@autocommit"), "1");
}

// A connection that cannot switch autocommit back on (here: killed by the
// server) fails the statement that needed the switch with the driver's
// diagnostics, and writes nothing.
TEST_F(TransactionOnMariaDb, aRefusedSwitchBackToAutocommitFailsTheStatement) {
    const std::string id = dump(*session_, "SELECT CONNECTION_ID()");
    auto inserter = session_->prepareInsert(table_, session_->prepare("SELECT id FROM " + table_)->columns());
    ASSERT_TRUE(
        inserter->insertAllOrNothing(std::vector<std::vector<Value>>{{std::int64_t{1}}, {std::int64_t{2}}}, {}));
    ASSERT_TRUE(link_->commitMode.manual());
    witness_->execute("KILL CONNECTION " + id);
    try {
        session_->execute("INSERT INTO " + table_ + " VALUES (3)");
        ADD_FAILURE() << "the statement ran";
    } catch (const DatabaseError& e) {
        EXPECT_FALSE(std::string(e.what()).empty());
        EXPECT_EQ(e.sqlstate().size(), 5u) << e.what();
        // The client library's answer to the switch: the server went away
        // (2006) or the connection was lost (2013). A statement sent
        // without the switch gets the driver's own "connection not open"
        // (08003, no native code).
        EXPECT_TRUE(e.nativeCode() == 2006 || e.nativeCode() == 2013) << e.nativeCode() << " " << e.what();
        // Whatever SQLSTATE the connector gives it (HY001 for the switch's
        // 2006), the error says the connection is gone.
        EXPECT_TRUE(e.connectionLost()) << e.sqlstate() << " " << e.what();
    }
    EXPECT_EQ(committed(), "1\n2");
}

}  // namespace
}  // namespace tabrino::da::odbctest
