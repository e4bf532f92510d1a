// Firebird column types -> field types, and values read and written through
// the backend, on a real database (embedded engine).

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "fb_support.h"

namespace tabrino::da::fbtest {
namespace {

// One column declaration and the description expected for it. The size counts characters or bytes
// and is 0 for other types; precision is the total number of digits, and scale is the number after
// the decimal point, given as a positive number.
struct TypeCase {
    const char* decl;
    FieldType type;
    int size;
    int precision;
    int scale;
};

TEST_F(FbFixture, ColumnTypesMapOntoFieldTypes) {
    // The NUMERIC and DECIMAL rows mark the borders of the mapping: with scale 0, up to 9 digits
    // give ftInteger and 10 or more give ftBCD, while a scale above 0 gives ftBCD even for
    // NUMERIC(4,1). NUMERIC(4,0) is ftInteger, not ftSmallint, and keeps its declared precision of
    // 4.
    const std::vector<TypeCase> cases = {
        {"VARCHAR(20) CHARACTER SET WIN1252", FieldType::ftString, 20, 0, 0},
        {"VARCHAR(20) CHARACTER SET UTF8", FieldType::ftString, 20, 0, 0},
        {"VARCHAR(7) CHARACTER SET NONE", FieldType::ftString, 7, 0, 0},
        {"CHAR(5) CHARACTER SET ISO8859_1", FieldType::ftFixedChar, 5, 0, 0},
        {"CHAR(5) CHARACTER SET UTF8", FieldType::ftFixedChar, 5, 0, 0},
        {"VARCHAR(8) CHARACTER SET OCTETS", FieldType::ftVarBytes, 8, 0, 0},
        {"CHAR(4) CHARACTER SET OCTETS", FieldType::ftBytes, 4, 0, 0},
        {"SMALLINT", FieldType::ftSmallint, 0, 5, 0},
        {"INTEGER", FieldType::ftInteger, 0, 10, 0},
        {"BIGINT", FieldType::ftLargeint, 0, 19, 0},
        {"NUMERIC(4,0)", FieldType::ftInteger, 0, 4, 0},
        {"NUMERIC(9,0)", FieldType::ftInteger, 0, 9, 0},
        {"DECIMAL(9,0)", FieldType::ftInteger, 0, 9, 0},
        {"NUMERIC(10,0)", FieldType::ftBCD, 0, 10, 0},
        {"NUMERIC(18,0)", FieldType::ftBCD, 0, 18, 0},
        {"NUMERIC(4,1)", FieldType::ftBCD, 0, 4, 1},
        {"NUMERIC(9,2)", FieldType::ftBCD, 0, 9, 2},
        {"DECIMAL(18,4)", FieldType::ftBCD, 0, 18, 4},
        {"NUMERIC(18,6)", FieldType::ftBCD, 0, 18, 6},
        {"FLOAT", FieldType::ftFloat, 0, 0, 0},
        {"DOUBLE PRECISION", FieldType::ftFloat, 0, 0, 0},
        {"DATE", FieldType::ftDate, 0, 0, 0},
        {"TIME", FieldType::ftTime, 0, 0, 0},
        {"TIMESTAMP", FieldType::ftDateTime, 0, 0, 0},
        {"BOOLEAN", FieldType::ftBoolean, 0, 0, 0},
        {"BLOB SUB_TYPE TEXT CHARACTER SET WIN1252", FieldType::ftMemo, 0, 0, 0},
        {"BLOB SUB_TYPE BINARY", FieldType::ftBlob, 0, 0, 0},
        {"BLOB SUB_TYPE -1", FieldType::ftBlob, 0, 0, 0},
    };
    std::string ddl = "CREATE TABLE TIPOS (";
    // Columns are named C0, C1 and so on in case order, so that cols[i] belongs to cases[i] in the
    // checks below.
    for (std::size_t i = 0; i < cases.size(); ++i) ddl += (i ? ", C" : "C") + std::to_string(i) + " " + cases[i].decl;
    db_.exec(ddl + ")");

    const auto cols = columnsOf("TIPOS");
    // A missing or extra column would shift every later comparison and could index past the end,
    // so the test stops here.
    ASSERT_EQ(cols.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].decl);
        EXPECT_EQ(cols[i].name, "C" + std::to_string(i));
        // Comparing the names instead of the enum values makes a failure readable.
        EXPECT_EQ(fieldTypeName(cols[i].type), fieldTypeName(cases[i].type));
        EXPECT_EQ(cols[i].size, cases[i].size);
        EXPECT_EQ(cols[i].precision, cases[i].precision);
        EXPECT_EQ(cols[i].scale, cases[i].scale);
        EXPECT_FALSE(cols[i].readOnly);
        EXPECT_TRUE(cols[i].nullable);
    }
}

