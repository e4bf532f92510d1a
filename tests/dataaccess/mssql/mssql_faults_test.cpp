// KNOWN FAULTS of the data layer's ODBC backend with FreeTDS, each shown by
// a test that fails until the fault is mended (dataaccess/odbc). Every test
// here says what goes wrong and why; the passing behaviour of the same paths
// is in the other files of this folder.

#include <gtest/gtest.h>

#include "dataaccess/field.h"
#include "dataaccess/fieldtype.h"
#include "mssql_support.h"

namespace tabrino::da::mssqltest {
namespace {

class MssqlFaults : public ::testing::Test {
protected:
    void SetUp() override { db_.open(c_); }
    TestDatabase db_;
    Connection c_{"BDDestino", FormatSettings{}};
};

// KNOWN FAULT: text for a varchar column is bound as SQL_VARCHAR, so
// FreeTDS converts it to the connection's single-byte character set (the
// database's collation, CP1252 for SQL_Latin1_General_CP1_CI_AS), not the
// column's: a varchar column in a cp1250 collation (Polish_CI_AS) cannot
// take its own letters ("Error converting characters into server's
// character set"). Bound as national text, SQL Server would convert to the
// column's code page itself.
TEST_F(MssqlFaults, varcharInACp1250CollationTakesItsOwnLetters) {
    exec(c_, "CREATE TABLE pl (id int NOT NULL PRIMARY KEY, nome varchar(30) COLLATE Polish_CI_AS)");
    Query w(c_, "QueryDestino");
    select(w, "SELECT * FROM pl");
    w.Append();
    w.FieldByName("id").SetAsString("1");
    w.FieldByName("nome").SetAsString("Zażółć gęślą jaźń");
    EXPECT_NO_THROW(w.Post());
    w.Close();
    EXPECT_EQ(scalar(c_, "SELECT nome FROM pl"), "Zażółć gęślą jaźń");
}

// KNOWN FAULT: when FreeTDS cannot convert a varchar parameter to the
// connection's character set (above), it gives up half-way through writing
// the request and leaves the connection in that state: every later
// statement on it fails with "Invalid cursor state" (24000), so one such
// record fails the rest of the table and everything after it. Whatever
// becomes of that record, the next ones must go in.
TEST_F(MssqlFaults, aRecordTheDriverCannotEncodeLeavesTheConnectionUsable) {
    exec(c_, "CREATE TABLE latin (id int NOT NULL PRIMARY KEY, nome varchar(30))");
    Query w(c_, "QueryDestino");
    select(w, "SELECT * FROM latin");
    const char* names[] = {"łódź 😀", "plain", "Ação"};
    for (int i = 0; i < 3; ++i) {
        w.Append();
        w.FieldByName("id").SetAsString(std::to_string(i + 1));
        w.FieldByName("nome").SetAsString(names[i]);
        try {
            w.Post();
        } catch (const DatabaseError& e) {
            EXPECT_EQ(i, 0) << e.what();
            w.Cancel();
        }
    }
    w.Close();
    EXPECT_EQ(scalar(c_, "SELECT COUNT(*) FROM latin WHERE id > 1"), "2");
}

// KNOWN FAULT: FreeTDS reports varchar(max), nvarchar(max) and
// varbinary(max) as SQL_VARCHAR, SQL_WVARCHAR and SQL_VARBINARY of size 0;
// the data layer binds their values with those types, and FreeTDS sends
// them as varchar(8000), nvarchar(4000) and varbinary(8000), cutting every
// longer value without a word. Long values need the long SQL types
// (SQL_LONGVARCHAR, SQL_WLONGVARCHAR, SQL_LONGVARBINARY), which FreeTDS
// sends as (max) types.
TEST_F(MssqlFaults, maxColumnsTakeLongValuesUncut) {
    exec(c_, "CREATE TABLE mx (id int NOT NULL PRIMARY KEY, nm nvarchar(max), vm varchar(max), bm varbinary(max))");
    const std::string national(5000, 'n');
    const std::string single(9000, 's');
    const std::string bytes(9000, '\x7f');
    Query w(c_, "QueryDestino");
    select(w, "SELECT * FROM mx");
    w.Append();
    w.FieldByName("id").SetAsString("1");
    w.FieldByName("nm").SetAsString(national);
    w.FieldByName("vm").SetAsString(single);
    w.FieldByName("bm").SetValue(Bytes{bytes});
    w.Post();
    EXPECT_EQ(scalar(c_, "SELECT DATALENGTH(nm) FROM mx"), "10000");
    EXPECT_EQ(scalar(c_, "SELECT DATALENGTH(vm) FROM mx"), "9000");
    EXPECT_EQ(scalar(c_, "SELECT DATALENGTH(bm) FROM mx"), "9000");
}

// KNOWN FAULT: datetime2's last instant, 9999-12-31 23:59:59.9999999, reads
// rounded to the millisecond as 10000-01-01 00:00, a day past the calendar:
// the copy of such a value then fails ("Invalid date-time value"). It should
// stay on the last day.
TEST_F(MssqlFaults, datetime2sLastInstantStaysOnTheLastDay) {
    exec(c_,
         "CREATE TABLE fim (id int NOT NULL PRIMARY KEY, dt2 datetime2)\r\n"
         "INSERT INTO fim VALUES (1, '9999-12-31 23:59:59.9999999')");
    Query q(c_, "QueryOrigem");
    select(q, "SELECT * FROM fim");
    EXPECT_LT(q.FieldByName("dt2").AsDateTime(), 2958466.0);
    Query w(c_, "QueryDestino");
    select(w, "SELECT * FROM fim");
    w.Append();
    w.FieldByName("id").SetAsString("2");
    w.FieldByName("dt2").SetValue(q.FieldByName("dt2").GetValue());
    EXPECT_NO_THROW(w.Post());
}

// KNOWN FAULT (issue 13, item 3): identity columns come as plain integers
// and sql_variant columns get no field at all; both should be fields of
// their own types, auto-increment and variant, copied as raw values.
TEST_F(MssqlFaults, identityAndVariantColumnsGetFieldsOfTheirOwnTypes) {
    exec(c_, "CREATE TABLE tv (id int IDENTITY(1,1) NOT NULL PRIMARY KEY, v sql_variant)");
    Query q(c_, "QueryOrigem");
    select(q, "SELECT * FROM tv");
    ASSERT_NE(q.FindField("id"), nullptr);
    EXPECT_EQ(fieldTypeName(q.FieldByName("id").DataType()), fieldTypeName(FieldType::ftAutoInc));
    EXPECT_TRUE(q.FieldByName("id").ReadOnly());
    ASSERT_NE(q.FindField("v"), nullptr);
    EXPECT_EQ(fieldTypeName(q.FindField("v")->DataType()), fieldTypeName(FieldType::ftVariant));
}

}  // namespace
}  // namespace tabrino::da::mssqltest
