// Reading fields: every accessor on every kind of stored value, nulls,
// BCD rounding and overflow, and both decimal separators.

#include <cmath>
#include <limits>

#include "support.h"

using namespace tabrino::da;
using namespace tabrino::da::test;
using fake::column;

namespace {

// Dates are day counts from 1899-12-30, with the time as a fraction of a day, so adding 0.75 means
// 18:00.
constexpr double kMar15_2023 = 45000.0;  // 2023-03-15

// The input of one read: the column type, the value the driver delivers and the format settings in
// force. The expected result stands beside it in the table, so the same struct serves every
// accessor.
struct ReadCase {
    const char* label;
    FieldType type;
    Value stored;
    FormatSettings fs;
};

// Names the row in failure messages, with type and separator, since several labels differ only in
// those.
std::string describe(const ReadCase& c) {
    std::ostringstream os;
    os << c.label << " [" << fieldTypeName(c.type) << ", '" << c.fs.decimalSeparator << "']";
    return os.str();
}

// Runs one accessor over a table. Every row gets its own one-row result, so no state carries over,
// and its column is always named C, which is why the expected messages mention field 'C'.
template <class T, class Read>
void runReads(const std::vector<std::pair<ReadCase, Outcome<T>>>& cases, Read read) {
    for (const auto& [c, want] : cases) {
        OneColumn t(column("C", c.type), {{c.stored}}, c.fs);
        // The read is passed as a lambda so that it runs inside expectOutcome, because some rows
        // expect an error instead of a value.
        expectOutcome<T>(
            want, [&] { return read(t.field()); }, describe(c));
    }
}

// These two settings differ in more than the separator: with dot, dates are month first, and with
// comma, day first. Swapping them in a date row changes the expected text.
const FormatSettings dot = dotFormat();
const FormatSettings comma = commaFormat();

}  // namespace

TEST(FieldRead, AsStringOfEveryKind) {
    using F = FieldType;
    // BCD values are rounded to four decimals, half away from zero, and then lose trailing zeros:
    // -2.00015 is -20001.5 units, so -20002, so -2.0002. Their range is int64 ten-thousandths, and
    // one unit more is an error. Floats show 15 significant digits. In the day count -1.25 the
    // whole part goes back one day, but the fraction still counts forward from midnight, giving
    // 06:00 on 29/12/1899. The bytes row passes its length because the text contains a zero byte.
    std::vector<std::pair<ReadCase, Outcome<std::string>>> cases = {
        {{"text as is", F::ftString, std::string("  ação € "), dot}, std::string("  ação € ")},
        {{"fixed text keeps blanks", F::ftFixedChar, std::string("ab  "), dot}, std::string("ab  ")},
        {{"integer", F::ftInteger, std::int64_t{42}, dot}, std::string("42")},
        {{"negative integer", F::ftSmallint, std::int64_t{-7}, comma}, std::string("-7")},
        {{"largest 64-bit", F::ftLargeint, std::numeric_limits<std::int64_t>::min(), dot},
         std::string("-9223372036854775808")},
        {{"bcd trailing zero", F::ftBCD, Decimal{"1234.50"}, dot}, std::string("1234.5")},
        {{"bcd comma", F::ftBCD, Decimal{"1234.50"}, comma}, std::string("1234,5")},
        {{"bcd whole", F::ftBCD, Decimal{"1234.0000"}, comma}, std::string("1234")},
        {{"bcd negative fraction", F::ftBCD, Decimal{"-0.5"}, comma}, std::string("-0,5")},
        {{"bcd fifth decimal half up", F::ftBCD, Decimal{"0.00005"}, dot}, std::string("0.0001")},
        {{"bcd fifth decimal half away from zero", F::ftBCD, Decimal{"-2.00015"}, dot}, std::string("-2.0002")},
        {{"bcd below half", F::ftBCD, Decimal{"0.000049999"}, dot}, std::string("0")},
        {{"bcd largest", F::ftBCD, Decimal{"922337203685477.5807"}, dot}, std::string("922337203685477.5807")},
        {{"bcd smallest", F::ftBCD, Decimal{"-922337203685477.5808"}, dot}, std::string("-922337203685477.5808")},
        {{"bcd one unit too large", F::ftBCD, Decimal{"922337203685477.5808"}, dot}, bcdErr()},
        {{"bcd too large", F::ftBCD, Decimal{"12345678901234567890"}, dot}, bcdErr()},
        {{"float", F::ftFloat, 0.1, dot}, std::string("0.1")},
        {{"float comma", F::ftFloat, -2.5, comma}, std::string("-2,5")},
        {{"float third", F::ftFloat, 1.0 / 3, dot}, std::string("0.333333333333333")},
        {{"float large", F::ftFloat, 1e20, dot}, std::string("1E20")},
        {{"float small", F::ftFloat, 1.5e-7, comma}, std::string("1,5E-7")},
        {{"boolean", F::ftBoolean, true, dot}, std::string("True")},
        {{"boolean false", F::ftBoolean, false, dot}, std::string("False")},
        {{"date", F::ftDate, DateTime{kMar15_2023}, dot}, std::string("03/15/2023")},
        {{"date day first", F::ftDate, DateTime{kMar15_2023}, comma}, std::string("15/03/2023")},
        {{"date german", F::ftDate, DateTime{kMar15_2023}, germanFormat()}, std::string("15.03.2023")},
        {{"datetime at midnight", F::ftDateTime, DateTime{kMar15_2023}, dot}, std::string("03/15/2023")},
        {{"datetime", F::ftDateTime, DateTime{kMar15_2023 + 0.75}, dot}, std::string("03/15/2023 18:00:00")},
        {{"datetime before 1899-12-30", F::ftDateTime, DateTime{-1.25}, comma}, std::string("29/12/1899 06:00:00")},
        {{"time", F::ftTime, DateTime{0.5 + 1.0 / 86400}, dot}, std::string("12:00:01")},
        {{"bytes", F::ftVarBytes, Bytes{std::string("a\0b", 3)}, dot}, std::string("a\0b", 3)},
    };
    runReads<std::string>(cases, [](Field& f) { return f.AsString(); });
}

