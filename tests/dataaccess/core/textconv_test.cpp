// Number and date texts at their boundaries: general float format, integer
// limits, rounding, calendar days, date formatting and parsing. Exact
// decimals, the calendar itself and UTF-8 cuts: common_*_test.cpp.

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>

#include "dataaccess/textconv.h"

using namespace tabrino::da;
using namespace tabrino::da::textconv;

// The expected texts hold at most 15 significant digits with trailing zeros dropped, so 0.1 + 0.2,
// stored slightly above 0.3, still gives "0,3". The cases also pin where the exponent form starts:
// 999999999999999 is written out but 1e15 is not, and 0.0001 is written out but 0.00001 becomes
// "1E-5".
TEST(TextConv, FloatGeneralFormatWith15Digits) {
    const std::vector<std::pair<double, std::string>> cases = {
        {0, "0"},
        {1, "1"},
        {-2.5, "-2,5"},
        {0.1, "0,1"},
        {0.1 + 0.2, "0,3"},
        {1.0 / 3, "0,333333333333333"},
        {2.0 / 3, "0,666666666666667"},
        {100, "100"},
        {123456789012345.0, "123456789012345"},
        {999999999999999.0, "999999999999999"},
        {1e15, "1E15"},
        {1234567890123456.0, "1,23456789012346E15"},
        {1e20, "1E20"},
        {-1e20, "-1E20"},
        {0.0001, "0,0001"},
        {0.00012345, "0,00012345"},
        {0.00001, "1E-5"},
        {1.5e-7, "1,5E-7"},
        {1e-300, "1E-300"},
        {std::numeric_limits<double>::max(), "1,79769313486232E308"},
        {std::nan(""), "NAN"},
        {std::numeric_limits<double>::infinity(), "INF"},
        {-std::numeric_limits<double>::infinity(), "-INF"},
    };
    for (const auto& [x, want] : cases) EXPECT_EQ(want, formatFloat(x, ',')) << want;
    EXPECT_EQ("-2.5", formatFloat(-2.5, '.'));
}

