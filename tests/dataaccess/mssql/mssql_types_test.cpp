// SQL Server's column types as FreeTDS reports them, and the field each one
// becomes, read off "SELECT * FROM" described before it runs, as the table
// copy reads its source and target tables.

#include <gtest/gtest.h>

#include "dataaccess/field.h"
#include "dataaccess/fieldtype.h"
#include "mssql_support.h"

namespace tabrino::da::mssqltest {
namespace {

// One column of the test table: its name and T-SQL declaration, which are pasted into CREATE
// TABLE, and what the field read back from it must report.
struct TypeCase {
    const char* column;
    const char* declaration;
    FieldType type;
    // Characters for text and bytes for binary, so nvarchar(20) is 20 and not 40; 0 where the type
    // has no length or no limit.
    int size;
    // Filled in for decimals, money and int-sized fields; other types, bigint among them, expect
    // 0.
    int precision;
    int scale;
    // True for columns the server fills itself: the identity and the computed ones.
    bool readOnly;
};

// Whole decimals change type with their precision: decimal(9,0) tops out at 999,999,999 and fits a
// 32-bit integer, while decimal(10,0) can exceed 2,147,483,647 and stays BCD. The computed columns
// refer to c_int and c_dec, so those names must stay in the table. SQL Server works out the type
// of c_dec + 1 itself: 16 whole digits, 2 decimals and one digit for the carry make precision 19,
// scale 2.
const TypeCase kCases[] = {
    {"c_int", "int", FieldType::ftInteger, 0, 10, 0, false},
    {"c_smallint", "smallint", FieldType::ftSmallint, 0, 0, 0, false},
    {"c_tinyint", "tinyint", FieldType::ftSmallint, 0, 0, 0, false},
    {"c_bigint", "bigint", FieldType::ftLargeint, 0, 0, 0, false},
    {"c_bit", "bit NOT NULL DEFAULT 0", FieldType::ftBoolean, 0, 0, 0, false},
    {"c_dec", "decimal(18,2)", FieldType::ftBCD, 0, 18, 2, false},
    {"c_dec38", "numeric(38,10)", FieldType::ftBCD, 0, 38, 10, false},
    {"c_dec9", "decimal(9,0)", FieldType::ftInteger, 0, 9, 0, false},
    {"c_dec10", "decimal(10,0)", FieldType::ftBCD, 0, 10, 0, false},
    {"c_money", "money", FieldType::ftBCD, 0, 19, 4, false},
    {"c_smallmoney", "smallmoney", FieldType::ftBCD, 0, 10, 4, false},
    {"c_float", "float", FieldType::ftFloat, 0, 0, 0, false},
    {"c_real", "real", FieldType::ftFloat, 0, 0, 0, false},
    {"c_datetime", "datetime", FieldType::ftDateTime, 0, 0, 0, false},
    {"c_smalldatetime", "smalldatetime", FieldType::ftDateTime, 0, 0, 0, false},
    {"c_date", "date", FieldType::ftDate, 0, 0, 0, false},
    {"c_time", "time", FieldType::ftTime, 0, 0, 0, false},
    {"c_datetime2", "datetime2", FieldType::ftDateTime, 0, 0, 0, false},
    {"c_datetime2_3", "datetime2(3)", FieldType::ftDateTime, 0, 0, 0, false},
    {"c_char", "char(5)", FieldType::ftFixedChar, 5, 0, 0, false},
    {"c_varchar", "varchar(20)", FieldType::ftString, 20, 0, 0, false},
    {"c_varchar_pl", "varchar(20) COLLATE Polish_CI_AS", FieldType::ftString, 20, 0, 0, false},
    {"c_varchar_utf8", "varchar(20) COLLATE Latin1_General_100_CI_AS_SC_UTF8", FieldType::ftString, 20, 0, 0, false},
    {"c_nchar", "nchar(5)", FieldType::ftWideString, 5, 0, 0, false},
    {"c_nvarchar", "nvarchar(20)", FieldType::ftWideString, 20, 0, 0, false},
    // FreeTDS reports (max) types as their short kinds of size 0 ("no limit").
    {"c_varchar_max", "varchar(max)", FieldType::ftString, 0, 0, 0, false},
    {"c_nvarchar_max", "nvarchar(max)", FieldType::ftWideString, 0, 0, 0, false},
    {"c_text", "text", FieldType::ftMemo, 0, 0, 0, false},
    {"c_ntext", "ntext", FieldType::ftWideMemo, 0, 0, 0, false},
    {"c_binary", "binary(4)", FieldType::ftBytes, 4, 0, 0, false},
    {"c_varbinary", "varbinary(10)", FieldType::ftVarBytes, 10, 0, 0, false},
    {"c_varbinary_max", "varbinary(max)", FieldType::ftVarBytes, 0, 0, 0, false},
    {"c_image", "image", FieldType::ftBlob, 0, 0, 0, false},
    {"c_guid", "uniqueidentifier", FieldType::ftGuid, 0, 0, 0, false},
    // Numbered by the server: read-only unless IDENTITY_INSERT is on.
    {"c_identity", "int IDENTITY(1,1) NOT NULL", FieldType::ftAutoInc, 0, 0, 0, true},
    {"c_variant", "sql_variant", FieldType::ftVariant, 0, 0, 0, false},
    {"c_computed", "AS (c_int * 2)", FieldType::ftInteger, 0, 10, 0, true},
    {"c_computed_dec", "AS (c_dec + 1)", FieldType::ftBCD, 0, 19, 2, true},
};

// One table holds a column for each case. It is opened empty first, to check the description
// alone, then again with one row that sets nothing but id, to check nulls.
TEST(MssqlTypes, eachColumnTypeBecomesItsField) {
    TestDatabase db;
    Connection c("BDOrigem", FormatSettings{});
    db.open(c);
    std::string columns = "id int NOT NULL PRIMARY KEY";
    // The same join serves both kinds of column, because a computed one has its AS clause where
    // the type would stand: ", c_int int" and ", c_computed AS (c_int * 2)".
    for (const TypeCase& t : kCases) columns += std::string(", ") + t.column + " " + t.declaration;
    exec(c, "CREATE TABLE tipos (" + columns + ")");

    Query q(c, "QueryOrigem");
    select(q, "SELECT * FROM tipos");
    // The extra one is id, which is not in kCases.
    EXPECT_EQ(q.FieldCount(), static_cast<int>(std::size(kCases)) + 1);
    for (const TypeCase& t : kCases) {
        SCOPED_TRACE(std::string(t.column) + " " + t.declaration);
        const Field* f = q.FindField(t.column);
        // Stops the test here, since the checks below dereference f.
        ASSERT_NE(f, nullptr);
        // Compared by name, so that a failure shows the type names and not enum numbers.
        EXPECT_EQ(fieldTypeName(f->DataType()), fieldTypeName(t.type));
        EXPECT_EQ(f->Size(), t.size);
        EXPECT_EQ(f->Info().precision, t.precision);
        EXPECT_EQ(f->Info().scale, t.scale);
        EXPECT_EQ(f->ReadOnly(), t.readOnly);
    }
    // c_int is declared without NOT NULL and so accepts nulls, while c_bit and id both rule them
    // out.
    EXPECT_TRUE(q.FieldByName("c_int").Info().nullable);
    EXPECT_FALSE(q.FieldByName("c_bit").Info().nullable);
    EXPECT_FALSE(q.FieldByName("id").Info().nullable);
    // Described before it ran: an empty table reads as one at its end.
    EXPECT_TRUE(q.Eof());
    EXPECT_EQ(q.RecordCount(), 0);

    // A null of every type, as each type's own encoding of it.
    exec(c, "INSERT INTO tipos (id) VALUES (1)");
    select(q, "SELECT * FROM tipos");
    ASSERT_FALSE(q.Eof());
    for (const TypeCase& t : kCases) {
        SCOPED_TRACE(t.column);
        // Two columns hold a value although the insert names only id: c_bit takes its default 0
        // and c_identity is numbered by the server. They are the only cases of their field types,
        // so the type is enough to tell them apart. The computed columns are null because
        // arithmetic on a null gives null.
        EXPECT_EQ(q.FieldByName(t.column).IsNull(), t.type != FieldType::ftBoolean && t.type != FieldType::ftAutoInc);
    }
    EXPECT_TRUE(q.FieldByName("c_identity").Identity());
    EXPECT_FALSE(q.FieldByName("c_int").Identity());
}

// SQL Server refuses an INSERT that names a computed column, so Post can only succeed if total is
// left out of the statement.
TEST(MssqlTypes, aReadOnlyColumnIsLeftOutOfTheInsert) {
    TestDatabase db;
    Connection c("BDDestino", FormatSettings{});
    db.open(c);
    exec(c, "CREATE TABLE calc (qtd int NOT NULL, preco decimal(10,2) NOT NULL, total AS (qtd * preco))");
    Query q(c, "QueryDestino");
    select(q, "SELECT * FROM calc");
    ASSERT_TRUE(q.FieldByName("total").ReadOnly());
    q.Append();
    q.FieldByName("qtd").SetAsString("3");
    q.FieldByName("preco").SetAsString("2.5");
    q.Post();
    // Selected again so that total comes from the server, which works it out from the stored row.
    select(q, "SELECT * FROM calc");
    // 3 * 2.5 is 7.5. The columns have scale 2, yet the text carries no trailing zeros: neither
    // 2.50 nor 7.50.
    EXPECT_EQ(rows(q), "3|2.5|7.5");
    // The raw decimal already has its zeros trimmed, so this is not something AsString does on the
    // way out.
    EXPECT_EQ(std::get<Decimal>(q.FieldByName("total").raw()).digits, "7.5");
}

}  // namespace
}  // namespace tabrino::da::mssqltest
