// Values both ways through FreeTDS: written by fixtures (T-SQL literals) and
// read by the data layer, and written through fields (parameterised
// INSERTs) and read back, with nothing lost on the way.

#include <gtest/gtest.h>

#include <cmath>

#include "../printvalue.h"
#include "dataaccess/errors.h"
#include "dataaccess/field.h"
#include "mssql_support.h"

namespace tabrino::da::mssqltest {
namespace {

class MssqlValues : public ::testing::Test {
protected:
    void SetUp() override { db_.open(c_); }

    // Appends one record through the fields, as the table copy does.
    template <typename Fill>
    void append(const std::string& table, Fill fill) {
        Query q(c_, "QueryDestino");
        select(q, "SELECT * FROM " + table);
        q.Append();
        fill(q);
        q.Post();
    }

    TestDatabase db_;
    Connection c_{"BDDestino", FormatSettings{}};
};

constexpr double kMs = 1.0 / 86'400'000.0;

TEST_F(MssqlValues, decimalsAndMoneyStayExactBothWays) {
    exec(c_,
         "CREATE TABLE dec (id int NOT NULL PRIMARY KEY, d38 numeric(38,10), d18 decimal(18,4), m money, "
         "sm smallmoney)\r\n"
         "INSERT INTO dec VALUES (1, 1234567890123456789012345678.1234567891, 12345678901234.5678, "
         "922337203685477.5807, 214748.3647)\r\n"
         "INSERT INTO dec VALUES (2, -0.0000000001, -0.0001, -922337203685477.5808, -214748.3648)\r\n"
         "INSERT INTO dec VALUES (3, 0, 0, 0.01, 0)");
    Query q(c_, "QueryOrigem");
    select(q, "SELECT * FROM dec");
    // The raw values are the server's digits, all of them.
    const char* expected[][4] = {
        {"1234567890123456789012345678.1234567891", "12345678901234.5678", "922337203685477.5807", "214748.3647"},
        {"-0.0000000001", "-0.0001", "-922337203685477.5808", "-214748.3648"},
        {"0", "0", "0.01", "0"},
    };
    for (const auto& row : expected) {
        ASSERT_FALSE(q.Eof());
        for (int i = 0; i < 4; ++i) EXPECT_EQ(std::get<Decimal>(q.Fields(i + 1).raw()).digits, row[i]) << i;
        q.Next();
    }
    EXPECT_TRUE(q.Eof());
    // A decimal held as ten-thousandths: the largest money reads whole,
    // one beyond that range is not a database error.
    select(q, "SELECT * FROM dec");
    EXPECT_EQ(q.FieldByName("m").AsString(), "922337203685477.5807");
    EXPECT_THROW(q.FieldByName("d38").AsString(), BcdOverflowError);

    // Written through the fields and read back unchanged.
    append("dec", [](Query& w) {
        w.FieldByName("id").SetAsString("4");
        w.FieldByName("d38").SetValue(Decimal{"-922337203685477.5808"});
        w.FieldByName("d18").SetAsString("99999999999999.9999");
        w.FieldByName("m").SetAsString("-922337203685477.5808");
        w.FieldByName("sm").SetValue(Decimal{"0.0001"});
    });
    select(q, "SELECT * FROM dec WHERE id = 4");
    EXPECT_EQ(rows(q), "4|-922337203685477.5808|99999999999999.9999|-922337203685477.5808|0.0001");
}

TEST_F(MssqlValues, datesAtAndAroundTheDayCountEpoch) {
    exec(c_, "CREATE TABLE datas (id int NOT NULL PRIMARY KEY, dt datetime, d date, dt2 datetime2, sdt smalldatetime)");
    const struct {
        int id;
        double days;
    } cases[] = {
        {1, 0.0},                             // 1899-12-30 00:00
        {2, 1.75},                            // 1899-12-31 18:00
        {3, -1.25},                           // 1899-12-29 06:00: before the epoch the time counts away
        {4, -2.0},                            // 1899-12-28
        {5, 1.0 + 123 * kMs},                 // 1899-12-31 00:00:00.123
        {6, 45351.5},                         // 2024-02-29 12:00
        {7, -53688.0},                        // 1753-01-01, datetime's first day
        {8, 2958465.0 + (86'399'997) * kMs},  // 9999-12-31 23:59:59.997, datetime's last
    };
    for (const auto& t : cases) {
        append("datas", [&](Query& w) {
            w.FieldByName("id").SetAsString(std::to_string(t.id));
            w.FieldByName("dt").SetAsDateTime(t.days);
            w.FieldByName("d").SetAsDateTime(t.days);
            w.FieldByName("dt2").SetAsDateTime(t.days);
            if (t.days >= 2 && t.days < 65000) w.FieldByName("sdt").SetAsDateTime(std::round(t.days * 1440) / 1440);
        });
    }
    Query q(c_, "QueryOrigem");
    select(q, "SELECT * FROM datas");
    for (const auto& t : cases) {
        SCOPED_TRACE(t.id);
        ASSERT_FALSE(q.Eof());
        EXPECT_NEAR(q.FieldByName("dt").AsDateTime(), t.days, 1e-9);
        EXPECT_NEAR(q.FieldByName("dt2").AsDateTime(), t.days, 1e-9);
        // A date keeps the day the count's whole part names.
        EXPECT_NEAR(q.FieldByName("d").AsDateTime(), std::trunc(t.days), 1e-9);
        if (t.days >= 2 && t.days < 65000) {
            EXPECT_NEAR(q.FieldByName("sdt").AsDateTime(), std::round(t.days * 1440) / 1440, 1e-9);
        }
        q.Next();
    }

    // Fixture literals read as the same day counts.
    exec(c_,
         "INSERT INTO datas (id, dt, d, dt2) VALUES (10, '1899-12-30T00:00:00', '1899-12-30', "
         "'1899-12-29 18:00:00')\r\n"
         "INSERT INTO datas (id, dt, d, dt2) VALUES (11, '17530101', '0001-01-01', '9999-12-31 23:59:59.999')");
    select(q, "SELECT dt, d, dt2 FROM datas WHERE id >= 10 ORDER BY id");
    EXPECT_DOUBLE_EQ(q.Fields(0).AsDateTime(), 0.0);
    EXPECT_DOUBLE_EQ(q.Fields(1).AsDateTime(), 0.0);
    EXPECT_NEAR(q.Fields(2).AsDateTime(), -1.75, 1e-9);
    q.Next();
    EXPECT_DOUBLE_EQ(q.Fields(0).AsDateTime(), -53688.0);
    EXPECT_DOUBLE_EQ(q.Fields(1).AsDateTime(), -693593.0);
    EXPECT_NEAR(q.Fields(2).AsDateTime(), 2958465.0 + 86'399'999 * kMs, 0.01 * kMs);
}

TEST_F(MssqlValues, datetimeRoundsToItsThreeHundredthsOfASecond) {
    exec(c_, "CREATE TABLE agora (id int NOT NULL PRIMARY KEY, dt datetime, dt2 datetime2(7))");
    const struct {
        int ms;
        int stored;  // milliseconds the datetime column keeps
    } cases[] = {
        {0, 0}, {1, 0},  {2, 3},     {3, 3},     {4, 3},     {5, 7},     {6, 7},     {7, 7},
        {8, 7}, {9, 10}, {990, 990}, {991, 990}, {994, 993}, {995, 997}, {998, 997}, {999, 1000},
    };
    const double base = 45000.0 + 10.0 / 24.0;  // 2023-03-15 10:00:00
    for (const auto& t : cases) {
        append("agora", [&](Query& w) {
            w.FieldByName("id").SetAsString(std::to_string(t.ms));
            w.FieldByName("dt").SetAsDateTime(base + t.ms * kMs);
            w.FieldByName("dt2").SetAsDateTime(base + t.ms * kMs);
        });
    }
    Query q(c_, "QueryOrigem");
    select(q, "SELECT * FROM agora ORDER BY id");
    for (const auto& t : cases) {
        SCOPED_TRACE(t.ms);
        ASSERT_FALSE(q.Eof());
        EXPECT_NEAR(q.FieldByName("dt").AsDateTime(), base + t.stored * kMs, 0.1 * kMs);
        EXPECT_NEAR(q.FieldByName("dt2").AsDateTime(), base + t.ms * kMs, 0.1 * kMs);
        q.Next();
    }
}

TEST_F(MssqlValues, datetime2FractionsReadToTheMillisecond) {
    exec(c_,
         "CREATE TABLE frac (id int NOT NULL PRIMARY KEY, dt2 datetime2(7), dt23 datetime2(3), t time(7))\r\n"
         "INSERT INTO frac VALUES (1, '2020-05-06 07:08:09.1234567', '2020-05-06 07:08:09.123', "
         "'07:08:09.1234567')\r\n"
         "INSERT INTO frac VALUES (2, '2020-05-06 07:08:09.9996', '2020-05-06 07:08:09.9996', '23:59:59.9999999')");
    Query q(c_, "QueryOrigem");
    select(q, "SELECT * FROM frac");
    const double day = 43957.0;  // 2020-05-06
    const double at = day + (7 * 3600 + 8 * 60 + 9) / 86400.0;
    EXPECT_NEAR(q.FieldByName("dt2").AsDateTime(), at + 123 * kMs, 0.01 * kMs);
    EXPECT_NEAR(q.FieldByName("dt23").AsDateTime(), at + 123 * kMs, 0.01 * kMs);
    // Time of day only, to the second (ODBC's time structure has no fraction).
    EXPECT_NEAR(q.FieldByName("t").AsDateTime(), (7 * 3600 + 8 * 60 + 9) / 86400.0, 0.01 * kMs);
    q.Next();
    // datetime2(3) rounds 9.9996 up to 10.000 on the server; 9.9996 in datetime2(7) rounds to the
    // millisecond when read.
    EXPECT_NEAR(q.FieldByName("dt2").AsDateTime(), at + 1000 * kMs, 0.01 * kMs);
    EXPECT_NEAR(q.FieldByName("dt23").AsDateTime(), at + 1000 * kMs, 0.01 * kMs);
}

TEST_F(MssqlValues, nationalTextKeepsEveryCharacterBothWays) {
    exec(c_,
         "CREATE TABLE nac (id int NOT NULL PRIMARY KEY, nv nvarchar(40), nc nchar(6), nt ntext, nm nvarchar(max), "
         "curto nvarchar(4))\r\n"
         "INSERT INTO nac VALUES (1, N'Ação € 😀 Zażółć', N'€ç', N'ñandú 😀', N'ĳ ŉ 𝄞', N'😀😀')");
    const std::string texts[] = {"Ação € 😀 Zażółć", "€ç    ", "ñandú 😀", "ĳ ŉ 𝄞", "😀😀"};
    append("nac", [&](Query& w) {
        w.FieldByName("id").SetAsString("2");
        w.FieldByName("nv").SetAsString(texts[0]);
        w.FieldByName("nc").SetAsString("€ç");
        w.FieldByName("nt").SetValue(texts[2]);
        w.FieldByName("nm").SetValue(texts[3]);
        // Two characters outside the BMP fill an nvarchar(4): UTF-16 counts four.
        w.FieldByName("curto").SetAsString(texts[4]);
    });
    Query q(c_, "QueryOrigem");
    select(q, "SELECT nv, nc, nt, nm, curto FROM nac ORDER BY id");
    for (int row = 1; row <= 2; ++row) {
        SCOPED_TRACE(row);
        ASSERT_FALSE(q.Eof());
        for (int i = 0; i < 5; ++i) EXPECT_EQ(q.Fields(i).AsString(), texts[i]) << q.Fields(i).FieldName();
        q.Next();
    }
}

TEST_F(MssqlValues, singleByteTextIsReadInItsColumnsCodePage) {
    exec(c_,
         "CREATE TABLE cp (id int NOT NULL PRIMARY KEY, latin varchar(20), pl varchar(20) COLLATE Polish_CI_AS, "
         "u8 varchar(40) COLLATE Latin1_General_100_CI_AS_SC_UTF8, fixo char(8) COLLATE Polish_CI_AS, "
         "memo text COLLATE Polish_CI_AS)\r\n"
         "INSERT INTO cp VALUES (1, N'Ação €', N'Zażółć gęślą', N'Zażółć € 😀', N'łódź', N'jaźń')");
    Query q(c_, "QueryOrigem");
    select(q, "SELECT latin, pl, u8, fixo, memo FROM cp");
    EXPECT_EQ(rows(q), "Ação €|Zażółć gęślą|Zażółć € 😀|łódź    |jaźń");
    // Characters of the connection's own code page go in through a varchar
    // parameter too.
    append("cp", [](Query& w) {
        w.FieldByName("id").SetAsString("2");
        w.FieldByName("latin").SetAsString("Çà €");
        w.FieldByName("u8").SetAsString("plain");
    });
    select(q, "SELECT latin, u8 FROM cp WHERE id = 2");
    EXPECT_EQ(rows(q), "Çà €|plain");
}

// Text for a varchar column goes as national text: SQL Server puts it into
// the column's own code page. As single-byte text FreeTDS would convert it
// to the connection's (cp1252 here), which lacks these letters ("Error
// converting characters into server's character set").
TEST_F(MssqlValues, varcharInACp1250CollationTakesItsOwnLetters) {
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

// A character the column's code page lacks is the server's business (it
// stores "?"), not the driver's: FreeTDS, asked to convert it itself, gave
// up half-way through the request and left the connection answering
// "Invalid cursor state" (24000) to everything after. Whatever becomes of
// that record, the next ones go in.
TEST_F(MssqlValues, aRecordTheDriverCannotEncodeLeavesTheConnectionUsable) {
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
    EXPECT_EQ(scalar(c_, "SELECT COUNT(*) FROM latin WHERE id > 1"), "2");
    EXPECT_EQ(scalar(c_, "SELECT nome FROM latin WHERE id = 3"), "Ação");

    // Bytes that are no UTF-8 would stop FreeTDS the same way: that record
    // is refused before it reaches the driver, the next one goes in.
    w.Append();
    w.FieldByName("id").SetAsString("4");
    w.FieldByName("nome").SetAsString("ab\xff\xfe");
    const DatabaseError e = errorOf([&] { w.Post(); });
    EXPECT_NE(std::string(e.what()).find("not valid UTF-8"), std::string::npos) << e.what();
    EXPECT_FALSE(e.connectionLost());
    w.Cancel();
    w.Append();
    w.FieldByName("id").SetAsString("5");
    w.FieldByName("nome").SetAsString("depois");
    w.Post();
    w.Close();
    EXPECT_EQ(scalar(c_, "SELECT nome FROM latin WHERE id = 5"), "depois");
}

// Long values: written into the long types through the fields, copied by
// the server into the (max) types, and read back from both. (Writing the
// (max) types through the fields: maxColumnsTakeLongValuesUncut.)
TEST_F(MssqlValues, longValuesGoBothWaysUncut) {
    exec(c_,
         "CREATE TABLE longos (id int NOT NULL PRIMARY KEY, t text, nt ntext, img image, b8000 varbinary(8000), "
         "nm nvarchar(max), vm varchar(max), bm varbinary(max))");
    std::string national;
    while (national.size() < 30000) national += "Ação € 😀 ";
    std::string single;
    for (int i = 0; single.size() < 9001; ++i) single += static_cast<char>('a' + i % 26);
    single += "é";
    std::string bytes;
    for (int i = 0; i < 20000; ++i) bytes += static_cast<char>(i * 7 % 256);
    append("longos", [&](Query& w) {
        w.FieldByName("id").SetAsString("1");
        w.FieldByName("t").SetValue(single);
        w.FieldByName("nt").SetValue(national);
        w.FieldByName("img").SetValue(Bytes{bytes});
        w.FieldByName("b8000").SetValue(Bytes{bytes.substr(0, 8000)});
    });
    exec(c_, "INSERT INTO longos (id, nm, vm, bm) SELECT 2, nt, t, img FROM longos WHERE id = 1");
    // The server holds every UTF-16 unit of it.
    std::size_t units = 0;
    for (unsigned char ch : national)
        if ((ch & 0xC0) != 0x80) units += ch >= 0xF0 ? 2 : 1;
    EXPECT_EQ(scalar(c_, "SELECT DATALENGTH(nm) FROM longos WHERE id = 2"), std::to_string(2 * units));

    Query q(c_, "QueryOrigem");
    select(q, "SELECT * FROM longos ORDER BY id");
    ASSERT_FALSE(q.Eof());
    EXPECT_TRUE(sameBytes(q.FieldByName("t").AsString(), single));
    EXPECT_TRUE(sameBytes(q.FieldByName("nt").AsString(), national));
    EXPECT_TRUE(sameBytes(std::get<Bytes>(q.FieldByName("img").GetValue()).data, bytes));
    EXPECT_TRUE(sameBytes(std::get<Bytes>(q.FieldByName("b8000").GetValue()).data, bytes.substr(0, 8000)));
    q.Next();
    ASSERT_FALSE(q.Eof());
    EXPECT_TRUE(sameBytes(q.FieldByName("nm").AsString(), national));
    EXPECT_TRUE(sameBytes(q.FieldByName("vm").AsString(), single));
    EXPECT_TRUE(sameBytes(std::get<Bytes>(q.FieldByName("bm").GetValue()).data, bytes));
}

// FreeTDS reports varchar(max), nvarchar(max) and varbinary(max) as the
// short kinds of size 0; bound as those, a value goes as varchar(8000),
// nvarchar(4000) or varbinary(8000), cut without a word. Longer values go
// as the long SQL types, which FreeTDS sends as (max). Read back whole.
TEST_F(MssqlValues, maxColumnsTakeLongValuesUncut) {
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

    // At the limits and one past them, with characters beyond ASCII and the BMP.
    std::string accents;
    for (int i = 0; i < 4000; ++i) accents += "é";
    std::string pairs;
    for (int i = 0; i < 2001; ++i) pairs += "😀";  // 4002 UTF-16 units
    const struct {
        int id;
        std::string nm, vm, bm;
    } cases[] = {
        {2, accents, std::string(8000, 'v'), std::string(8000, '\0')},
        {3, accents + "ç", std::string(8001, 'v'), std::string(8001, '\xff')},
        {4, pairs, accents + accents, bytes + bytes},
    };
    for (const auto& c : cases) {
        w.Append();
        w.FieldByName("id").SetAsString(std::to_string(c.id));
        w.FieldByName("nm").SetAsString(c.nm);
        w.FieldByName("vm").SetAsString(c.vm);
        w.FieldByName("bm").SetValue(Bytes{c.bm});
        w.Post();
    }
    Query q(c_, "QueryOrigem");
    select(q, "SELECT * FROM mx WHERE id > 1 ORDER BY id");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_FALSE(q.Eof());
        EXPECT_TRUE(sameBytes(q.FieldByName("nm").AsString(), c.nm));
        EXPECT_TRUE(sameBytes(q.FieldByName("vm").AsString(), c.vm));
        EXPECT_TRUE(sameBytes(std::get<Bytes>(q.FieldByName("bm").GetValue()).data, c.bm));
        q.Next();
    }
}

// datetime2's last instant, 9999-12-31 23:59:59.9999999, read to the
// millisecond stays on the last day (rounded up it would be a day no
// calendar holds, and its copy would fail "Invalid date-time value").
TEST_F(MssqlValues, datetime2sLastInstantStaysOnTheLastDay) {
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
    EXPECT_EQ(scalar(c_, "SELECT CONVERT(varchar(30), dt2, 121) FROM fim WHERE id = 2"), "9999-12-31 23:59:59.9990000");
}

// Identity integers read as auto-increment fields, sql_variant columns as
// variant fields holding the text of their value; both written back raw.
TEST_F(MssqlValues, identityAndVariantValuesBothWays) {
    exec(c_,
         "CREATE TABLE ide (id int IDENTITY(5,5) NOT NULL PRIMARY KEY, v sql_variant)\r\n"
         "INSERT INTO ide (v) VALUES (42)\r\n"
         "INSERT INTO ide (v) VALUES (N'Ação €')\r\n"
         "INSERT INTO ide (v) VALUES (CAST(1.50 AS decimal(5,2)))\r\n"
         "INSERT INTO ide (v) VALUES (NULL)\r\n"
         "CREATE TABLE copia (id int NOT NULL PRIMARY KEY, v sql_variant)");
    Query q(c_, "QueryOrigem");
    select(q, "SELECT * FROM ide");
    Query w(c_, "QueryDestino");
    select(w, "SELECT * FROM copia");
    std::vector<Value> read;
    for (; !q.Eof(); q.Next()) {
        read.push_back(q.FieldByName("v").GetValue());
        EXPECT_EQ(q.FieldByName("id").DataType(), FieldType::ftAutoInc);
        w.Append();
        w.FieldByName("id").SetValue(q.FieldByName("id").GetValue());
        w.FieldByName("v").SetValue(q.FieldByName("v").GetValue());
        w.Post();
    }
    EXPECT_EQ(read, (std::vector<Value>{std::string("42"), std::string("Ação €"), std::string("1.50"), Null{}}));
    select(q, "SELECT * FROM copia ORDER BY id");
    EXPECT_EQ(rows(q), "5|42\n10|Ação €\n15|1.50\n20|<null>");
}

TEST_F(MssqlValues, otherTypesBothWays) {
    exec(c_,
         "CREATE TABLE outros (id int NOT NULL PRIMARY KEY, g uniqueidentifier, b bit, ti tinyint, si smallint, "
         "bi bigint, f float, r real, bin binary(4), vb varbinary(10), tm time(0))\r\n"
         "INSERT INTO outros VALUES (1, '6F9619FF-8B86-D011-B42D-00C04FC964FF', 1, 255, -32768, "
         "-9223372036854775808, 1.5E300, 0.25, 0x0102, 0x, '23:59:59')");
    append("outros", [](Query& w) {
        w.FieldByName("id").SetAsString("2");
        w.FieldByName("g").SetAsString("{0E984725-C51C-4BF4-9960-E1C80E27ABA0}");
        w.FieldByName("b").SetAsBoolean(false);
        w.FieldByName("ti").SetAsString("0");
        w.FieldByName("si").SetAsString("32767");
        w.FieldByName("bi").SetValue(std::int64_t{9223372036854775807});
        w.FieldByName("f").SetAsFloat(-2.5e-300);
        w.FieldByName("r").SetAsFloat(3.5);
        w.FieldByName("bin").SetValue(Bytes{std::string("\x01\x02", 2)});
        w.FieldByName("vb").SetValue(Bytes{std::string("\0\xff", 2)});
        w.FieldByName("tm").SetAsDateTime(0.5);
    });
    Query q(c_, "QueryOrigem");
    select(q, "SELECT * FROM outros ORDER BY id");
    EXPECT_EQ(q.FieldByName("g").AsString(), "{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
    EXPECT_TRUE(q.FieldByName("b").AsBoolean());
    EXPECT_EQ(q.FieldByName("ti").AsString(), "255");
    EXPECT_EQ(q.FieldByName("si").AsString(), "-32768");
    EXPECT_EQ(q.FieldByName("bi").AsString(), "-9223372036854775808");
    EXPECT_DOUBLE_EQ(q.FieldByName("f").AsFloat(), 1.5e300);
    EXPECT_DOUBLE_EQ(q.FieldByName("r").AsFloat(), 0.25);
    // binary(n) is padded with zeros to its size.
    EXPECT_EQ(q.FieldByName("bin").GetValue(), Value(Bytes{std::string("\x01\x02\0\0", 4)}));
    EXPECT_EQ(q.FieldByName("vb").GetValue(), Value(Bytes{}));
    EXPECT_NEAR(q.FieldByName("tm").AsDateTime(), 86399.0 / 86400.0, 1e-9);
    q.Next();
    EXPECT_EQ(q.FieldByName("g").AsString(), "{0E984725-C51C-4BF4-9960-E1C80E27ABA0}");
    EXPECT_FALSE(q.FieldByName("b").AsBoolean());
    EXPECT_EQ(q.FieldByName("ti").AsString(), "0");
    EXPECT_EQ(q.FieldByName("si").AsString(), "32767");
    EXPECT_EQ(q.FieldByName("bi").AsString(), "9223372036854775807");
    EXPECT_DOUBLE_EQ(q.FieldByName("f").AsFloat(), -2.5e-300);
    EXPECT_DOUBLE_EQ(q.FieldByName("r").AsFloat(), 3.5);
    EXPECT_EQ(q.FieldByName("bin").GetValue(), Value(Bytes{std::string("\x01\x02\0\0", 4)}));
    EXPECT_EQ(q.FieldByName("vb").GetValue(), Value(Bytes{std::string("\0\xff", 2)}));
    EXPECT_NEAR(q.FieldByName("tm").AsDateTime(), 0.5, 1e-9);
}

}  // namespace
}  // namespace tabrino::da::mssqltest
