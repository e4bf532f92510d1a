// The whole data layer over the ODBC backend, the way the table copy uses
// it: Query and Field on SQLite's driver and on MariaDB, under both decimal
// separators.

#include <gtest/gtest.h>

#include <tuple>

#include "dataaccess/backend.h"
#include "dataaccess/connection.h"
#include "dataaccess/errors.h"
#include "dataaccess/query.h"
#include "dataaccess/sessionfactory.h"
#include "odbc_support.h"

namespace tabrino::da::odbctest {
namespace {

// One half of the test parameter. The other half is the decimal separator, so each TEST_P here
// runs four times.
enum class Db { SQLite, MariaDB };

// The date and time patterns are fixed, so the decimal separator is the one setting that differs
// between runs.
FormatSettings withSeparator(char decimal) {
    FormatSettings f;
    f.decimalSeparator = decimal;
    f.shortDateFormat = "dd/MM/yyyy";
    f.longTimeFormat = "hh:nn:ss";
    return f;
}

// SetUp fills either file_ or maria_ and leaves the other null, so helpers must ask maria() before
// touching one of them.
class QueryOnEachDriver : public ::testing::TestWithParam<std::tuple<Db, char>> {
protected:
    // GetParam() already works in the constructor because gtest sets the parameter before it
    // builds the fixture. The connection gets its separator here, before it is opened.
    QueryOnEachDriver() : connection_("BDDestino", withSeparator(std::get<1>(GetParam()))) {}

    void SetUp() override {
        connection_.SetMode(ConnectMode::cmShareDenyNone);
        connection_.SetLoginPrompt(false);
        // The MariaDB branch names a provider and the SQLite branch leaves it unset, so opening is
        // covered both with and without one.
        if (maria()) {
            maria_ = std::make_unique<MariaDbTestDb>();
            connection_.SetConnectionString(maria_->connectionString());
            connection_.SetProvider("MSDASQL");
        } else {
            file_ = std::make_unique<SqliteFile>();
            connection_.SetConnectionString(file_->connectionString());
        }
        connection_.Open();
    }

    bool maria() const { return std::get<0>(GetParam()) == Db::MariaDB; }
    char sep() const { return std::get<1>(GetParam()); }
    // Rewrites a number for the separator under test: dec("1234.5") gives "1234,5" in the comma
    // runs and stays as it is in the point runs.
    std::string dec(const std::string& withDot) const {
        std::string s = withDot;
        for (char& c : s)
            if (c == '.') c = sep();
        return s;
    }

    // Goes straight to the session beneath the connection, so it needs the connection that SetUp
    // opened but no Query.
    void createTable(const std::string& name, const std::string& columns) {
        connection_.session().execute("CREATE TABLE " + name + " (" + columns + ")");
    }

    // Closes the query and empties its text first, so the same Query can be used again with
    // another statement or to read a table afresh.
    void select(Query& q, const std::string& sql) {
        q.Close();
        q.SQL().Clear();
        q.SQL().Add(sql);
        q.Open();
    }