TEST_F(FbFixture, ComputedColumnsAreReadOnlyAndArraysHaveNoField) {
    db_.exec(
        "CREATE TABLE ITENS (ID INTEGER NOT NULL, PRECO NUMERIC(9,2), QTD INTEGER, "
        "TOTAL COMPUTED BY (PRECO * QTD), MEDIDAS INTEGER[3], NOME VARCHAR(10))");
    // MEDIDAS is the fifth declared column but is skipped, so NOME moves up to index 4.
    const auto cols = columnsOf("ITENS");
    ASSERT_EQ(cols.size(), 5u) << "the array column gets no field";
    EXPECT_EQ(cols[3].name, "TOTAL");
    EXPECT_TRUE(cols[3].readOnly);
    EXPECT_EQ(cols[4].name, "NOME");
    EXPECT_FALSE(cols[0].nullable);
    for (std::size_t i : {0u, 1u, 2u, 4u}) EXPECT_FALSE(cols[i].readOnly) << cols[i].name;

    // The computed column is left out of the insert; its value comes from the row.
    auto ins = s().prepareInsert("ITENS", cols);
    // The row still has one value for each entry of cols, the read-only one included. The 999
    // given for TOTAL must have no effect: the stored result is 2.50 * 4 = 10.00.
    ins->insert({std::int64_t{1}, Decimal{"2.50"}, std::int64_t{4}, Decimal{"999"}, std::string("caneta")});
    const auto r = rows("SELECT * FROM ITENS");
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(r[0].size(), 5u);
    EXPECT_EQ(r[0][3], Value(Decimal{"10.00"}));
    EXPECT_EQ(r[0][4], Value(std::string("caneta")));

    // A value the statement computes cannot be inserted anywhere.
    const auto expr = s().prepare("SELECT ID, NOME || '!' AS GRITO FROM ITENS")->columns();
    // ID comes straight from the table and stays writable, while the concatenation has no column
    // behind it and must be marked read-only.
    ASSERT_EQ(expr.size(), 2u);
    EXPECT_FALSE(expr[0].readOnly);
    EXPECT_TRUE(expr[1].readOnly);
}

// ---- reading -------------------------------------------------------------

struct ReadCase {
    // Column type as written in the DDL, character set included.
    const char* decl;
    const char* literal;  // SQL, through a UTF8 connection
    // The kind of value counts as well as its content: an int64 and a Decimal holding the same
    // number are not equal.
    Value expected;
};

