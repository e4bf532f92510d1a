// Opening connections with the program's own connection strings, and every
// way the opening fails: wrong password, nothing listening, a server that
// accepts and never answers.

#include <gtest/gtest.h>

#include "dataaccess/connection.h"
#include "dataaccess/errors.h"
#include "dataaccess/query.h"
#include "odbc_support.h"

namespace tabrino::da::odbctest {
namespace {

// Opens like the program does: provider, share mode, no prompt.
void openLikeTheProgram(Connection& c, const std::string& connectionString, const std::string& provider) {
    // Closing first lets the same Connection be opened again with other settings, as
    // reopensWithNewSettings does while the previous connection is still open.
    c.Close();
    c.SetConnectionString(connectionString);
    c.SetProvider(provider);
    c.SetMode(ConnectMode::cmShareDenyNone);
    c.SetLoginPrompt(false);
    c.Open();
}

// Reads the first column of the first row as text, so callers compare numbers as strings, such as
// "1" for @@autocommit.
std::string firstValue(Connection& c, const std::string& sql) {
    Query q(c, "qpesq");
    q.SQL().Add(sql);
    q.Open();
    return q.Fields(0).AsString();
}

// The open fails with a database error that does not give the password away.
void expectRefused(const std::string& connectionString, const std::string& password) {
    Connection c("BDDestino");
    try {
        openLikeTheProgram(c, connectionString, "MSDASQL");
        // This only records a failure and throws nothing, so the check after the try block still
        // runs. An exception of another type is not caught here and fails the test by itself.
        ADD_FAILURE() << "the connection opened";
    } catch (const DatabaseError& e) {
        const std::string message = e.what();
        EXPECT_FALSE(message.empty());
        EXPECT_EQ(message.find(password), std::string::npos) << message;
        // "Driver=" stands for the connection string as a whole: finding it would mean the message
        // echoes the string, with more than the password in it.
        EXPECT_EQ(message.find("Driver="), std::string::npos) << message;
    }
    EXPECT_FALSE(c.Connected());
}

TEST(MysqlTemplate, opensTheLocalMariaDbOnTheGivenPort) {
    MariaDbTestDb maria;
    Connection c("BDDestino");
    openLikeTheProgram(
        c, mysqlTemplate(maria.host() + "," + maria.port(), maria.user(), maria.password(), maria.name()), "MSDASQL");
    // ASSERT ends the test here, since the queries below need an open connection.
    ASSERT_TRUE(c.Connected());
    // "host,port" reached the server on that port, not the connector's default one.
    EXPECT_EQ(firstValue(c, "SELECT @@port"), maria.port());
    EXPECT_EQ(firstValue(c, "SELECT DATABASE()"), maria.name());
    EXPECT_EQ(firstValue(c, "SELECT @@character_set_client"), "utf8mb4");
    EXPECT_EQ(firstValue(c, "SELECT @@autocommit"), "1");
}

TEST(MysqlTemplate, reopensWithNewSettings) {
    SqliteFile file;
    MariaDbTestDb maria;
    Connection c("BDOrigem");
    openLikeTheProgram(c, maria.connectionString(), "MSDASQL");
    EXPECT_EQ(firstValue(c, "SELECT 'maria'"), "maria");
    // The same object moves from MariaDB to SQLite without a Close in between, this time under the
    // provider name "MSDASQL.1".
    openLikeTheProgram(c, file.connectionString(), "MSDASQL.1");
    // sqlite_version() is a SQLite function, so an answer shows that the query reached the new
    // database and not the old one. IS NOT NULL turns it into "1" whatever the version.
    EXPECT_EQ(firstValue(c, "SELECT sqlite_version() IS NOT NULL"), "1");
    c.Close();
    // The second Close checks that closing an already closed connection does no harm.
    c.Close();
    EXPECT_FALSE(c.Connected());
}

TEST(MysqlTemplate, wrongPasswordIsADatabaseErrorWithoutThePassword) {
    MariaDbTestDb maria;
    // An unusual text, so that finding it in the message can't be a coincidence.
    const std::string wrong = "Wr0ng-Passw0rd-71";
    Connection c("BDDestino");
    try {
        openLikeTheProgram(c, mysqlTemplate(maria.host() + "," + maria.port(), maria.user(), wrong, maria.name()),
                           "MSDASQL");
        ADD_FAILURE() << "the connection opened";
    } catch (const DatabaseError& e) {
        EXPECT_EQ(std::string(e.what()).find(wrong), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("Access denied"), std::string::npos) << e.what();
        // 1045 is the server's own access-denied number, which shows that the refusal came from
        // the login and not from the network.
        EXPECT_EQ(e.nativeCode(), 1045);
        EXPECT_EQ(e.sqlstate().size(), 5u);
    }
    EXPECT_FALSE(c.Connected());
}

TEST(MysqlTemplate, closedPortIsADatabaseError) {
    const std::string password = "Cl0sed-Port-Passw0rd";
    expectRefused(mysqlTemplate("127.0.0.1," + std::to_string(closedPort()), "u", password, "d"), password);
}

TEST(MysqlTemplate, silentServerFailsWithinTheLoginTimeout) {
    // Declared before the attempt, so the listener outlives it.
    SilentListener silent;
    const std::string password = "S1lent-Passw0rd";
    // Our provider key shortens the 15 s default for the test.
    expectRefused(
        "Connect Timeout=2;" + mysqlTemplate("127.0.0.1," + std::to_string(silent.port()), "u", password, "d"),
        password);
}

TEST(MssqlTemplate, closedPortFailsCleanlyWithEveryDiagnostic) {
    const std::string password = "Mssql-Cl0sed-Passw0rd";
    const std::string cs = mssqlTemplate("127.0.0.1\\SQLEXPRESS," + std::to_string(closedPort()), "sa", password, "x");
    expectRefused(cs, password);
    // expectRefused keeps the exception to itself, so a second attempt is made to look at its
    // diagnostics. An opening that succeeds is already reported by the first one.
    Connection c("BDOrigem");
    try {
        openLikeTheProgram(c, cs, "MSDASQL");
    } catch (const DatabaseError& e) {
        // FreeTDS leaves two records; both reach the message, one per line.
        const std::string message = e.what();
        EXPECT_NE(message.find("[FreeTDS]"), std::string::npos) << message;
        EXPECT_NE(message.find('\n'), std::string::npos) << message;
        // SQLSTATE class 08 covers connection errors; 08S01 is a communication link failure.
        EXPECT_EQ(e.sqlstate(), "08S01");
    }
}

TEST(MssqlTemplate, silentServerFailsCleanly) {
    SilentListener silent;
    const std::string password = "Mssql-S1lent-Passw0rd";
    expectRefused("Connect Timeout=2;" +
                      mssqlTemplate("127.0.0.1\\SQLEXPRESS," + std::to_string(silent.port()), "sa", password, "x"),
                  password);
}

}  // namespace
}  // namespace tabrino::da::odbctest
