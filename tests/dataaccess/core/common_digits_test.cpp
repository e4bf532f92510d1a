// Exact decimals at their boundaries: decimal text to a count of 10^-places
// units and back, at the limits of int64 (max, max+1, min, min-1) for
// several places, rounding at .5 on both sides, and a driver's decimal text
// made canonical.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "dataaccess/common/digits.h"

namespace digits = tabrino::da::digits;
using digits::Status;

namespace {

// The int64 range is not symmetric: 9223372036854775808 fits only with a minus sign. Tables that
// use these limits therefore need separate rows for each end.
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();

// One conversion to try: text is read at the given number of places, and units is the expected
// count of 10^-places. Rows that expect a failure put 0 in units as filler, since the value is
// compared only for Status::ok.
struct TextCase {
    const char* text;
    int places;
    Status status;
    std::int64_t units;
};

// Runs a whole table under one separator and one exponent setting. The checks are EXPECT, not
// ASSERT, so a wrong row is reported with its text and places and the remaining rows still run.
void expectUnits(const std::vector<TextCase>& cases, char separator, bool exponent) {
    for (const auto& c : cases) {
        const auto r = digits::fromText(c.text, c.places, separator, exponent);
        EXPECT_EQ(c.status, r.status) << c.text << " at " << c.places;
        if (c.status == Status::ok) {
            EXPECT_EQ(c.units, r.value) << c.text << " at " << c.places;
        }
    }
}

// Ten-thousandths: the original platform's BCD values.
TEST(Digits, DecimalTextToTenThousandths) {
    constexpr auto max = kMax;
    constexpr auto min = kMin;
    // Has its own exponent flag because this table mixes texts with and without exponents. The
    // number of places is missing because the loop below always passes 4.
    struct Case {
        const char* text;
        bool exponent;
        Status status;
        std::int64_t units;
    };
    // Rounding decides the rows near the limit: 922337203685477.58074999 is
    // 9223372036854775807.4999 units and rounds down to max, while ...58075 is exactly half a unit
    // more than max and rounds out of range. With exponents, 1.5E-4 is 1.5 units and becomes 2,
    // and 12345e-9 is 0.12345 units and becomes 0. The exponent 999999999999 does not fit in 32
    // bits, yet it must give 0 for a zero mantissa, overflow when positive and 0 when negative.
    const std::vector<Case> cases = {
        {"0", false, Status::ok, 0},
        {"-0", false, Status::ok, 0},
        {"1", false, Status::ok, 10000},
        {"1.5", false, Status::ok, 15000},
        {".5", false, Status::ok, 5000},
        {"5.", false, Status::ok, 50000},
        {"+0.00005", false, Status::ok, 1},
        {"-0.00005", false, Status::ok, -1},
        {"0.000049999999999", false, Status::ok, 0},
        {"0.99995", false, Status::ok, 10000},
        {"-9.99995", false, Status::ok, -100000},
        {"000123.40", false, Status::ok, 1234000},
        {"922337203685477.5807", false, Status::ok, max},
        {"922337203685477.58074999", false, Status::ok, max},
        {"922337203685477.58075", false, Status::overflow, 0},
        {"922337203685477.5808", false, Status::overflow, 0},
        {"-922337203685477.5808", false, Status::ok, min},
        {"-922337203685477.5809", false, Status::overflow, 0},
        {"99999999999999999999999", false, Status::overflow, 0},
        {"1e3", true, Status::ok, 10000000},
        {"1.5E-4", true, Status::ok, 2},
        {"12345e-9", true, Status::ok, 0},
        {"5e-5", true, Status::ok, 1},
        {"0e999999999999", true, Status::ok, 0},
        {"1e999999999999", true, Status::overflow, 0},
        {"1e-999999999999", true, Status::ok, 0},
        {"1e3", false, Status::invalid, 0},
        {"1e", true, Status::invalid, 0},
        {"", false, Status::invalid, 0},
        {"-", false, Status::invalid, 0},
        {".", false, Status::invalid, 0},
        {"1,5", false, Status::invalid, 0},
        {" 1", false, Status::invalid, 0},
        {"1 ", false, Status::invalid, 0},
        {"1.2.3", false, Status::invalid, 0},
    };
    for (const auto& c : cases) {
        const auto r = digits::fromText(c.text, 4, '.', c.exponent);
        EXPECT_EQ(c.status, r.status) << c.text;
        if (c.status == Status::ok) {
            EXPECT_EQ(c.units, r.value) << c.text;
        }
    }
    // The same text is invalid in the table above, where the separator is a point. With a comma it
    // is 1.5, or 15000 ten-thousandths.
    EXPECT_EQ(15000, digits::fromText("1,5", 4, ',', false).value);
}

// Whole units, Firebird's scales (2 and 18 decimals) and a negative count of
// places (hundreds): the limits, one past them, and halves both ways.
TEST(Digits, LimitsAndHalvesAtEveryScale) {
    // The result is the value times 10^places, rounded once, half away from zero. At -2 places 150
    // is 1.5 hundreds and gives 2, while 49.99 is 0.4999 hundreds and gives 0; rounding first to
    // 50 and then to hundreds would wrongly give 1. At 18 places even 10 overflows, as it needs
    // 10^19 units. Leading zeros must not count towards the number of digits that fit.
    expectUnits(
        {
            {"9223372036854775807", 0, Status::ok, kMax},
            {"9223372036854775808", 0, Status::overflow, 0},
            {"-9223372036854775808", 0, Status::ok, kMin},
            {"-9223372036854775809", 0, Status::overflow, 0},
            {"9223372036854775807.4999", 0, Status::ok, kMax},
            {"9223372036854775807.5", 0, Status::overflow, 0},  // rounds past the limit
            {"-9223372036854775808.4999", 0, Status::ok, kMin},
            {"-9223372036854775808.5", 0, Status::overflow, 0},
            {"00000000000000000000009223372036854775807", 0, Status::ok, kMax},
            {"18446744073709551616", 0, Status::overflow, 0},  // 2^64: no wrap-around
            {"0.5", 0, Status::ok, 1},
            {"-0.5", 0, Status::ok, -1},
            {"0.4999999", 0, Status::ok, 0},
            {"-0.4999999", 0, Status::ok, 0},
            {"1.5", 0, Status::ok, 2},
            {"2.5", 0, Status::ok, 3},  // away from zero, not to even
            {"-2.5", 0, Status::ok, -3},
            {"12.345", 2, Status::ok, 1235},
            {"-12.345", 2, Status::ok, -1235},
            {"-12.344", 2, Status::ok, -1234},
            {"12", 2, Status::ok, 1200},
            {"92233720368547758.07", 2, Status::ok, kMax},
            {"92233720368547758.08", 2, Status::overflow, 0},
            {"-92233720368547758.08", 2, Status::ok, kMin},
            {"-92233720368547758.09", 2, Status::overflow, 0},
            {"9.223372036854775807", 18, Status::ok, kMax},
            {"9.223372036854775808", 18, Status::overflow, 0},
            {"-9.223372036854775808", 18, Status::ok, kMin},
            {"10", 18, Status::overflow, 0},
            {"0.000000000000000001", 18, Status::ok, 1},
            {"0.0000000000000000005", 18, Status::ok, 1},
            {"-0.0000000000000000005", 18, Status::ok, -1},
            {"0.0000000000000000004999", 18, Status::ok, 0},
            {"150", -2, Status::ok, 2},
            {"149", -2, Status::ok, 1},
            {"50", -2, Status::ok, 1},
            {"-50", -2, Status::ok, -1},
            {"49.99", -2, Status::ok, 0},
            {"5.9", -2, Status::ok, 0},
            {"922337203685477580749", -2, Status::ok, kMax},
            {"922337203685477580750", -2, Status::overflow, 0},
        },
        '.', false);
}

// Refusal covers the whole text: a valid start such as the 1 in "1-" or "1.2.3" does not count as
// a number.
TEST(Digits, RefusesAnythingButDigits) {
    // Blanks are not trimmed here, unlike in digits::canonical, and digits of other scripts or a
    // no-break space are refused too. The call leaves out the separator and the exponent flag, so
    // "1,5" and "1e3" also pin the defaults: a comma is no separator and exponents are off.
    for (const char* text : {"",   "+",   "-",   ".",    "+.",  "--1", "+-1", "1-",        "1.2.3", "1,5", " 1",
                             "1 ", "\t1", "1\n", "0x10", "1e3", "e5",  "١",   "1\xc2\xa0", "NaN",   "inf"}) {
        const auto r = digits::fromText(text, 2);
        EXPECT_EQ(r.status, Status::invalid) << text;
        // A refused text leaves 0 in value, not the digits read before the bad character.
        EXPECT_EQ(r.value, 0) << text;
    }
    // With exponents allowed, the mantissa still needs a digit (".e1" has none), and the e must be
    // followed by an optional sign and a whole number that runs to the end of the text.
    for (const char* text : {"1e", "1e+", "1E-", "1e1.5", "1e 1", "1ee1", ".e1"})
        EXPECT_EQ(digits::fromText(text, 2, '.', true).status, Status::invalid) << text;
    // Choosing the comma makes the point invalid; it is not skipped as a thousands mark.
    EXPECT_EQ(digits::fromText("1.5", 2, ',').status, Status::invalid);
}

TEST(Digits, UnitsToFixedText) {
    // Positive places always print that many decimals, padded with zeros on both sides: 5 at 3
    // places is 0.005 and 100 is 0.100. Negative places append zeros instead, so 5 at -2 is 500.
    // kMin needs care because its magnitude does not fit in int64, so it cannot simply be negated
    // before printing. At 20 places its 19 digits also need a zero after the point.
    const struct {
        std::int64_t units;
        int places;
        const char* text;
    } cases[] = {
        {0, 0, "0"},
        {0, 2, "0.00"},
        {5, 3, "0.005"},
        {-5, 3, "-0.005"},
        {100, 3, "0.100"},
        {12345, 2, "123.45"},
        {-12345, 2, "-123.45"},
        {120, 0, "120"},
        {5, -2, "500"},
        {-5, -2, "-500"},
        {kMax, 0, "9223372036854775807"},
        {kMin, 0, "-9223372036854775808"},
        {kMax, 4, "922337203685477.5807"},
        {kMin, 4, "-922337203685477.5808"},
        {kMin, 18, "-9.223372036854775808"},
        {kMax, 19, "0.9223372036854775807"},
        {kMin, 20, "-0.09223372036854775808"},
    };
    for (const auto& c : cases) EXPECT_EQ(digits::toText(c.units, c.places), c.text) << c.units << " at " << c.places;
    EXPECT_EQ(digits::toText(-12345, 2, ','), "-123,45");
}

TEST(Digits, TenThousandthsToShortText) {
    // Trailing zeros go, and the separator goes with them when no decimals are left: 12345000 is
    // 1234,5000 and becomes 1234,5, while 10000 is 1,0000 and becomes 1.
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "0"},
        {1, "0,0001"},
        {-1, "-0,0001"},
        {10000, "1"},
        {12345000, "1234,5"},
        {-5000, "-0,5"},
        {std::numeric_limits<std::int64_t>::max(), "922337203685477,5807"},
        {std::numeric_limits<std::int64_t>::min(), "-922337203685477,5808"},
    };
    for (const auto& [units, want] : cases) EXPECT_EQ(want, digits::toShortText(units, 4, ',')) << units;
    // Only the decimals lose their zeros.
    EXPECT_EQ(digits::toShortText(1200, 0), "1200");
    // The stored 1200 is 12.00 here, so both zeros are decimals and are dropped; at 0 places
    // above, the same zeros belong to the whole number.
    EXPECT_EQ(digits::toShortText(1200, 2), "12");
    EXPECT_EQ(digits::toShortText(1020, 2), "10.2");
    EXPECT_EQ(digits::toShortText(-100, 2), "-1");
    // The zero comes from the scale, 5 tens, and is part of the whole number, so it stays.
    EXPECT_EQ(digits::toShortText(5, -1), "50");
}