TEST_F(FbFixture, ReadsEveryTypeInItsCanonicalKind) {
    // Dates are days from 1899-12-30, with the time as the fraction. Before that day the whole
    // part is negative but the fraction still counts forward from midnight, so 06:00 on 1899-12-29
    // is -1.25 and not -0.75. Scaled numbers keep all their decimals: -1234.5 in NUMERIC(18,4)
    // reads as "-1234.5000". Byte strings starting with a zero need the explicit length, or they
    // would end at that zero.
    const std::vector<ReadCase> cases = {
        {"VARCHAR(20) CHARACTER SET WIN1252", "'Ação café'", std::string("Ação café")},
        {"VARCHAR(20) CHARACTER SET ISO8859_1", "'Über ñ'", std::string("Über ñ")},
        {"VARCHAR(20) CHARACTER SET UTF8", "'€ 😀 ü'", std::string("€ 😀 ü")},
        {"VARCHAR(20) CHARACTER SET WIN1251", "'Привет'", std::string("Привет")},
        {"VARCHAR(10) CHARACTER SET NONE", "CAST(x'636166E980' AS VARCHAR(10) CHARACTER SET NONE)",
         std::string("café€")},
        {"CHAR(5) CHARACTER SET WIN1252", "'ab'", std::string("ab   ")},
        {"CHAR(3) CHARACTER SET UTF8", "'é'", std::string("é  ")},
        {"VARCHAR(4) CHARACTER SET OCTETS", "x'00FF10'", Bytes{std::string("\0\xFF\x10", 3)}},
        {"SMALLINT", "-32768", std::int64_t{-32768}},
        {"INTEGER", "2147483647", std::int64_t{2147483647}},
        {"BIGINT", "-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"NUMERIC(4,0)", "-1234", std::int64_t{-1234}},
        {"NUMERIC(9,0)", "123456789", std::int64_t{123456789}},
        {"NUMERIC(18,4)", "-1234.5", Decimal{"-1234.5000"}},
        {"NUMERIC(18,0)", "999999999999999999", Decimal{"999999999999999999"}},
        {"NUMERIC(9,2)", "0.05", Decimal{"0.05"}},
        {"NUMERIC(4,1)", "-0.5", Decimal{"-0.5"}},
        {"NUMERIC(18,6)", "123456789012.345678", Decimal{"123456789012.345678"}},
        {"DOUBLE PRECISION", "0.1", 0.1},
        {"FLOAT", "1.5", 1.5},
        {"DATE", "'1899-12-30'", DateTime{0.0}},
        {"DATE", "'2024-02-29'", DateTime{45351.0}},
        {"DATE", "'1899-12-29'", DateTime{-1.0}},
        {"TIMESTAMP", "'2024-02-29 18:00:00'", DateTime{45351.75}},
        {"TIMESTAMP", "'1899-12-29 06:00:00'", DateTime{-1.25}},
        {"TIME", "'06:00:00'", DateTime{0.25}},
        {"BOOLEAN", "TRUE", true},
        {"BOOLEAN", "FALSE", false},
        {"BLOB SUB_TYPE TEXT CHARACTER SET WIN1252", "'Memo ação'", std::string("Memo ação")},
        {"BLOB SUB_TYPE TEXT CHARACTER SET UTF8", "'€😀'", std::string("€😀")},
        {"BLOB SUB_TYPE BINARY", "x'0001FF'", Bytes{std::string("\0\x01\xFF", 3)}},
    };
    // Three lists grow in step: the column definitions, the SQL literals and the column names,
    // with C0 standing for cases[0] in each.
    std::string ddl = "CREATE TABLE LEITURA (", values, names;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string c = "C" + std::to_string(i);
        ddl += (i ? ", " : "") + c + " " + cases[i].decl;
        names += (i ? ", " : "") + c;
        // The conversion to std::string is needed because two plain character pointers cannot be
        // added.
        values += (i ? ", " : "") + std::string(cases[i].literal);
    }
    db_.exec(ddl + ", N INTEGER)");
    // N comes last, so the case indexes stay equal to the column indexes, and it gives the rows a
    // fixed order: 1 holds the values, 2 the nulls.
    db_.exec("INSERT INTO LEITURA (" + names + ", N) VALUES (" + values + ", 1)");
    // None of the case columns has a default, so naming only N leaves all of them null.
    db_.exec("INSERT INTO LEITURA (N) VALUES (2)");

    const auto r = rows("SELECT * FROM LEITURA ORDER BY N");
    ASSERT_EQ(r.size(), 2u);
    // The extra column is N.
    ASSERT_EQ(r[0].size(), cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(std::string(cases[i].decl) + " = " + cases[i].literal);
        // Date values are floating point, so they are compared with a tolerance. 1e-9 of a day is
        // about 0.09 milliseconds, less than the 0.1 millisecond step of Firebird's times.
        if (auto* d = std::get_if<DateTime>(&cases[i].expected)) {
            // Checked first because std::get throws when the value is of another kind.
            ASSERT_TRUE(std::holds_alternative<DateTime>(r[0][i]));
            EXPECT_NEAR(std::get<DateTime>(r[0][i]).days, d->days, 1e-9);
        } else {
            EXPECT_EQ(r[0][i], cases[i].expected);
        }
        EXPECT_TRUE(isNull(r[1][i])) << "a null reads as Null";
    }
}