TEST(FieldRead, AsFloatOfEveryKind) {
    using F = FieldType;
    // BCD is rounded to four decimals before it becomes a double, so 1234.56789 reads as 1234.5679
    // and 1e30 fails although a double could hold it. Text must use the separator of the settings:
    // 1.5 under comma is an error, not 15.
    std::vector<std::pair<ReadCase, Outcome<double>>> cases = {
        {{"integer", F::ftInteger, std::int64_t{42}, dot}, 42.0},
        {{"float", F::ftFloat, 2.5, dot}, 2.5},
        {{"bcd rounded to four decimals", F::ftBCD, Decimal{"1234.56789"}, dot}, 1234.5679},
        {{"bcd too large", F::ftBCD, Decimal{"1e30"}, dot}, bcdErr()},
        {{"date as day count", F::ftDateTime, DateTime{kMar15_2023 + 0.5}, dot}, kMar15_2023 + 0.5},
        {{"text dot", F::ftString, std::string("1.5"), dot}, 1.5},
        {{"text comma", F::ftString, std::string("1,5"), comma}, 1.5},
        {{"text with the other separator", F::ftString, std::string("1.5"), comma},
         convErr("'1.5' is not a valid floating point value")},
        {{"boolean", F::ftBoolean, true, dot}, dbErr("Cannot access field 'C' as type Float")},
        {{"bytes", F::ftBlob, Bytes{"x"}, dot}, dbErr("Cannot access field 'C' as type Float")},
    };
    runReads<double>(cases, [](Field& f) { return f.AsFloat(); });
}

TEST(FieldRead, AsDateTimeOfEveryKind) {
    using F = FieldType;
    // Results are compared as day counts. Integers and floats are taken as such counts directly,
    // while text is parsed in the day and month order of the settings. An empty text is an error
    // here, whereas a null reads as 0.
    std::vector<std::pair<ReadCase, Outcome<double>>> cases = {
        {{"date", F::ftDate, DateTime{kMar15_2023}, dot}, kMar15_2023},
        {{"datetime", F::ftDateTime, DateTime{kMar15_2023 + 0.25}, dot}, kMar15_2023 + 0.25},
        {{"integer", F::ftInteger, std::int64_t{5}, dot}, 5.0},
        {{"float", F::ftFloat, 1.5, dot}, 1.5},
        {{"text month first", F::ftString, std::string("03/15/2023"), dot}, kMar15_2023},
        {{"text day first with time", F::ftString, std::string("15/03/2023 12:00:00"), comma}, kMar15_2023 + 0.5},
        {{"text not a date", F::ftString, std::string("garbage"), dot},
         convErr("'garbage' is not a valid date and time")},
        {{"empty text", F::ftString, std::string(), dot}, convErr("'' is not a valid date and time")},
        {{"boolean", F::ftBoolean, false, dot}, dbErr("Cannot access field 'C' as type DateTime")},
        {{"bytes", F::ftVarBytes, Bytes{"x"}, dot}, dbErr("Cannot access field 'C' as type DateTime")},
    };
    runReads<double>(cases, [](Field& f) { return f.AsDateTime(); });
}

TEST(FieldRead, AsBooleanOfEveryKind) {
    using F = FieldType;
    // Integers are true when not zero, but floats and BCD values are refused, even 1. Text matches
    // True or False in any case, and a prefix such as "t" is enough.
    std::vector<std::pair<ReadCase, Outcome<bool>>> cases = {
        {{"boolean", F::ftBoolean, true, dot}, true},
        {{"integer zero", F::ftInteger, std::int64_t{0}, dot}, false},
        {{"integer non-zero", F::ftSmallint, std::int64_t{-3}, dot}, true},
        {{"text prefix of True", F::ftString, std::string("t"), dot}, true},
        {{"text False any case", F::ftString, std::string("fALSE"), dot}, false},
        {{"text S", F::ftString, std::string("S"), dot}, convErr("'S' is not a valid boolean value")},
        {{"float", F::ftFloat, 1.0, dot}, dbErr("Cannot access field 'C' as type Boolean")},
        {{"bcd", F::ftBCD, Decimal{"1"}, dot}, dbErr("Cannot access field 'C' as type Boolean")},
        {{"date", F::ftDate, DateTime{1}, dot}, dbErr("Cannot access field 'C' as type Boolean")},
    };
    runReads<bool>(cases, [](Field& f) { return f.AsBoolean(); });
}

