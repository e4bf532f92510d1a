// What a session of the test server keeps, read through FreeTDS: the
// catalogue views in any letter case, IDENTITY_INSERT for one session only,
// SET options that last for the session or for the procedure that set
// them, and TEXTSIZE.

#include <gtest/gtest.h>

#include "dataaccess/field.h"
#include "mssql_support.h"

namespace tabrino::da::mssqltest {
namespace {

// Exercises session-level behaviour of SQL Server over one open connection per test. GoogleTest
// builds a new fixture object for every test, and SetUp opens c_ on that object's db_ before the
// body runs. Tests reuse table names such as ident, so each relies on a database that does not
// hold them yet. c_ is declared after db_ and is therefore destroyed first, which ends the session
// before the database object goes.
class MssqlSession : public ::testing::Test {
protected:
    void SetUp() override { db_.open(c_); }
    TestDatabase db_;
    Connection c_{"BDDestino", FormatSettings{}};
};

TEST_F(MssqlSession, catalogueViewsAnswerInAnyLetterCase) {
    // The columns are picked so that each catalogue flag has a row to show it: identity, computed,
    // nullable, (max) length. The key is switched off at once so that is_disabled has a True to
    // report further down.
    exec(c_,
         "CREATE TABLE [Cli Ente] (id int IDENTITY(1,1) NOT NULL PRIMARY KEY, nome nvarchar(40) NOT NULL, "
         "preco decimal(12,2), total AS (preco * 2), obs varchar(max), bin varbinary(16))\r\n"
         "CREATE TABLE ped (id int NOT NULL PRIMARY KEY, cli int CONSTRAINT fk_ped_cli REFERENCES [Cli Ente] (id))\r\n"
         "ALTER TABLE ped NOCHECK CONSTRAINT fk_ped_cli");
    Query q(c_, "QueryCatalogo");
    select(q, "select T.NAME from SYS.TABLES t order by t.name");
    EXPECT_EQ(rows(q), "Cli Ente\nped");
    select(q, "SELECT TABLE_NAME FROM Information_Schema.Tables WHERE TABLE_TYPE = 'BASE TABLE' ORDER BY 1");
    EXPECT_EQ(rows(q), "Cli Ente\nped");
    select(q,
           "SELECT c.name, c.is_computed, c.is_identity, c.is_nullable, c.max_length, c.precision, c.scale, "
           "TYPE_NAME(c.user_type_id), ty.name FROM Sys.Columns c JOIN sys.types ty ON ty.user_type_id = "
           "c.user_type_id WHERE c.object_id = OBJECT_ID('dbo.[Cli Ente]') ORDER BY c.column_id");
    // sys.columns gives max_length in bytes: nvarchar(40) shows 80, and varchar(max) shows -1. The
    // computed column multiplies decimal(12,2) by an int, taken as decimal(10,0), so its precision
    // is 12 + 10 + 1 = 23 and its scale 2.
    EXPECT_EQ(rows(q),
              "id|False|True|False|4|10|0|int|int\n"
              "nome|False|False|False|80|0|0|nvarchar|nvarchar\n"
              "preco|False|False|True|9|12|2|decimal|decimal\n"
              "total|True|False|True|13|23|2|numeric|numeric\n"
              "obs|False|False|True|-1|0|0|varchar|varchar\n"
              "bin|False|False|True|16|0|0|varbinary|varbinary");
    select(q,
           "SELECT COLUMN_NAME, DATA_TYPE, CHARACTER_MAXIMUM_LENGTH, NUMERIC_PRECISION, NUMERIC_SCALE, IS_NULLABLE "
           "FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_NAME = 'Cli Ente' ORDER BY ORDINAL_POSITION");
    // Here the length is in characters, so nome shows 40 where sys.columns showed 80. Nullability
    // comes as the text YES or NO, not as a bit.
    EXPECT_EQ(rows(q),
              "id|int|<null>|10|0|NO\n"
              "nome|nvarchar|40|<null>|<null>|NO\n"
              "preco|decimal|<null>|12|2|YES\n"
              "total|numeric|<null>|23|2|YES\n"
              "obs|varchar|-1|<null>|<null>|YES\n"
              "bin|varbinary|16|<null>|<null>|YES");
    select(q,
           "SELECT fk.name, OBJECT_NAME(fk.parent_object_id), OBJECT_NAME(fk.referenced_object_id), fk.is_disabled "
           "FROM sys.foreign_keys fk");
    EXPECT_EQ(rows(q), "fk_ped_cli|ped|Cli Ente|True");
    // LEN gives 2, 3 and 5 for these names, so only 'abcde' passes the test below; counting the
    // blank of 'abc ' would make it two.
    exec(c_, "INSERT INTO [Cli Ente] (nome) VALUES (N'ab'), (N'abc '), (N'abcde')");
    // LEN leaves trailing blanks out.
    EXPECT_EQ(scalar(c_, "SELECT COUNT(*) FROM [Cli Ente] WHERE LEN([nome]) > 3"), "1");
}

TEST_F(MssqlSession, identityInsertHoldsForTheSessionThatSetIt) {
    exec(c_, "CREATE TABLE ident (id int IDENTITY(1,1) NOT NULL PRIMARY KEY, nome varchar(10))");
    exec(c_, "SET IDENTITY_INSERT [ident] ON");
    exec(c_, "INSERT INTO [ident] ([id], [nome]) VALUES (40, 'quarenta')");

    // A second session on the same database, opened while the option is still on in c_, so the
    // refusal below can only come from the option's scope.
    Connection other("BDOutra", FormatSettings{});
    db_.open(other);
    const DatabaseError e = errorOf([&] { exec(other, "INSERT INTO [ident] ([id], [nome]) VALUES (41, 'x')"); });
    EXPECT_EQ(e.nativeCode(), 544) << e.what();
    EXPECT_NE(std::string(e.what()).find("Cannot insert explicit value for identity column in table 'ident' when "
                                         "IDENTITY_INSERT is set to OFF."),
              std::string::npos)
        << e.what();

    // While the option is on, SQL Server demands an explicit id, so it must go off before the
    // insert that leaves the numbering to the server.
    exec(c_, "SET IDENTITY_INSERT [ident] OFF");
    exec(c_, "INSERT INTO [ident] ([nome]) VALUES ('seguinte')");
    // The next number follows the largest one given.
    EXPECT_EQ(scalar(c_, "SELECT MAX(id) FROM ident"), "41");
    const DatabaseError off = errorOf([&] { exec(c_, "INSERT INTO [ident] ([id], [nome]) VALUES (50, 'x')"); });
    EXPECT_EQ(off.nativeCode(), 544) << off.what();
}

TEST_F(MssqlSession, setOptionsLastForTheSessionOrTheProcedure) {
    exec(c_, "CREATE TABLE ident (id int IDENTITY(1,1) NOT NULL PRIMARY KEY, nome varchar(10))");
    // A prepared statement runs as a procedure: its SET ends with it.
    Query q(c_, "QueryPrep");
    // Both lines go to the server as one statement text. The SELECT is there to give Open a result
    // set, since a SET alone returns none.
    q.SQL().Add("SET IDENTITY_INSERT [ident] ON");
    q.SQL().Add("SELECT 1 AS um");
    q.Open();
    q.Close();
    // Same connection as the SET above, yet refused with 544. The refusal also leaves id 7 free
    // for the insert that must succeed below.
    const DatabaseError e = errorOf([&] { exec(c_, "INSERT INTO [ident] ([id], [nome]) VALUES (7, 'x')"); });
    EXPECT_EQ(e.nativeCode(), 544) << e.what();
    // A plain batch's SET lasts.
    exec(c_, "SET IDENTITY_INSERT [ident] ON");
    exec(c_, "INSERT INTO [ident] ([id], [nome]) VALUES (7, 'x')");
    exec(c_, "SET IDENTITY_INSERT [ident] OFF");
}

TEST_F(MssqlSession, textSizeCutsLongValuesWhenTheClientSetsIt) {
    // REPLICATE cuts its result at 8000 bytes unless its input is a (max) type, hence the casts:
    // without them the 9000 characters would never be stored.
    exec(
        c_,
        "CREATE TABLE txt (id int NOT NULL PRIMARY KEY, t text, nt ntext, nm nvarchar(max))\r\n"
        "INSERT INTO txt VALUES (1, REPLICATE(CAST('a' AS varchar(max)), 9000), REPLICATE(CAST(N'é' AS nvarchar(max)), "
        "9000), REPLICATE(CAST(N'x' AS nvarchar(max)), 9000))");
    // DATALENGTH is worked out on the server, so it proves what is stored, apart from what the
    // client is sent.
    EXPECT_EQ(scalar(c_, "SELECT DATALENGTH(t) FROM txt"), "9000");
    Query q(c_, "QueryOrigem");
    select(q, "SELECT * FROM txt");
    EXPECT_EQ(q.FieldByName("t").AsString().size(), 9000u);
    // The limit counts bytes as SQL Server stores them: 100 bytes are 100 characters of text, but
    // only 50 of ntext or nvarchar(max), at two bytes each.
    exec(c_, "SET TEXTSIZE 100");
    select(q, "SELECT * FROM txt");
    EXPECT_EQ(q.FieldByName("t").AsString(), std::string(100, 'a'));
    // é takes two bytes in UTF-8, so the string constructor that repeats a single char cannot
    // build this value.
    EXPECT_EQ(q.FieldByName("nt").AsString(), [] {
        std::string s;
        for (int i = 0; i < 50; ++i) s += "é";
        return s;
    }());
    EXPECT_EQ(q.FieldByName("nm").AsString(), std::string(50, 'x'));
}

}  // namespace
}  // namespace tabrino::da::mssqltest