// ---- writing -------------------------------------------------------------

struct WriteCase {
    // Column type as written in the DDL; the text also decides below whether the server check
    // needs a cast.
    const char* decl;
    // The value handed to the insert; it may be longer or more precise than the column can hold.
    Value written;
    // What the backend must return afterwards, which differs from the written value wherever the
    // column pads, cuts or rounds it.
    Value readBack;
    // Null skips the server comparison, as for the binary and floating-point cases.
    const char* serverText;  // the stored value as the server shows it over UTF8
};

TEST_F(FbFixture, WritesEveryTypeFromItsCanonicalKind) {
    // Text too long for its column is cut by characters: "abcdéfgh" in VARCHAR(5) becomes "abcdé".
    // Surplus decimals round half away from zero: 12.34565 gives 12.3457 and -12.34565 gives
    // -12.3457, where rounding half to even would give 12.3456. An integer is accepted by a scaled
    // column, so 7 becomes 7.0000. A DATE drops the time, so 45351.75 is stored as 45351.
    const std::vector<WriteCase> cases = {
        {"VARCHAR(20) CHARACTER SET WIN1252", std::string("Ação café €"), std::string("Ação café €"), "Ação café €"},
        {"VARCHAR(20) CHARACTER SET ISO8859_1", std::string("Über ñ"), std::string("Über ñ"), "Über ñ"},
        {"VARCHAR(20) CHARACTER SET UTF8", std::string("€ 😀 ü"), std::string("€ 😀 ü"), "€ 😀 ü"},
        {"VARCHAR(20) CHARACTER SET WIN1251", std::string("Привет"), std::string("Привет"), "Привет"},
        {"VARCHAR(5) CHARACTER SET WIN1252", std::string("abcdéfgh"), std::string("abcdé"), "abcdé"},
        {"CHAR(5) CHARACTER SET WIN1252", std::string("ab"), std::string("ab   "), "ab   "},
        {"VARCHAR(4) CHARACTER SET OCTETS", Bytes{std::string("\0\xFF", 2)}, Bytes{std::string("\0\xFF", 2)}, nullptr},
        {"SMALLINT", std::int64_t{-5}, std::int64_t{-5}, "-5"},
        {"INTEGER", std::int64_t{2147483647}, std::int64_t{2147483647}, "2147483647"},
        {"BIGINT", std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max(),
         "9223372036854775807"},
        {"NUMERIC(9,0)", std::int64_t{42}, std::int64_t{42}, "42"},
        {"NUMERIC(18,4)", Decimal{"12.34565"}, Decimal{"12.3457"}, "12.3457"},
        {"NUMERIC(18,4)", Decimal{"-12.34565"}, Decimal{"-12.3457"}, "-12.3457"},
        {"NUMERIC(18,4)", Decimal{"0.00004"}, Decimal{"0.0000"}, "0.0000"},
        {"NUMERIC(18,4)", std::int64_t{7}, Decimal{"7.0000"}, "7.0000"},
        {"NUMERIC(9,2)", Decimal{"1234567.891"}, Decimal{"1234567.89"}, "1234567.89"},
        {"NUMERIC(18,6)", Decimal{"123456789012.345678"}, Decimal{"123456789012.345678"}, "123456789012.345678"},
        {"NUMERIC(18,0)", Decimal{"-999999999999999999"}, Decimal{"-999999999999999999"}, "-999999999999999999"},
        {"DOUBLE PRECISION", 0.1, 0.1, nullptr},
        {"FLOAT", 1.5, 1.5, nullptr},
        {"DATE", DateTime{45351.75}, DateTime{45351.0}, "2024-02-29"},
        {"TIMESTAMP", DateTime{45351.75}, DateTime{45351.75}, "29-FEB-2024 18:00:00.0000"},
        {"TIMESTAMP", DateTime{-1.25}, DateTime{-1.25}, "29-DEC-1899 6:00:00.0000"},
        {"TIME", DateTime{0.5}, DateTime{0.5}, "12:00:00.0000"},
        {"BOOLEAN", true, true, "TRUE"},
        {"BLOB SUB_TYPE TEXT CHARACTER SET WIN1252", std::string("memo ação"), std::string("memo ação"), "memo ação"},
        {"BLOB SUB_TYPE TEXT CHARACTER SET UTF8", std::string("€😀"), std::string("€😀"), "€😀"},
        {"BLOB SUB_TYPE BINARY", Bytes{std::string("\0\x01\xFF", 3)}, Bytes{std::string("\0\x01\xFF", 3)}, nullptr},
    };
    std::string ddl = "CREATE TABLE ESCRITA (";
    for (std::size_t i = 0; i < cases.size(); ++i) ddl += (i ? ", C" : "C") + std::to_string(i) + " " + cases[i].decl;
    db_.exec(ddl + ", N INTEGER)");

    const auto cols = columnsOf("ESCRITA");
    ASSERT_EQ(cols.size(), cases.size() + 1);
    // One prepared insert serves both rows, the full one and the null one.
    auto ins = s().prepareInsert("ESCRITA", cols);
    std::vector<Value> values, nulls;
    for (const auto& c : cases) values.push_back(c.written);
    values.push_back(std::int64_t{1});
    // A Null for each case column, followed by the row number 2 in N.
    nulls.assign(cases.size(), Null{});
    nulls.push_back(std::int64_t{2});
    ins->insert(values);
    // Written after the full row on purpose of the check below: no value of the first row may
    // remain in a column that is now null.
    ins->insert(nulls);

    const auto r = rows("SELECT * FROM ESCRITA ORDER BY N");
    ASSERT_EQ(r.size(), 2u);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].decl);
        const std::string col = "C" + std::to_string(i);
        // Dates use the same tolerance as in the reading test; the other kinds must match exactly.
        if (auto* d = std::get_if<DateTime>(&cases[i].readBack)) {
            ASSERT_TRUE(std::holds_alternative<DateTime>(r[0][i]));
            EXPECT_NEAR(std::get<DateTime>(r[0][i]).days, d->days, 1e-9);
        } else {
            EXPECT_EQ(r[0][i], cases[i].readBack);
        }
        // Compares with what the server itself shows, so that a wrong write cannot be hidden by an
        // equally wrong read.
        if (cases[i].serverText) {
            // Blob columns, recognised by a declaration that starts with "BLOB", are cast because
            // queryText reads its column as a varying string; the other types are converted by the
            // server as they are.
            const std::string expr =
                std::string(cases[i].decl).find("BLOB") == 0 ? "CAST(" + col + " AS VARCHAR(100))" : col;
            EXPECT_EQ(db_.queryText("SELECT " + expr + " FROM ESCRITA WHERE N = 1"), cases[i].serverText);
        }
        EXPECT_TRUE(isNull(r[1][i]));
        // Asks the server whether the column is really null, independently of how the backend
        // reads it.
        EXPECT_EQ(db_.queryInt("SELECT COUNT(*) FROM ESCRITA WHERE N = 2 AND " + col + " IS NULL"), 1);
    }
}

