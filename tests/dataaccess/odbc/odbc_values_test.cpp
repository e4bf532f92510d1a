// Conversions between ODBC's C structures and the data layer's values, and
// the mapping of reported column types onto field types.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dataaccess/errors.h"
#include "dataaccess/odbc/values.h"

namespace tabrino::da::odbc {
namespace {

// A calendar moment and the day count it corresponds to. Tests that need just the calendar side
// pass 0 for days.
struct Moment {
    int year, month, day, hour, minute, second;
    unsigned fractionNs;
    double days;
};

// Fills the ODBC structure from the calendar fields and ignores days. The fraction is in
// nanoseconds, so 123 ms is 123'000'000.
SQL_TIMESTAMP_STRUCT stamp(const Moment& m) {
    SQL_TIMESTAMP_STRUCT ts{};
    ts.year = static_cast<SQLSMALLINT>(m.year);
    ts.month = static_cast<SQLUSMALLINT>(m.month);
    ts.day = static_cast<SQLUSMALLINT>(m.day);
    ts.hour = static_cast<SQLUSMALLINT>(m.hour);
    ts.minute = static_cast<SQLUSMALLINT>(m.minute);
    ts.second = static_cast<SQLUSMALLINT>(m.second);
    ts.fraction = m.fractionNs;
    return ts;
}

// One millisecond as a part of a day, the unit of the day counts.
constexpr double kMs = 1.0 / 86'400'000.0;

// Each moment reads as the day count and the day count writes back as the moment.
TEST(DayCount, roundTripsBetweenTimestampsAndDayCounts) {
    // Day 0 is 1899-12-30. The whole part picks the date and the size of the fraction picks the
    // time, also for negative counts: -1.25 is one day back, 1899-12-29, at 0.25 of a day, 06:00.
    // The first and last rows are the ends of the accepted calendar.
    const Moment cases[] = {
        {1899, 12, 30, 0, 0, 0, 0, 0.0},
        {1899, 12, 31, 0, 0, 0, 0, 1.0},
        {1899, 12, 30, 0, 1, 0, 0, 1.0 / 1440.0},
        {1899, 12, 29, 6, 0, 0, 0, -1.25},  // before the epoch the time counts away from zero
        {1600, 2, 29, 18, 0, 0, 0, -109512.75},
        {1900, 3, 1, 0, 0, 0, 0, 61.0},
        {2024, 2, 29, 12, 0, 0, 0, 45351.5},
        {2024, 2, 29, 12, 0, 0, 123'000'000, 45351.5 + 123 * kMs},
        {1, 1, 1, 0, 0, 0, 0, -693593.0},
        {9999, 12, 31, 23, 59, 59, 999'000'000, 2958465.0 + 86'399'999 * kMs},
    };
    for (const Moment& m : cases) {
        SCOPED_TRACE(std::to_string(m.year) + "-" + std::to_string(m.month) + "-" + std::to_string(m.day));
        // The tolerance is about 0.09 ms, so a result that is off by one millisecond (about
        // 1.16e-8 days) still fails.
        EXPECT_NEAR(fromTimestamp(stamp(m)).days, m.days, 1e-9);
        // Starts from the table's day count, not from the value just read, so that an error in one
        // direction cannot cancel one in the other.
        const SQL_TIMESTAMP_STRUCT back = toTimestamp(DateTime{m.days});
        EXPECT_EQ(back.year, m.year);
        EXPECT_EQ(back.month, m.month);
        EXPECT_EQ(back.day, m.day);
        EXPECT_EQ(back.hour, m.hour);
        EXPECT_EQ(back.minute, m.minute);
        EXPECT_EQ(back.second, m.second);
        EXPECT_EQ(back.fraction, m.fractionNs);
    }
}

TEST(DayCount, roundsToTheNearestMillisecondBothWays) {
    // Reading: 0.9996 s is 1 s; at the end of a day it carries into the next.
    EXPECT_NEAR(fromTimestamp(stamp({2000, 1, 1, 12, 0, 0, 999'600'000, 0})).days,
                fromTimestamp(stamp({2000, 1, 1, 12, 0, 1, 0, 0})).days, 1e-12);
    EXPECT_DOUBLE_EQ(fromTimestamp(stamp({2000, 1, 1, 23, 59, 59, 999'600'000, 0})).days,
                     fromTimestamp(stamp({2000, 1, 2, 0, 0, 0, 0, 0})).days);
    // ... but the calendar's last day has no next one: its last instant
    // (datetime2's 23:59:59.9999999) stays on it, at .999.
    const DateTime last = fromTimestamp(stamp({9999, 12, 31, 23, 59, 59, 999'999'900, 0}));
    EXPECT_NEAR(last.days, 2958465.0 + 86'399'999 * kMs, 1e-9);
    // Had the last instant been rounded up, it would be 2958466, which toTimestamp refuses; a
    // value read from the database could then not be written back.
    EXPECT_NO_THROW(toTimestamp(last));
    // Writing: a hair under midnight is the next day's midnight, on both sides of the epoch.
    const struct {
        // 0.6 ms past noon rounds up to 1 ms, 1'000'000 ns, and 0.4 ms rounds down to none. The
        // fourth row lies on day -1 with a time just short of 24:00; rounding that time carries
        // the date forward to day 0, not back to day -2. -0.25 has a whole part of zero, so it is
        // 06:00 on day 0, the same moment as 0.25.
        double days;
        int year, month, day, hour;
        unsigned fraction;
    } cases[] = {
        {0.5 + 0.4 * kMs, 1899, 12, 30, 12, 0},
        {0.5 + 0.6 * kMs, 1899, 12, 30, 12, 1'000'000},
        {1.0 - 0.1 * kMs, 1899, 12, 31, 0, 0},
        {-1.0 - (1.0 - 0.1 * kMs), 1899, 12, 30, 0, 0},
        {-0.25, 1899, 12, 30, 6, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.days);
        const SQL_TIMESTAMP_STRUCT ts = toTimestamp(DateTime{c.days});
        EXPECT_EQ(ts.year, c.year);
        EXPECT_EQ(ts.month, c.month);
        EXPECT_EQ(ts.day, c.day);
        EXPECT_EQ(ts.hour, c.hour);
        EXPECT_EQ(ts.fraction, c.fraction);
    }
}

// A date reads as a whole number and a time as a bare fraction, 18/24 = 0.75. In the other
// direction each function ignores the other part: 45351.75 gives 2024-02-29 and is not rounded up
// to the next day.
TEST(DayCount, datesAndTimesTakeTheirOwnPart) {
    EXPECT_DOUBLE_EQ(fromDate(SQL_DATE_STRUCT{2024, 2, 29}).days, 45351.0);
    EXPECT_DOUBLE_EQ(fromTime(SQL_TIME_STRUCT{18, 0, 0}).days, 0.75);
    const SQL_DATE_STRUCT d = toDate(DateTime{45351.75});
    EXPECT_EQ(d.year, 2024);
    EXPECT_EQ(d.month, 2);
    EXPECT_EQ(d.day, 29);
    const SQL_TIME_STRUCT t = toTime(DateTime{0.75});
    EXPECT_EQ(t.hour, 18);
    EXPECT_EQ(t.minute, 0);
}

// The finite values lie just outside the calendar: 2958465 is 9999-12-31, and -693593 is
// 0001-01-01. NaN needs a row of its own because it compares false with either bound.
TEST(DayCount, refusesValuesNoCalendarHolds) {
    for (double v :
         {2958466.0, -693594.5, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
        EXPECT_THROW(toTimestamp(DateTime{v}), DatabaseError) << v;
}

// The digits are compared as text, and the 38-digit row would not survive a detour through double.
// A comma counts as the decimal point, an exponent is worked out (1.5e-3 moves the point three
// places, to 0.0015), needless zeros go, and a zero loses its sign.
TEST(DriverDecimalText, becomesExactDigits) {
    const std::pair<const char*, const char*> cases[] = {
        {"1234.50", "1234.5"},
        {".5", "0.5"},
        {"-.5", "-0.5"},
        {"-1,25", "-1.25"},
        {"1E+3", "1000"},
        {"1.5e-3", "0.0015"},
        {" 42 ", "42"},
        {"-0.000", "0"},
        {"0001.10", "1.1"},
        {"+7", "7"},
        {"5.", "5"},
        {"922337203685477.5807", "922337203685477.5807"},
        {"12345678901234567890123456789.123456789", "12345678901234567890123456789.123456789"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(decimalFromDriverText(in).digits, out) << in;
    // Text without a digit, with a second point or sign, or with an unfinished exponent must throw
    // and not turn into zero or a shortened number.
    for (const char* bad : {"", " ", "abc", "1.2.3", "1e", "--1", "1x", "."})
        EXPECT_THROW(decimalFromDriverText(bad), DatabaseError) << bad;
}

// Reading adds the braces and writing takes them off; writing also accepts a GUID that has none.
// Text that is no GUID comes through reading unchanged, with neither braces nor an error.
TEST(GuidText, carriesBracesInTheDataLayerOnly) {
    const std::string bare = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
    EXPECT_EQ(guidFromDriver(bare), "{" + bare + "}");
    EXPECT_EQ(guidForDriver("{" + bare + "}"), bare);
    EXPECT_EQ(guidForDriver(bare), bare);
    EXPECT_EQ(guidFromDriver("not a guid"), "not a guid");
}

// A column as the driver reports it: SQL type, column size and decimal digits, with the family
// that decides how wide text is treated.
struct MappingCase {
    SQLSMALLINT sqlType;
    SQLULEN size;
    SQLSMALLINT digits;
    DriverFamily family;
    FieldType expected;
};

// An exact numeric becomes ftInteger when it has no decimals and at most nine digits, since
// 999,999,999 fits 32 bits. Ten digits can exceed 2,147,483,647, so DECIMAL(10,0) is ftBCD, and so
// is NUMERIC(9,2) because of its decimals. Wide text keeps its wide type under FreeTDS alone among
// the families tried here. A type with no mapping gives ftUnknown and does not throw.
TEST(ColumnTypeMapping, followsTheDataLayerRules) {
    using enum FieldType;
    const auto tds = DriverFamily::FreeTDS;
    const auto maria = DriverFamily::MariaDB;
    const auto lite = DriverFamily::SQLite;
    const MappingCase cases[] = {
        {SQL_VARCHAR, 50, 0, tds, ftString},
        {SQL_CHAR, 10, 0, tds, ftFixedChar},
        {SQL_WVARCHAR, 50, 0, tds, ftWideString},
        {SQL_WCHAR, 10, 0, tds, ftWideString},
        {SQL_LONGVARCHAR, 0, 0, tds, ftMemo},
        {SQL_WLONGVARCHAR, 0, 0, tds, ftWideMemo},
        // No national text of their own: wide reports are ordinary text.
        {SQL_WVARCHAR, 50, 0, maria, ftString},
        {SQL_WCHAR, 10, 0, maria, ftFixedChar},
        {SQL_WLONGVARCHAR, 0, 0, lite, ftMemo},
        {SQL_INTEGER, 10, 0, tds, ftInteger},
        {SQL_SMALLINT, 5, 0, tds, ftSmallint},
        {SQL_TINYINT, 3, 0, tds, ftSmallint},
        {SQL_BIGINT, 19, 0, tds, ftLargeint},
        {SQL_DECIMAL, 9, 0, tds, ftInteger},
        {SQL_NUMERIC, 1, 0, tds, ftInteger},
        {SQL_DECIMAL, 10, 0, tds, ftBCD},
        {SQL_NUMERIC, 9, 2, tds, ftBCD},
        {SQL_DECIMAL, 19, 4, tds, ftBCD},  // money
        {SQL_REAL, 7, 0, tds, ftFloat},
        {SQL_FLOAT, 15, 0, tds, ftFloat},
        {SQL_DOUBLE, 15, 0, tds, ftFloat},
        {SQL_BIT, 1, 0, tds, ftBoolean},
        {SQL_TYPE_DATE, 10, 0, tds, ftDate},
        {SQL_TYPE_TIME, 8, 0, tds, ftTime},
        {kSqlSsTime2, 16, 7, tds, ftTime},
        {SQL_TYPE_TIMESTAMP, 23, 3, tds, ftDateTime},
        {SQL_BINARY, 4, 0, tds, ftBytes},
        {SQL_VARBINARY, 10, 0, tds, ftVarBytes},
        {SQL_LONGVARBINARY, 0, 0, tds, ftBlob},
        {SQL_GUID, 36, 0, tds, ftGuid},
        {kSqlSsVariant, 8000, 0, tds, ftVariant},  // sql_variant
        {kSqlSsXml, 0, 0, tds, ftWideMemo},
        {-155, 34, 7, tds, ftUnknown},  // datetimeoffset
    };
    for (const MappingCase& c : cases)
        EXPECT_EQ(mapColumnType(c.sqlType, c.size, c.digits, c.family), c.expected)
            << "SQL type " << c.sqlType << " size " << c.size << " digits " << c.digits;
}

}  // namespace
}  // namespace tabrino::da::odbc
