/*
 * Gives each SQL Server test a database to work in and short ways to talk to it. The login comes
 * from environment variables and becomes an ODBC connection string. TestDatabase uses it on a
 * short-lived admin connection to create a database under a unique name, and again on destruction
 * to drop it. The remaining helpers run a batch, reopen a query with new text, or turn results
 * into text that a test can compare.
 */
#include "mssql_support.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <stdexcept>

#include "dataaccess/field.h"

namespace tabrino::da::mssqltest {

// Only a missing variable throws; one set to an empty string is returned as it is.
std::string requiredEnv(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr)
        throw std::runtime_error(std::string(name) +
                                 " is not set: start the test servers (scripts/test-servers-start.sh DIR) and "
                                 "source DIR/env.sh");
    return value;
}

MssqlLogin MssqlLogin::fromEnvironment() {
    return {requiredEnv("TABRINO_TEST_MSSQL_HOST"), requiredEnv("TABRINO_TEST_MSSQL_PORT"),
            requiredEnv("TABRINO_TEST_MSSQL_USER"), requiredEnv("TABRINO_TEST_MSSQL_PASSWORD"),
            requiredEnv("TABRINO_TEST_MSSQL_DATABASE")};
}

std::string mssqlTemplate(const std::string& servidor, const std::string& usuario, const std::string& senha,
                          const std::string& database) {
    return "Driver={SQL Server};Server=" + servidor + ";Database=" + database + ";Uid=" + usuario + ";Pwd=" + senha +
           ";";
}

void openLikeTheProgram(Connection& c, const std::string& connectionString) {
    // Closing first lets a connection that is already open be pointed at another database.
    c.Close();
    c.SetConnectionString(connectionString);
    c.SetProvider("MSDASQL");
    c.SetMode(ConnectMode::cmShareDenyNone);
    c.SetLoginPrompt(false);
    c.Open();
}

namespace {

// The process id separates test programs running at once, and the atomic counter separates
// databases within one process. The random part covers a process id that comes round again while
// an older database is still there. A name looks like tabrino_t4242_0_83121.
std::string uniqueName() {
    static std::atomic<int> counter{0};
    std::random_device rd;
    return "tabrino_t" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" +
           std::to_string(rd() % 1000000);
}

}  // namespace

TestDatabase::TestDatabase() : login_(MssqlLogin::fromEnvironment()), name_(uniqueName()) {
    Connection admin("admin");
    // The new database does not exist yet, so the admin connection goes to the login's own one.
    openLikeTheProgram(admin,
                       mssqlTemplate(login_.host + "," + login_.port, login_.user, login_.password, login_.database));
    exec(admin, "CREATE DATABASE [" + name_ + "]");
}

// Declare a TestDatabase before the connections opened on it, as the tests do: members and locals
// are destroyed in reverse order, so those connections go before the DROP runs.
TestDatabase::~TestDatabase() {
    // An exception leaving a destructor would end the whole test program, so a failed drop is
    // swallowed.
    try {
        Connection admin("admin");
        openLikeTheProgram(
            admin, mssqlTemplate(login_.host + "," + login_.port, login_.user, login_.password, login_.database));
        exec(admin, "DROP DATABASE [" + name_ + "]");
    } catch (...) {
        // A database left behind goes with the server's data folder.
    }
}

std::string TestDatabase::connectionString() const {
    return mssqlTemplate(login_.host + "," + login_.port, login_.user, login_.password, name_);
}

void TestDatabase::open(Connection& c) const { openLikeTheProgram(c, connectionString()); }

void exec(Connection& c, const std::string& sql) {
    Query q(c, "qexec");
    q.SQL().Add(sql);
    q.ExecSQL();
}

void select(Query& q, const std::string& sql) {
    q.Close();
    q.SQL().Clear();
    q.SQL().Add(sql);
    q.Open();
}

// The end of the query is not checked, so the SQL must return a row, as SELECT COUNT(*) does.
std::string scalar(Connection& c, const std::string& sql) {
    Query q(c, "qscalar");
    select(q, sql);
    return q.Fields(0).AsString();
}

// Reads from the current row and leaves the query at its end, so a second call without reopening
// gives an empty string, as does an empty result.
std::string rows(Query& q) {
    std::string out;
    for (; !q.Eof(); q.Next()) {
        if (!out.empty()) out += '\n';
        for (int i = 0; i < q.FieldCount(); ++i) {
            if (i) out += '|';
            out += q.Fields(i).IsNull() ? "<null>" : q.Fields(i).AsString();
        }
    }
    return out;
}

::testing::AssertionResult sameBytes(const std::string& actual, const std::string& expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    // When one value is the start of the other, this stops at the shorter one's size: "ab" against
    // "abc" gives byte 2.
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
    return ::testing::AssertionFailure() << "sizes " << actual.size() << " and " << expected.size()
                                         << ", first difference at byte " << at;
}

}  // namespace tabrino::da::mssqltest
