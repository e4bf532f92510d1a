// The provider layer: what the drivers receive for the connection strings the
// program builds.

#include <gtest/gtest.h>

#include <optional>

#include "dataaccess/connectionstring.h"
#include "dataaccess/odbc/settings.h"
#include "odbc_support.h"

namespace tabrino::da::odbc {
namespace {

using odbctest::mssqlTemplate;
using odbctest::mysqlTemplate;

// One key the translated string is checked for. An empty value and a missing key are different
// outcomes: mysqlEmptyPasswordKeepsKey wants PWD present with "" and Password gone altogether.
struct Expect {
    std::string key;
    std::optional<std::string> value;  // nullopt: the key must be absent
};

// One input string with what must come out of it. loginTimeout comes last and has a default, so a
// case names it just when its string changes the login timeout.
struct TranslationCase {
    std::string name;
    std::string input;
    std::vector<Expect> expect;
    int loginTimeout = kDefaultLoginTimeoutSeconds;
};

class ProviderTranslation : public ::testing::TestWithParam<TranslationCase> {};

// Parses the translated text again before looking at it, so a case depends neither on the order of
// the keys nor on how a value is quoted. Keys that a case does not list go unchecked, apart from
// the comma rule below.
TEST_P(ProviderTranslation, givesTheDriverItsOwnKeys) {
    const TranslationCase& c = GetParam();
    const DriverConnection out = translateConnectionString(c.input, "MSDASQL");
    const ConnectionString parsed = ConnectionString::parse(out.text);
    // Compares optional with optional: nullopt matches just a key that get does not find, never
    // one with an empty value.
    for (const Expect& e : c.expect) EXPECT_EQ(parsed.get(e.key), e.value) << "key " << e.key << " in " << out.text;
    EXPECT_EQ(out.loginTimeoutSeconds, c.loginTimeout);
    // Neither driver reads a comma the way the Windows drivers do.
    for (const auto& [key, value] : parsed.entries) {
        // Limited to the address keys because a comma is legal elsewhere: the SQLite case keeps
        // "/tmp/a,b.db" as its database.
        if (key == "Server" || key == "Port") {
            EXPECT_EQ(value.find(','), std::string::npos) << out.text;
        }
    }
}

// Default-constructed, hence nullopt; it makes the tables below say which keys the translation
// must have removed or must not add.
const std::optional<std::string> absent;

// The server part may be host, host\instance or host\instance,port. A port moves to its own key
// and displaces the instance: "srv1\INST,3310" gives srv1 and 3310. With no port, MySQL still
// loses the instance while SQL Server keeps it. In the braced password {a;b}}} the doubled brace
// stands for one, so the value is a;b}. Connect Timeout=2 sets both CONN_TIMEOUT and
// loginTimeoutSeconds, whereas a given CONN_TIMEOUT=7 stays in the string and leaves
// loginTimeoutSeconds at its default. The name of a case becomes part of the test name, so it must
// be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Templates, ProviderTranslation,
    ::testing::Values(
        TranslationCase{"mysqlHostCommaPort",
                        mysqlTemplate("127.0.0.1,3307", "usr1", "s3cret!", "db1"),
                        {{"Driver", "MySQL ODBC 5.1 Driver"},
                         {"Server", "127.0.0.1"},
                         {"Port", "3307"},
                         {"UID", "usr1"},
                         {"PWD", "s3cret!"},
                         {"Database", "db1"},
                         {"Option", "3"},
                         {"CONN_TIMEOUT", "15"},
                         {"User ID", absent},
                         {"Password", absent},
                         {"Persist Security Info", absent}}},
        TranslationCase{"mysqlPlainHost",
                        mysqlTemplate("srv1", "usr1", "pw", "db1"),
                        {{"Server", "srv1"}, {"Port", absent}, {"UID", "usr1"}, {"PWD", "pw"}}},
        TranslationCase{"mysqlInstanceDropped",
                        mysqlTemplate("srv1\\INST", "usr1", "pw", "db1"),
                        {{"Server", "srv1"}, {"Port", absent}}},
        TranslationCase{"mysqlInstanceAndPortPortWins",
                        mysqlTemplate("srv1\\INST,3310", "usr1", "pw", "db1"),
                        {{"Server", "srv1"}, {"Port", "3310"}}},
        TranslationCase{"mysqlEmptyPasswordKeepsKey",
                        mysqlTemplate("srv1", "usr1", "", "db1"),
                        {{"PWD", ""}, {"Password", absent}}},
        TranslationCase{"mysqlPasswordWithSemicolonSurvives",
                        "Driver={MySQL ODBC 5.1 Driver};Server=srv1;Password={a;b}}};User ID=u;",
                        {{"PWD", "a;b}"}}},
        TranslationCase{"driverKeysWinOverProviderKeys",
                        "Driver={MySQL ODBC 5.1 Driver};Server=srv1;UID=driverUser;User ID=adoUser;PWD=x;Password=y;"
                        "CONN_TIMEOUT=7;",
                        {{"UID", "driverUser"}, {"PWD", "x"}, {"CONN_TIMEOUT", "7"}, {"User ID", absent}}},
        TranslationCase{"connectTimeoutIsTheLoginTimeout",
                        "Provider=MSDASQL.1;Connect Timeout=2;" + mysqlTemplate("srv1", "u", "p", "d"),
                        {{"CONN_TIMEOUT", "2"}, {"Connect Timeout", absent}, {"Provider", absent}},
                        2},
        TranslationCase{"mssqlInstanceAndPortPortWins",
                        mssqlTemplate("127.0.0.1\\SQLEXPRESS,1433", "sa", "pw", "db1"),
                        {{"Driver", "SQL Server"},
                         {"Server", "127.0.0.1"},
                         {"Port", "1433"},
                         {"Uid", "sa"},
                         {"Pwd", "pw"},
                         {"Database", "db1"},
                         {"TDS_Version", "7.4"},
                         {"ClientCharset", "UTF-8"},
                         {"CONN_TIMEOUT", absent}}},
        TranslationCase{"mssqlInstanceKeptForFreeTds",
                        mssqlTemplate("srv1\\SQLEXPRESS", "sa", "pw", "db1"),
                        {{"Server", "srv1\\SQLEXPRESS"}, {"Port", absent}}},
        TranslationCase{"mssqlHostCommaPort",
                        mssqlTemplate("srv1,1500", "sa", "pw", "db1"),
                        {{"Server", "srv1"}, {"Port", "1500"}}},
        TranslationCase{"mssqlTcpPrefixAndLocalHost",
                        mssqlTemplate("tcp:(local)\\SQLEXPRESS,1433", "sa", "pw", "db1"),
                        {{"Server", "localhost"}, {"Port", "1433"}}},
        TranslationCase{"mssqlGivenProtocolVersionKept",
                        mssqlTemplate("srv1", "sa", "pw", "db1") + "TDS_Version=7.2;ClientCharset=ISO-8859-1;",
                        {{"TDS_Version", "7.2"}, {"ClientCharset", "ISO-8859-1"}}},
        TranslationCase{"otherDriversPassUnchanged",
                        "Driver=SQLite3;Database=/tmp/a,b.db;",
                        {{"Driver", "SQLite3"}, {"Database", "/tmp/a,b.db"}, {"CONN_TIMEOUT", absent}}}),
    [](const auto& info) { return info.param.name; });

// The password must come back as plain text beside the connection string, so that it can be found
// in messages without parsing them. The parameterized tests register as
// Templates/ProviderTranslation, which is why this plain TEST can use the same suite name without
// their fixture.
TEST(ProviderTranslation, keepsThePasswordApartForScrubbing) {
    const DriverConnection out = translateConnectionString(mysqlTemplate("srv1", "usr1", "pw!x", "db1"), "MSDASQL");
    EXPECT_EQ(out.password, "pw!x");
    EXPECT_EQ(out.family, DriverFamily::MariaDB);
}

// Braces and letter case make no difference to the family, but a matching beginning is not enough
// for SQL Server: "SQL Server" is FreeTDS, while "SQL Server Native Client 11.0" is Other. An
// empty name is Other too and raises no error.
TEST(DriverFamilyOf, readsTheDriverName) {
    const std::vector<std::pair<std::string, DriverFamily>> cases = {
        {"MySQL ODBC 5.1 Driver", DriverFamily::MariaDB},
        {"{MySQL ODBC 5.1 Driver}", DriverFamily::MariaDB},
        {"MariaDB Unicode", DriverFamily::MariaDB},
        {"mysql odbc 8.0 unicode driver", DriverFamily::MariaDB},
        {"SQL Server", DriverFamily::FreeTDS},
        {"{sql server}", DriverFamily::FreeTDS},
        {"FreeTDS", DriverFamily::FreeTDS},
        {"SQL Server Native Client 11.0", DriverFamily::Other},
        {"SQLite3", DriverFamily::SQLite},
        {"Firebird/InterBase(r) driver", DriverFamily::Other},
        {"", DriverFamily::Other},
    };
    for (const auto& [name, family] : cases) EXPECT_EQ(driverFamily(name), family) << name;
}

}  // namespace
}  // namespace tabrino::da::odbc