TEST(FieldRead, ValueIsCanonicalWithBcdNormalized) {
    using F = FieldType;
    // Only BCD values change on the way out: -0.123456 is -1234.56 units, rounds to -1235 and
    // comes back as -0.1235. The result keeps a decimal point even under comma settings, as the
    // first row shows. 1e16 would need 10^20 units and overflows.
    std::vector<std::pair<ReadCase, Outcome<Value>>> cases = {
        {{"bcd", F::ftBCD, Decimal{"1234.50000"}, comma}, Value{Decimal{"1234.5"}}},
        {{"bcd rounded", F::ftBCD, Decimal{"-0.123456"}, dot}, Value{Decimal{"-0.1235"}}},
        {{"bcd whole", F::ftBCD, Decimal{"7.000"}, dot}, Value{Decimal{"7"}}},
        {{"bcd overflow", F::ftBCD, Decimal{"1e16"}, dot}, bcdErr()},
        {{"integer", F::ftWord, std::int64_t{65535}, dot}, Value{std::int64_t{65535}}},
        {{"text", F::ftWideString, std::string("ção"), dot}, Value{std::string("ção")}},
        {{"date", F::ftDate, DateTime{3}, dot}, Value{DateTime{3}}},
        {{"bytes", F::ftBlob, Bytes{"\x01\x02"}, dot}, Value{Bytes{"\x01\x02"}}},
    };
    runReads<Value>(cases, [](Field& f) { return f.GetValue(); });
}

// A null reads as "", 0, 0, false; Value gives Null except for long text
// and long bytes, which give empty ones.
TEST(FieldRead, NullReadsAsEmptyOfEveryAccessor) {
    using F = FieldType;
    // The second member is what GetValue must return for a null of that type. The memo types and
    // ftBlob expect an empty string value, ftBlob too rather than Bytes, while ftBytes and
    // ftVarBytes give Null.
    const std::vector<std::pair<FieldType, Value>> types = {
        {F::ftString, Null{}},  {F::ftFixedChar, Null{}}, {F::ftWideString, Null{}},  {F::ftSmallint, Null{}},
        {F::ftInteger, Null{}}, {F::ftWord, Null{}},      {F::ftLargeint, Null{}},    {F::ftAutoInc, Null{}},
        {F::ftBoolean, Null{}}, {F::ftFloat, Null{}},     {F::ftBCD, Null{}},         {F::ftDate, Null{}},
        {F::ftTime, Null{}},    {F::ftDateTime, Null{}},  {F::ftMemo, std::string()}, {F::ftWideMemo, std::string()},
        {F::ftBytes, Null{}},   {F::ftVarBytes, Null{}},  {F::ftBlob, std::string()}, {F::ftGuid, Null{}},
    };
    for (const auto& [type, value] : types) {
        // The checks below do not name the type, so the trace adds it to any failure in this
        // round.
        SCOPED_TRACE(std::string(fieldTypeName(type)));
        OneColumn t(column("C", type), {{Null{}}}, dot);
        Field& f = t.field();
        // IsNull stays true even for the long types whose GetValue gives an empty string, so it is
        // what tells a null from an empty text there.
        EXPECT_TRUE(f.IsNull());
        EXPECT_EQ("", f.AsString());
        EXPECT_EQ(0.0, f.AsFloat());
        EXPECT_EQ(0.0, f.AsDateTime());
        EXPECT_FALSE(f.AsBoolean());
        EXPECT_EQ(value, f.GetValue());
    }
}

TEST(FieldRead, EmptyResultReadsAsNull) {
    // The empty list means no rows at all, unlike the single null row above. The field must still
    // exist and read as null instead of failing.
    OneColumn t(column("C", FieldType::ftInteger), {}, dot);
    EXPECT_TRUE(t.query.Eof());
    EXPECT_TRUE(t.field().IsNull());
    EXPECT_EQ("", t.field().AsString());
}

TEST(FieldRead, DescribesColumns) {
    // Column descriptions must be available without any row. The last argument marks the column
    // read-only, which ReadOnly has to report.
    OneColumn t(column("Preço", FieldType::ftBCD, 0, true), {}, dot);
    // ASSERT ends the test here if the column is missing, since every check below reads it.
    ASSERT_EQ(1, t.query.FieldCount());
    EXPECT_EQ("Preço", t.field().FieldName());
    EXPECT_EQ(FieldType::ftBCD, t.field().DataType());
    EXPECT_TRUE(t.field().ReadOnly());
    EXPECT_EQ(0, t.field().Index());
}