    std::unique_ptr<SqliteFile> file_;
    std::unique_ptr<MariaDbTestDb> maria_;
    // Declared after the two database holders so that it is destroyed before them, while the
    // database it is connected to still exists.
    Connection connection_;
};

INSTANTIATE_TEST_SUITE_P(Drivers, QueryOnEachDriver,
                         ::testing::Combine(::testing::Values(Db::SQLite, Db::MariaDB), ::testing::Values('.', ',')),
                         [](const auto& info) {
                             // gtest accepts only letters, digits and underscores in these names,
                             // so the separator is spelled out, as in MariaDB_comma.
                             return std::string(std::get<0>(info.param) == Db::SQLite ? "SQLite" : "MariaDB") +
                                    (std::get<1>(info.param) == '.' ? "_point" : "_comma");
                         });

TEST_P(QueryOnEachDriver, appendedRecordsReadBackThroughTheFields) {
    // PRECO exists on MariaDB alone, because SQLite's driver reports a DECIMAL column as text or
    // as a double. MOMENTO says NULL outright, since MariaDB can otherwise make a TIMESTAMP column
    // NOT NULL, and the second record leaves it unassigned.
    createTable("odbcbe_query_values",
                std::string("ID INTEGER PRIMARY KEY, NOME VARCHAR(30), FIXO CHAR(4), QTD INTEGER, ") +
                    (maria() ? "PRECO DECIMAL(12,2), " : "") + "NASC DATE, MOMENTO TIMESTAMP NULL, ATIVO " +
                    (maria() ? "BIT" : "BOOLEAN") + ", TAXA DOUBLE, OBS TEXT, PADRAO VARCHAR(10) DEFAULT 'dflt'");
    Query target(connection_, "QueryDestino");
    select(target, "SELECT * FROM odbcbe_query_values");
    target.Append();
    // The columns are declared in upper case and looked up in lower case, so this also checks that
    // field lookup ignores case.
    target.FieldByName("id").SetAsString("1");
    target.FieldByName("nome").SetAsString("Ação € 😀 teste");
    target.FieldByName("fixo").SetAsString("ab");
    target.FieldByName("qtd").SetAsString("42");
    if (maria()) target.FieldByName("preco").SetAsString(dec("1234.5"));
    // Dates are day counts from 1899-12-30: 45351 is 2024-02-29, and the .75 on the next line adds
    // 18 hours.
    target.FieldByName("nasc").SetAsDateTime(45351.0);
    target.FieldByName("momento").SetAsDateTime(45351.75);
    target.FieldByName("ativo").SetAsString("True");
    target.FieldByName("taxa").SetAsFloat(0.25);
    // The two-byte character at the very end shows whether a long text arrives whole, without its
    // tail cut off or broken.
    target.FieldByName("obs").SetValue(std::string(5000, 'z') + "ç");
    target.Post();
    target.Append();
    target.FieldByName("ID").SetAsString("2");  // every other field stays unassigned
    target.Post();

    Query source(connection_, "QueryOrigem");
    select(source, "SELECT * FROM odbcbe_query_values ORDER BY ID");
    EXPECT_EQ(source.RecordCount(), 2);
    ASSERT_FALSE(source.Eof());
    EXPECT_EQ(source.FieldByName("NOME").AsString(), "Ação € 😀 teste");
    EXPECT_EQ(source.FieldByName("QTD").AsString(), "42");
    if (maria()) {
        EXPECT_EQ(source.FieldByName("PRECO").DataType(), FieldType::ftBCD);
        // The column has two decimals, yet the text expected is 1234.5 and not 1234.50: trailing
        // zeros are dropped and the run's separator is used.
        EXPECT_EQ(source.FieldByName("PRECO").AsString(), dec("1234.5"));
    }
    EXPECT_EQ(source.FieldByName("NASC").AsDateTime(), 45351.0);
    EXPECT_EQ(source.FieldByName("MOMENTO").AsDateTime(), 45351.75);
    EXPECT_TRUE(source.FieldByName("ATIVO").AsBoolean());
    EXPECT_EQ(source.FieldByName("TAXA").AsFloat(), 0.25);
    EXPECT_EQ(source.FieldByName("OBS").AsString(), std::string(5000, 'z') + "ç");
    EXPECT_EQ(source.FieldByName("PADRAO").AsString(), "dflt");
    source.Next();
    ASSERT_FALSE(source.Eof());
    // The second record assigned only its ID. Unassigned fields read as null, and a null reads as
    // 0.0 for a date and false for a boolean. PADRAO still gets its default, which an explicit
    // NULL in the insert would have overridden.
    EXPECT_TRUE(source.FieldByName("NOME").IsNull());
    EXPECT_EQ(source.FieldByName("NASC").AsDateTime(), 0.0);
    EXPECT_FALSE(source.FieldByName("ATIVO").AsBoolean());
    EXPECT_EQ(source.FieldByName("PADRAO").AsString(), "dflt");  // database default
    source.Next();
    EXPECT_TRUE(source.Eof());
}

TEST_P(QueryOnEachDriver, refusedPostIsADatabaseErrorAndTheNextRecordIsWritten) {
    createTable("odbcbe_query_refused", "ID INTEGER PRIMARY KEY, NOME VARCHAR(10) NOT NULL");
    Query target(connection_, "QueryDestino");
    select(target, "SELECT * FROM odbcbe_query_refused");
    // A null name pointer leaves NOME unassigned. Post may throw, and the appended record is then
    // still pending, so the caller must cancel it.
    auto post = [&](const std::string& id, const std::string* name) {
        target.Append();
        target.FieldByName("ID").SetAsString(id);
        if (name) target.FieldByName("NOME").SetAsString(*name);
        target.Post();
    };
    const std::string a = "a", b = "b", c = "c";
    post("1", &a);
    EXPECT_THROW(post("1", &b), DatabaseError);  // duplicate key
    // Drops the refused record so that the next Append starts from a clean state.
    target.Cancel();
    EXPECT_THROW(post("2", nullptr), DatabaseError);  // NOT NULL without a default
    target.Cancel();
    post("2", &c);

    Query check(connection_, "qpesq");
    select(check, "SELECT ID, NOME FROM odbcbe_query_refused ORDER BY ID");
    // ID 2 was refused once and then accepted with another name, so two rows holding a and c show
    // that neither refused record left anything behind.
    EXPECT_EQ(check.RecordCount(), 2);
    EXPECT_EQ(check.FieldByName("NOME").AsString(), "a");
    check.Next();
    EXPECT_EQ(check.FieldByName("NOME").AsString(), "c");
}

TEST_P(QueryOnEachDriver, emptiesAndCountsLikeTheTableCopy) {
    createTable("odbcbe_query_copy", "ID INTEGER");
    Query q(connection_, "QueryDestino");
    for (int i = 0; i < 3; ++i)
        connection_.session().execute("INSERT INTO odbcbe_query_copy VALUES (" + std::to_string(i) + ")");
    // The text is set by hand because select() would open the query, while a DELETE returns no
    // rows and goes through ExecSQL.
    q.SQL().Clear();
    q.SQL().Add("DELETE FROM odbcbe_query_copy");
    q.ExecSQL();
    select(q, "SELECT * FROM odbcbe_query_copy");
    EXPECT_EQ(q.RecordCount(), 0);
    EXPECT_TRUE(q.Eof());
    q.Append();  // a row of database defaults only
    q.Post();
    // Selects again so that the count and the null come from the database and not from the record
    // just posted. The id column has no default, hence the null.
    select(q, "SELECT * FROM odbcbe_query_copy");
    EXPECT_EQ(q.RecordCount(), 1);
    EXPECT_TRUE(q.FieldByName("id").IsNull());
}

// The Driver value alone picks the Firebird client library over ODBC.
TEST(BackendChoice, firebirdDriverNameGoesToTheFirebirdClient) {
    const std::string port = std::to_string(closedPort());
    // The same driver in mixed case and in braces with capitals: the choice of client must ignore
    // case and the braces ODBC allows around a value.
    for (const std::string driver : {"Firebird/InterBase(r) driver", "{FIREBIRD/INTERBASE(R) DRIVER}"}) {
        SCOPED_TRACE(driver);
        try {
            openSession("Driver=" + driver + ";Dialect=0; CharacterSet=None;Uid=SYSDBA;Pwd=x;DbName=127.0.0.1/" + port +
                            ":\\nowhere.fdb",
                        "MSDASQL.1");
            ADD_FAILURE() << "opened";
        } catch (const DatabaseError& e) {
            // unixODBC knows no driver of that name; only the Firebird client gets this far.
            EXPECT_EQ(std::string(e.what()).find("unixODBC"), std::string::npos) << e.what();
        }
    }
    // The counterpart: an unknown driver name does go to ODBC, and the driver manager's error
    // carries its own tag. This shows that the missing tag above tells the two routes apart.
    try {
        openSession("Driver=No Such Driver;", "MSDASQL");
        ADD_FAILURE() << "opened";
    } catch (const DatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("[unixODBC]"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace tabrino::da::odbctest
