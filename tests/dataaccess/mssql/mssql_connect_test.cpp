// Opening SQL Server connections through Debian's FreeTDS with the program's
// own connection string: the server typed as "host,port" and as
// "host\instance,port", a wrong password, a database that does not exist.

#include <gtest/gtest.h>

#include "dataaccess/field.h"
#include "mssql_support.h"

namespace tabrino::da::mssqltest {
namespace {

TEST(MssqlConnect, theTemplateReachesTheServerTypedEitherWay) {
    const MssqlLogin login = MssqlLogin::fromEnvironment();
    TestDatabase db;
    // "host\instance,port": the port wins, no instance look-up.
    for (const std::string& server :
         {login.host + "," + login.port, login.host + "\\SQLEXPRESS," + login.port, login.host + ", " + login.port}) {
        SCOPED_TRACE(server);
        Connection c("BDOrigem", FormatSettings{});
        openLikeTheProgram(c, mssqlTemplate(server, login.user, login.password, db.name()));
        ASSERT_TRUE(c.Connected());
        EXPECT_EQ(scalar(c, "SELECT DB_NAME()"), db.name());
        // An ODBC login gets the ODBC session settings: unlimited text size.
        EXPECT_EQ(scalar(c, "SELECT @@TEXTSIZE"), "2147483647");
        EXPECT_EQ(scalar(c, "SELECT @@TRANCOUNT"), "0");
    }
}

TEST(MssqlConnect, wrongPasswordIsALoginFailureWithoutThePassword) {
    const MssqlLogin login = MssqlLogin::fromEnvironment();
    const std::string wrong = "Wr0ng-Mssql-Passw0rd";
    Connection c("BDOrigem", FormatSettings{});
    const DatabaseError e = errorOf([&] {
        openLikeTheProgram(c, mssqlTemplate(login.host + "," + login.port, login.user, wrong, login.database));
    });
    const std::string message = e.what();
    EXPECT_NE(message.find("Login failed for user '" + login.user + "'"), std::string::npos) << message;
    EXPECT_EQ(message.find(wrong), std::string::npos) << message;
    EXPECT_EQ(message.find(login.password), std::string::npos) << message;
    EXPECT_EQ(e.nativeCode(), 18456) << message;
    // FreeTDS's own SQLSTATE for 18456.
    EXPECT_EQ(e.sqlstate(), "42000") << message;
    EXPECT_FALSE(c.Connected());
}

TEST(MssqlConnect, missingDatabaseIsRefusedAtLogin) {
    const MssqlLogin login = MssqlLogin::fromEnvironment();
    Connection c("BDOrigem", FormatSettings{});
    const DatabaseError e = errorOf([&] {
        openLikeTheProgram(c,
                           mssqlTemplate(login.host + "," + login.port, login.user, login.password, "no_such_db_42"));
    });
    const std::string message = e.what();
    EXPECT_NE(message.find("Cannot open database \"no_such_db_42\" requested by the login"), std::string::npos)
        << message;
    EXPECT_EQ(message.find(login.password), std::string::npos) << message;
    EXPECT_FALSE(c.Connected());
}

}  // namespace
}  // namespace tabrino::da::mssqltest