TEST(Digits, TextAndUnitsRoundTrip) {
    for (int places : {0, 2, 4, 18}) {
        // The explicit std::int64_t around the small numbers gives the braced list a single
        // element type; mixing in plain int literals would not compile.
        for (std::int64_t units : {kMin, kMin + 1, std::int64_t{-1}, std::int64_t{0}, std::int64_t{1},
                                   std::int64_t{123456789}, kMax - 1, kMax}) {
            // Both text forms must read back to the same count, so dropping zeros may not lose
            // anything. Writer and reader both use their default separator, which has to be the
            // same one.
            const auto fixed = digits::fromText(digits::toText(units, places), places);
            const auto shortText = digits::fromText(digits::toShortText(units, places), places);
            EXPECT_EQ(fixed.status, Status::ok) << units << " at " << places;
            EXPECT_EQ(fixed.value, units) << units << " at " << places;
            EXPECT_EQ(shortText.value, units) << units << " at " << places;
        }
    }
}

TEST(Digits, DriverTextBecomesCanonical) {
    // The rewriting works on the digits themselves: outer blanks, a plus sign, needless zeros and
    // the sign of a zero go, a comma becomes a point, and an exponent moves the point. 1.5e-3
    // becomes 0.0015, and 1.10e1 becomes 11.0 and then 11. Since no int64 is involved, long values
    // keep every digit.
    const std::pair<const char*, const char*> cases[] = {
        {"1234.50", "1234.5"},
        {".5", "0.5"},
        {"-.5", "-0.5"},
        {"-1,25", "-1.25"},
        {"1E+3", "1000"},
        {"1.5e-3", "0.0015"},
        {"1.10e1", "11"},
        {" 42 ", "42"},
        {"\t42\r\n", "42"},
        {"100", "100"},
        {"-0", "0"},
        {"-0.000", "0"},
        {"0e5", "0"},
        {"0001.10", "1.1"},
        {"+7", "7"},
        {"5.", "5"},
        {"9223372036854775807", "9223372036854775807"},
        {"9223372036854775808", "9223372036854775808"},  // no limit: as many digits as the driver sends
        {"-9223372036854775809", "-9223372036854775809"},
        {"12345678901234567890123456789.123456789", "12345678901234567890123456789.123456789"},
        {"0.00000000000000000000000000000000000001", "0.00000000000000000000000000000000000001"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(digits::canonical(in), std::optional<std::string>(out)) << in;
    // Either separator is accepted, but "1,2.3" has both and is refused. Blanks are trimmed only
    // at the ends, so "1 2" fails, and a text of blanks alone has no digits left.
    for (const char* bad : {"", " ", "abc", "1.2.3", "1,2.3", "1e", "1e+", "--1", "1x", ".", "-", "e5", "1 2"})
        EXPECT_EQ(digits::canonical(bad), std::nullopt) << bad;
}

TEST(Digits, ShortestTextOfADouble) {
    // The text has just enough digits to read back as the same double, which is why 0.1 stays
    // short but 0.1 + 0.2 needs 17 digits. 1e20 takes the exponent form, while 123456789012345680
    // is written out, being shorter that way.
    const std::pair<double, const char*> cases[] = {
        {0.0, "0"},
        {1.0, "1"},
        {-2.5, "-2.5"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e20, "1e+20"},
        {5e-324, "5e-324"},
        {123456789012345680.0, "123456789012345680"},
    };
    for (const auto& [x, text] : cases) EXPECT_EQ(digits::shortest(x), text) << text;
}

}  // namespace