// Both 64-bit limits are accepted and the next value beyond each gives nullopt, so overflow
// neither wraps nor clamps. A sign needs at least one digit after it, and blanks are refused
// rather than trimmed.
TEST(TextConv, IntegerTextIsStrict) {
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {"0", 0},
        {"-0", 0},
        {"+12", 12},
        {"007", 7},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1.0", std::nullopt},
        {"$FF", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(want, parseInteger(text)) << text;
}

// The two ends of the range differ: "1E-400" is too small for a double and becomes 0, while
// "1e400" is too large and is refused. With ',' as the separator a '.' is refused, not taken as an
// alternative.
TEST(TextConv, FloatText) {
    const std::vector<std::pair<std::string, std::optional<double>>> cases = {
        {"1,5", 1.5},
        {"-1,5e2", -150},
        {"+,5", 0.5},
        {"1E-400", 0.0},
        {"1,5,", std::nullopt},
        {"1.5", std::nullopt},
        {"1e400", std::nullopt},
        {"inf", std::nullopt},
        {"0x10", std::nullopt},
        {"", std::nullopt},
        {"e5", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(want, parseFloat(text, ',')) << text;
}

// 4503599627370497 is 2^52 + 1, where doubles are one apart. Rounding by adding 0.5 and taking the
// floor would give 4503599627370498, so this case catches that shortcut. For -0.5 the sign of the
// zero goes unchecked, since 0 and -0.0 compare equal.
TEST(TextConv, RoundHalfToEven) {
    const std::vector<std::pair<double, double>> cases = {
        {0.5, 0},   {1.5, 2},       {2.5, 2},       {-0.5, 0}, {-1.5, -2},
        {-2.5, -2}, {2.4999999, 2}, {2.5000001, 3}, {-7, -7},  {4503599627370497.0, 4503599627370497.0},
    };
    for (const auto& [x, want] : cases) EXPECT_EQ(want, roundHalfEven(x)) << x;
}

// Before day 0 the whole part counts backwards but the fraction still runs forwards from midnight:
// -1.25 is day -1, 1899-12-29, plus a quarter of a day, so 06:00 and not 18:00 of the day before.
TEST(TextConv, DayCountsFrom1899December30) {
    struct Case {
        double days;
        calendar::Moment parts;
    };
    const std::vector<Case> cases = {
        {0, {1899, 12, 30, 0, 0, 0, 0}},
        {1, {1899, 12, 31, 0, 0, 0, 0}},
        {2, {1900, 1, 1, 0, 0, 0, 0}},
        {-1.25, {1899, 12, 29, 6, 0, 0, 0}},
        {36585, {2000, 2, 29, 0, 0, 0, 0}},
        {45000.75, {2023, 3, 15, 18, 0, 0, 0}},
        {45000 + 1.0 / 1440, {2023, 3, 15, 0, 1, 0, 0}},
        {45000 + 1.0 / 86400000, {2023, 3, 15, 0, 0, 0, 1}},
        {44999.9999999999, {2023, 3, 15, 0, 0, 0, 0}},  // rounds to the next midnight
        {-1.9999999999, {1899, 12, 30, 0, 0, 0, 0}},    // 1899-12-29 23:59:59.99999: the next calendar day too
        {-693593, {1, 1, 1, 0, 0, 0, 0}},
        {2958465, {9999, 12, 31, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const auto p = decodeDateTime(c.days);
        const auto& w = c.parts;
        // Compared as vectors so that a mismatch prints all seven parts together.
        EXPECT_EQ(std::vector<int>({w.year, w.month, w.day, w.hour, w.minute, w.second, w.millisecond}),
                  std::vector<int>({p.year, p.month, p.day, p.hour, p.minute, p.second, p.millisecond}))
            << c.days;
        // dayNumber takes only year, month and day, so it can be checked as the inverse only for
        // inputs without a time.
        if (c.days == std::trunc(c.days)) {
            EXPECT_EQ(c.days,
                      calendar::dayNumber(w.year, static_cast<unsigned>(w.month), static_cast<unsigned>(w.day)));
        }
    }
}

TEST(TextConv, DateFormatsAndParsesBothWays) {
    FormatSettings dmy;
    dmy.shortDateFormat = "dd/MM/yyyy";
    dmy.dateSeparator = '-';
    dmy.timeSeparator = '.';
    dmy.decimalSeparator = ',';
    FormatSettings mdy;
    FormatSettings ymd;
    ymd.shortDateFormat = "yyyy/M/d";
    ymd.longTimeFormat = "h:nn";
    // 13:05:09 is 47109 seconds; the divisor must be a double, as an integer division would give 0
    // and lose the time.
    const double t = 45000 + (13 * 3600 + 5 * 60 + 9) / 86400.0;
    struct Case {
        const FormatSettings* fs;
        std::string text;
    };
    const std::vector<Case> cases = {
        {&dmy, "15-03-2023 13.05.09"},
        {&mdy, "03/15/2023 13:05:09"},
        {&ymd, "2023/3/15 13:05"},
    };
    for (const auto& c : cases) {
        // The ymd format shows no seconds, so its input is exactly 13:05, or 785 minutes of 1440.
        // The way back is compared as text, which avoids demanding an identical double after the
        // fraction of a day has been rebuilt.
        EXPECT_EQ(c.text, dateTimeText(c.fs == &ymd ? 45000 + (13 * 60 + 5) / 1440.0 : t, *c.fs));
        const auto back = parseDateTime(c.text, *c.fs, DateKind::dateTime);
        ASSERT_TRUE(back.has_value()) << c.text;
        EXPECT_EQ(dateTimeText(*back, *c.fs), c.text);
    }
    EXPECT_EQ("15-3-23", formatDateTime("d/m/yy", 45000, dmy));
    // "mm" right after the hours means minutes, giving 05 and not month 03, whereas the "m"
    // between "d" and "yy" above is the month. Quoted parts of either style are copied as they
    // are, and 9 milliseconds show as "009" for "zzz" but "9" for "z".
    EXPECT_EQ("13h05 at 9.009 9", formatDateTime("hh\"h\"mm 'at' s.zzz z", t + 0.009 / 86400, mdy));
}

// "Unless the time is midnight": midnight is 00:00:00.000 only; half a
// second past it is a time of its own.
TEST(TextConv, DateTimeTextLeavesOutOnlyAnExactMidnight) {
    // The milliseconds are put in the format so that a time just past midnight is visible in the
    // text.
    FormatSettings mdy;
    mdy.longTimeFormat = "hh:nn:ss.zzz";
    const double ms = 1.0 / 86400000;
    const std::vector<std::pair<double, std::string>> cases = {
        {45000, "03/15/2023"},
        {45000 + 500 * ms, "03/15/2023 00:00:00.500"},
        {45000 + 1 * ms, "03/15/2023 00:00:00.001"},
        {45000 + 1000 * ms, "03/15/2023 00:00:01.000"},
        {45001 - 1 * ms, "03/15/2023 23:59:59.999"},
        {45000 + 0.4 * ms, "03/15/2023"},  // rounds to the millisecond: midnight
    };
    for (const auto& [days, text] : cases) EXPECT_EQ(dateTimeText(days, mdy), text) << days;
}

// The order of the format is binding: "13/01/2023" is refused as month 13, not retried with the
// day first. On the 12-hour clock "12:00 AM" is midnight, adding nothing to 45000, and an hour of
// 13 with PM is refused.
TEST(TextConv, DateParsingAcceptsAndRefuses) {
    FormatSettings mdy;
    const std::vector<std::pair<std::string, std::optional<double>>> dateTimes = {
        {"03/15/2023", 45000},
        {"  3/15/2023  ", 45000},
        {"03/15/2023 12:00", 45000.5},
        {"03/15/2023 12:00:00.5", 45000.5 + 0.5 / 86400},
        {"03/15/2023 12:00 AM", 45000},
        {"03/15/2023 1:00 pm", 45000 + 13 / 24.0},
        {"12/29/1899 06:00", -1.25},
        {"02/29/2023", std::nullopt},
        {"13/01/2023", std::nullopt},
        {"03-15-2023", std::nullopt},
        {"03/15", std::nullopt},
        {"03/15/2023 24:00", std::nullopt},
        {"03/15/2023 12:60", std::nullopt},
        {"03/15/2023 13:00 PM", std::nullopt},
        {"03/15/2023 x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, want] : dateTimes) {
        const auto got = parseDateTime(text, mdy, DateKind::dateTime);
        // Must be an ASSERT: it ends the test on a mismatch, so the dereference of `got` below is
        // reached only when it holds a value.
        ASSERT_EQ(want.has_value(), got.has_value()) << text;
        if (want) {
            // The tolerance of 1e-9 day is about 0.09 milliseconds, enough for rounding in the
            // fraction but too tight to hide an error of one millisecond.
            EXPECT_NEAR(*want, *got, 1e-9) << text;
        }
    }
    // The kind decides which part counts: a time alone is the bare fraction 18/24, a date is no
    // valid time, and a date drops the time that follows it, giving 45000 and not 45000.75.
    EXPECT_EQ(0.75, parseDateTime("18:00", mdy, DateKind::time));
    EXPECT_EQ(std::nullopt, parseDateTime("03/15/2023", mdy, DateKind::time));
    EXPECT_EQ(45000, parseDateTime("03/15/2023 18:00", mdy, DateKind::date));

    // Two-digit years land in the hundred years starting fifty years back.
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // tm_year counts from 1900. The window moves with the clock, so the bounds are computed at run
    // time; fixed expected years would start failing as time passes.
    const int thisYear = tm.tm_year + 1900;
    for (int yy : {0, 25, 49, 50, 75, 99}) {
        char text[16];
        std::snprintf(text, sizeof text, "01/01/%02d", yy);
        const auto d = parseDateTime(text, mdy, DateKind::date);
        ASSERT_TRUE(d.has_value()) << text;
        const int year = decodeDateTime(*d).year;
        // The last two digits and a window of exactly one hundred years together allow a single
        // year. If this year were 2030, the window would be 1980 to 2079, so 75 would mean 2075
        // and 99 would mean 1999.
        EXPECT_EQ(yy, year % 100) << text;
        EXPECT_GE(year, thisYear - 50) << text;
        EXPECT_LT(year, thisYear + 50) << text;
    }
}