TEST_F(FbFixture, UnassignedColumnsGetTheDatabaseDefaults) {
    db_.exec(
        "CREATE TABLE PADRAO (ID INTEGER NOT NULL, NOME VARCHAR(10) DEFAULT 'sem nome', QTD INTEGER DEFAULT 7, "
        "OBS VARCHAR(5))");
    const auto all = columnsOf("PADRAO");
    // Only ID is passed to the insert. A default applies when a column is left out of the
    // statement; an explicit null would be stored as null instead. OBS has no default and so ends
    // up null.
    s().prepareInsert("PADRAO", {all[0]})->insert({std::int64_t{1}});
    const auto r = rows("SELECT * FROM PADRAO");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0][1], Value(std::string("sem nome")));
    EXPECT_EQ(r[0][2], Value(std::int64_t{7}));
    EXPECT_TRUE(isNull(r[0][3]));
}

TEST_F(FbFixture, NoColumnsInsertsARowOfDefaults) {
    db_.exec("CREATE TABLE SODEFAULT (NOME VARCHAR(10) DEFAULT 'x', QTD INTEGER DEFAULT 3)");
    // With no columns the row must be empty too, and the insert still has to create one row,
    // filled from the defaults.
    s().prepareInsert("SODEFAULT", {})->insert({});
    const auto r = rows("SELECT * FROM SODEFAULT");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0][0], Value(std::string("x")));
    EXPECT_EQ(r[0][1], Value(std::int64_t{3}));
}

// ---- refused rows --------------------------------------------------------

struct RefusedCase {
    // Shown in the trace to identify the case that failed.
    const char* name;
    std::vector<Value> row;  // ID, NOME, QTD, PRECO, PAI
    // Only a fragment is compared, since the full message also carries details such as constraint
    // and table names.
    const char* message;     // part of the error text
};

TEST_F(FbFixture, RefusedRowsAreReportedAndNotWritten) {
    db_.exec("CREATE TABLE PAI (ID INTEGER NOT NULL PRIMARY KEY)");
    db_.exec("INSERT INTO PAI VALUES (1)");
    db_.exec(
        "CREATE TABLE FILHO (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(10) CHARACTER SET WIN1252 NOT NULL, "
        "QTD SMALLINT CHECK (QTD >= 0), PRECO NUMERIC(18,2), PAI INTEGER REFERENCES PAI(ID))");
    const auto cols = columnsOf("FILHO");
    auto ins = s().prepareInsert("FILHO", cols);
    // This accepted row is the key that the duplicate case collides with, and the single row that
    // every later count expects.
    ins->insert({std::int64_t{1}, std::string("ok"), std::int64_t{1}, Decimal{"1.00"}, std::int64_t{1}});

    // Each row breaks one rule and is otherwise valid, so the message can come only from that
    // rule. Nulls in QTD and PAI are harmless, because a CHECK and a foreign key both let null
    // pass. 40000 is above the SMALLINT limit of 32767, and the 21-digit decimal does not fit the
    // 64-bit integer behind NUMERIC(18,2). IDs 2 to 7 are new, so only the first case meets the
    // primary key.
    const std::vector<RefusedCase> cases = {
        {"duplicate key",
         {std::int64_t{1}, std::string("b"), std::int64_t{1}, Null{}, Null{}},
         "PRIMARY or UNIQUE KEY"},
        {"not null", {std::int64_t{2}, Null{}, std::int64_t{1}, Null{}, Null{}}, "validation error"},
        {"check", {std::int64_t{3}, std::string("c"), std::int64_t{-1}, Null{}, Null{}}, "CHECK constraint"},
        {"foreign key", {std::int64_t{4}, std::string("d"), Null{}, Null{}, std::int64_t{99}}, "FOREIGN KEY"},
        {"smallint overflow", {std::int64_t{5}, std::string("e"), std::int64_t{40000}, Null{}, Null{}}, "overflow"},
        {"decimal overflow",
         {std::int64_t{6}, std::string("f"), Null{}, Decimal{"123456789012345678901"}, Null{}},
         "out of range"},
        {"character outside WIN1252",
         {std::int64_t{7}, std::string("Ā"), Null{}, Null{}, Null{}},
         "Cannot transliterate character between character sets"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same insert object is used for all cases, so each error also tests that the previous
        // one left it usable.
        const DatabaseError e = expectDatabaseError([&] { ins->insert(c.row); });
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        // Besides its text, each error must carry an SQLSTATE and a nonzero native code.
        EXPECT_FALSE(e.sqlstate().empty());
        EXPECT_NE(e.nativeCode(), 0);
        // Counted over the separate connection, which sees committed rows only; the one row is the
        // one accepted before the loop.
        EXPECT_EQ(db_.queryInt("SELECT COUNT(*) FROM FILHO"), 1) << "nothing of the refused row is written";
    }
    // The same prepared insert goes on with the next row.
    ins->insert({std::int64_t{8}, std::string("último"), std::int64_t{2}, Decimal{"2.5"}, std::int64_t{1}});
    // ID 8 follows seven refusals on the same insert, and the text is read by the server to show
    // that it was stored properly.
    EXPECT_EQ(db_.queryText("SELECT NOME FROM FILHO WHERE ID = 8"), "último");
}

// ---- transactions ----------------------------------------------------------

TEST_F(FbFixture, StatementsAndRowsTakeEffectAtOnce) {
    db_.exec("CREATE TABLE AGORA (ID INTEGER)");
    const auto cols = columnsOf("AGORA");
    auto target = s().prepare("SELECT * FROM AGORA\r\n");  // open on the table, as the table copy has it
    auto ins = s().prepareInsert("AGORA", cols);
    ins->insert({std::int64_t{1}});
    // The other attachment starts a read-committed transaction for each query, so it can see the
    // row only if the insert has already committed it.
    EXPECT_EQ(db_.queryInt("SELECT COUNT(*) FROM AGORA"), 1) << "seen by another attachment while the insert lives";
    ins->insert({std::int64_t{2}});
    // The session sees both rows of the insert, and the line break at the end of the SQL must not
    // disturb the count.
    EXPECT_EQ(s().count("SELECT * FROM AGORA\r\n"), 2);
    s().execute("DELETE FROM AGORA\r\n");
    // The delete must be committed by the time execute returns, or this attachment would still
    // count two rows.
    EXPECT_EQ(db_.queryInt("SELECT COUNT(*) FROM AGORA"), 0);
    // The insert prepared before the delete has to remain valid after it.
    ins->insert({std::int64_t{3}});
    EXPECT_EQ(db_.queryInt("SELECT COUNT(*) FROM AGORA"), 1);
}

TEST_F(FbFixture, CursorStreamsRowsAndCountsWithItsOwnQuery) {
    db_.exec("CREATE TABLE MUITOS (ID INTEGER, NOME VARCHAR(20))");
    // One block run by the server creates all 5000 rows in a single call and commit, with IDs from
    // 0 to 4999.
    db_.exec(
        "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 5000) DO BEGIN "
        "INSERT INTO MUITOS VALUES (:I, 'linha ' || :I); I = I + 1; END END");
    auto c = s().prepare("SELECT * FROM MUITOS ORDER BY ID\r\n");
    // A cursor that has not been executed gives -1, meaning that it knows no row count; the number
    // comes from count instead.
    EXPECT_EQ(c->reportedCount(), -1);
    // Runs while c is prepared but before it executes, so counting must not disturb the cursor.
    // The SQL is passed with its ORDER BY and final line break.
    EXPECT_EQ(s().count("SELECT * FROM MUITOS ORDER BY ID\r\n"), 5000);
    c->execute();
    std::vector<Value> row;
    std::int64_t n = 0;
    while (c->fetch(row)) {
        // IDs start at 0 and are sorted, so each must equal the number of rows read so far; this
        // catches lost, repeated and reordered rows. ASSERT stops at the first mismatch instead of
        // reporting thousands.
        ASSERT_EQ(row[0], Value(n));
        ++n;
    }
    EXPECT_EQ(n, 5000);
    // One more fetch after the end must return false again, neither raising an error nor starting
    // over.
    EXPECT_FALSE(c->fetch(row)) << "stays at the end";
}

}  // namespace
}  // namespace tabrino::da::fbtest
