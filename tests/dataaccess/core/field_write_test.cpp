// Writing fields: text, numbers, date-times, logicals and raw values into
// every kind of target, with the roundings, ranges and failures the value
// rules rely on, under both decimal separators.

#include <cmath>
#include <functional>
#include <limits>

#include "support.h"

using namespace tabrino::da;
using namespace tabrino::da::test;
using fake::column;
using F = FieldType;

namespace {

// Dates are day counts with the time of day as the fraction. The tests below take 12/31/1899 as
// day 1, so 45000.0 is midnight and kMar15_2023 + 0.75 is 18:00 on the same day.
constexpr double kMar15_2023 = 45000.0;  // 2023-03-15

// Pairs a setter call with the text that names it in a failure message. The call is kept as a
// closure so that a table can list writes before the field exists, and so that the same write can
// be applied to a field twice.
struct Write {
    std::string label;
    std::function<void(Field&)> apply;
};
// The lambda holds its own copy of the text, because it runs long after the argument is gone.
Write asString(std::string s) {
    return {"AsString := \"" + s + "\"", [s](Field& f) { f.SetAsString(s); }};
}
// std::to_string prints six decimals, so the label is for reading and may round. The field
// receives the unrounded double: 2.4999 is labelled 2.499900.
Write asFloat(double x) {
    return {"AsFloat := " + std::to_string(x), [x](Field& f) { f.SetAsFloat(x); }};
}
Write asDateTime(double d) {
    return {"AsDateTime := " + std::to_string(d), [d](Field& f) { f.SetAsDateTime(d); }};
}
Write asBoolean(bool b) {
    return {std::string("AsBoolean := ") + (b ? "true" : "false"), [b](Field& f) { f.SetAsBoolean(b); }};
}
// Goes through SetValue, which decides by the kind held in the Value. The same content can
// therefore have another outcome here than through a typed setter.
Write value(Value v) {
    std::ostringstream os;
    PrintTo(v, &os);
    return {"Value := " + os.str(), [v](Field& f) { f.SetValue(v); }};
}

// These one-letter makers keep the tables readable and fix the kind of value stored. I(5), X(5)
// and D("5") are three different kinds, so an expected value states the stored kind as well as the
// amount.
Value I(std::int64_t i) { return Value{i}; }
Value S(std::string s) { return Value{std::move(s)}; }
Value D(std::string digits) { return Value{Decimal{std::move(digits)}}; }
Value DT(double days) { return Value{DateTime{days}}; }
Value X(double x) { return Value{x}; }
Value B(bool b) { return Value{b}; }
Value Raw(std::string bytes) { return Value{Bytes{std::move(bytes)}}; }
// The null value, which is distinct from an empty text: "" written to an integer field becomes
// Nul, while "" written to a text field stays S("").
const Value Nul{Null{}};

// One row of a table: the target column, the locale it is written under, the write, and either the
// stored value or the failure expected. Size counts characters for text fields, and 0 there means
// no limit.
struct WriteCase {
    FieldType type;
    int size;
    FormatSettings fs;
    Write write;
    Outcome<Value> want;
};

// Each case writes into a fresh pending record, checks the stored value or
// the failure, and for a success checks that Post sends exactly that value.
void runWrites(const std::vector<WriteCase>& cases) {
    for (const auto& c : cases) {
        std::ostringstream label;
        label << fieldTypeName(c.type) << "(" << c.size << ") '" << c.fs.decimalSeparator << "' " << c.write.label;
        // A new query and column for every case keep one failure or pending record from reaching
        // the next, and make the insert count below start at zero.
        OneColumn t(column("C", c.type, c.size), {}, c.fs);
        // Needed before the write: without a pending record even a well converted value is
        // refused.
        t.query.Append();
        Field& f = t.field();
        expectOutcome<Value>(
            c.want,
            [&] {
                c.write.apply(f);
                // Reads the value back from the pending record, so rounding and cutting are seen
                // to happen at the write and not later in Post.
                return f.raw();
            },
            label.str());
        // An expected failure left no value to send, so the Post checks do not apply.
        if (std::holds_alternative<Err>(c.want)) continue;
        // A throwing Post is recorded against its own label and the loop goes on, so one bad case
        // does not hide the ones after it.
        try {
            t.query.Post();
        } catch (const std::exception& e) {
            ADD_FAILURE() << label.str() << ": Post failed: " << e.what();
            continue;
        }
        // ASSERT returns from runWrites, which skips the remaining cases but keeps inserts[0] from
        // being read when nothing was sent.
        ASSERT_EQ(1u, t.state->inserts.size()) << label.str();
        // Holds for null results too: a field set to Nul counts as assigned, and its column is
        // named in the insert.
        EXPECT_EQ(std::vector<std::string>{"C"}, t.state->inserts[0].columns) << label.str();
        EXPECT_EQ(std::get<Value>(c.want), t.state->inserts[0].values.at(0)) << label.str();
    }
}

// The two locales differ in more than the decimal separator: dot reads and writes dates month
// first, comma day first, as the date cases below show.
const FormatSettings dot = dotFormat();
const FormatSettings comma = commaFormat();

// Builds the expected message around the text exactly as it was given, spaces included. The same
// wording serves for text that is no number and for a number outside the field's range.
std::string invalidInteger(const std::string& text) {
    return "'" + text + "' is not a valid integer value for field 'C'";
}
// Quotes the text as written, before rounding, so 922337203685477.58075 appears with its five
// decimals.
std::string invalidBcd(const std::string& text) { return "'" + text + "' is not a valid BCD value for field 'C'"; }
// The one message SetValue gives for a conversion it refuses. It does not repeat the offending
// value, unlike the messages of the typed setters.
const std::string kInvalid = "Invalid value for field 'C'";

}  // namespace

// The limit counts whole characters, not bytes or UTF-16 units. With size 3, "ação€x" keeps "açã",
// which is five bytes in UTF-8; with size 2, "€😀€" keeps the emoji whole. Spaces count like other
// characters and are not trimmed, so " ção " at size 4 loses just its last space. An empty text
// stays an empty text and does not become null.
TEST(FieldWrite, TextIntoTextIsCutByCharacters) {
    // Long enough to show that size 0 sets no limit, for a string field as well as for a memo.
    const std::string longText(5000, 'x');
    runWrites({
        {F::ftString, 5, dot, asString("abcdefg"), S("abcde")},
        {F::ftString, 3, dot, asString("ação€x"), S("açã")},
        {F::ftString, 2, dot, asString("€😀€"), S("€😀")},
        {F::ftString, 0, dot, asString(longText), S(longText)},
        {F::ftMemo, 0, dot, asString(longText), S(longText)},
        {F::ftString, 10, dot, asString(""), S("")},
        {F::ftFixedChar, 4, dot, asString("ab  "), S("ab  ")},
        {F::ftWideString, 4, dot, asString(" ção "), S(" ção")},
        {F::ftVarBytes, 0, dot, asString("ab"), Raw("ab")},
    });
}

// Every way a value reaches a text field too short for it counts one cut
// value, once stored; what fits, what has no size and what is not stored
// count nothing.
TEST(FieldWrite, CutValuesAreCountedWhenStored) {
    // The cuts member is what a single write adds to the counters, 0 or 1, however many characters
    // are lost.
    struct Case {
        FieldType type;
        int size;
        Write write;
        int cuts;
    };
    // What counts is the length of the converted text. 12345.5 becomes seven characters, so it is
    // cut at size 4 but not at 8; a date becomes "03/15/2023" and is cut at 5; false becomes
    // "False" and is cut at 4. The integer row shows that size 0 on a number field cuts nothing.
    const std::vector<Case> cases{
        {F::ftString, 5, asString("abcdefg"), 1},
        {F::ftString, 5, asString("abcde"), 0},
        {F::ftString, 3, asString("ação€"), 1},
        {F::ftString, 3, asString("açã"), 0},
        {F::ftString, 0, asString(std::string(5000, 'x')), 0},
        {F::ftMemo, 0, asString(std::string(5000, 'x')), 0},
        {F::ftWideString, 2, asString("€€€"), 1},
        {F::ftFixedChar, 2, asString("abc"), 1},
        {F::ftString, 4, asFloat(12345.5), 1},
        {F::ftString, 8, asFloat(12345.5), 0},
        {F::ftString, 5, asDateTime(kMar15_2023), 1},
        {F::ftString, 4, asBoolean(false), 1},
        {F::ftString, 3, value(I(12345)), 1},
        {F::ftString, 2, value(Raw("abc")), 1},
        {F::ftString, 2, value(D("1.25")), 1},
        {F::ftInteger, 0, asString("12345"), 0},
    };
    for (const auto& c : cases) {
        const std::string label =
            std::string(fieldTypeName(c.type)) + "(" + std::to_string(c.size) + ") " + c.write.label;
        OneColumn t(column("C", c.type, c.size), {}, dot);
        t.query.Append();
        c.write.apply(t.field());
        // The field and its query both keep a count. With a single column the two must agree.
        EXPECT_EQ(c.cuts, t.field().CutValues()) << label;
        EXPECT_EQ(c.cuts, t.query.CutValues()) << label;
        // Written again in the same record: each stored value counts.
        c.write.apply(t.field());
        // Overwriting a value does not take back the earlier cut: a write that counts 1 brings the
        // total to 2, and one that counts 0 leaves it at 0.
        EXPECT_EQ(2 * c.cuts, t.field().CutValues()) << label;
    }
}

TEST(FieldWrite, ACutValueThatIsNotStoredCountsNothing) {
    // Size 3 makes "abcdef" and "abcd" too long while "ab" fits.
    OneColumn t(column("C", F::ftString, 3), {}, dot);
    // No pending record: converted (and cut), refused, not counted...
    expectFailure(
        dbErr("QueryDestino: Dataset not in edit or insert mode"), [&] { t.field().SetAsString("abcdef"); },
        "no record");
    // Cutting happens during conversion but counting waits for the store, so a write refused in
    // between must leave the counter alone.
    EXPECT_EQ(0, t.field().CutValues());
    // ...and the refused cut does not stick to the next value, which fits.
    t.query.Append();
    t.field().SetAsString("ab");
    EXPECT_EQ(0, t.field().CutValues());
    EXPECT_EQ(0, t.query.CutValues());
    // The counter does move once a cut value is stored, which gives the zeros above their meaning.
    t.field().SetAsString("abcd");
    EXPECT_EQ(1, t.query.CutValues());
}

// The text must be a whole number from first to last character: a sign is accepted, while a
// leading space, a decimal part or a lone "-" is not. Empty text means null. Limits follow the
// field type: 32 bits signed for ftInteger, 16 for ftSmallint, 0 to 65535 for ftWord and 64 bits
// signed for ftLargeint.
TEST(FieldWrite, TextIntoIntegers) {
    // Limits are tested from both sides: 2147483647 is stored, and 2147483648 fails instead of
    // wrapping to a negative number.
    runWrites({
        {F::ftInteger, 0, dot, asString("42"), I(42)},
        {F::ftInteger, 0, dot, asString("+7"), I(7)},
        {F::ftInteger, 0, dot, asString("-2147483648"), I(-2147483648LL)},
        {F::ftInteger, 0, dot, asString("2147483647"), I(2147483647)},
        {F::ftInteger, 0, dot, asString("2147483648"), dbErr(invalidInteger("2147483648"))},
        {F::ftInteger, 0, dot, asString("4.5"), dbErr(invalidInteger("4.5"))},
        {F::ftInteger, 0, dot, asString(" 42"), dbErr(invalidInteger(" 42"))},
        {F::ftInteger, 0, dot, asString("abc"), dbErr(invalidInteger("abc"))},
        {F::ftInteger, 0, dot, asString("-"), dbErr(invalidInteger("-"))},
        {F::ftInteger, 0, dot, asString(""), Nul},
        {F::ftSmallint, 0, dot, asString("-32768"), I(-32768)},
        {F::ftSmallint, 0, dot, asString("32768"), dbErr(invalidInteger("32768"))},
        {F::ftWord, 0, dot, asString("65535"), I(65535)},
        {F::ftWord, 0, dot, asString("-1"), dbErr(invalidInteger("-1"))},
        {F::ftLargeint, 0, dot, asString("9223372036854775807"), I(std::numeric_limits<std::int64_t>::max())},
        {F::ftLargeint, 0, dot, asString("-9223372036854775808"), I(std::numeric_limits<std::int64_t>::min())},
        {F::ftLargeint, 0, dot, asString("9223372036854775808"), dbErr(invalidInteger("9223372036854775808"))},
    });
}

// The decimal separator of the format settings is the one accepted, so "1.5" fails under comma
// instead of being read as 15 or 1.5. A number too small for a double, 1e-400, becomes 0, while
// one too large, 1e999, fails. The word "nan" is refused, and empty text is null.
TEST(FieldWrite, TextIntoFloat) {
    // The common end of the message; each case puts its quoted text in front.
    const std::string bad = "is not a valid floating point value for field 'C'";
    runWrites({
        {F::ftFloat, 0, dot, asString("1.5"), X(1.5)},
        {F::ftFloat, 0, comma, asString("1,5"), X(1.5)},
        {F::ftFloat, 0, comma, asString("-1,5E3"), X(-1500)},
        {F::ftFloat, 0, dot, asString("1e-400"), X(0)},
        {F::ftFloat, 0, comma, asString("1.5"), dbErr("'1.5' " + bad)},
        {F::ftFloat, 0, dot, asString("1,5"), dbErr("'1,5' " + bad)},
        {F::ftFloat, 0, dot, asString("1e999"), dbErr("'1e999' " + bad)},
        {F::ftFloat, 0, dot, asString("nan"), dbErr("'nan' " + bad)},
        {F::ftFloat, 0, dot, asString(""), Nul},
    });
}

// A fifth decimal of 5 rounds away from zero: 1234.56785 gives 1234.5679 and its negative gives
// -1234.5679, where half to even would give 1234.5678. The digits are not passed through a double,
// which could not hold the 18 digits of 12345678901234.9999.
TEST(FieldWrite, TextIntoBcdIsExactAndRoundedToFourDecimals) {
    // The range is that of a 64-bit integer counting ten-thousandths, and it is checked after
    // rounding. 922337203685477.58075 rounds up to 922337203685477.5808, one step past the
    // maximum, and so fails; the same digits with a minus sign and four decimals are the minimum
    // and are stored.
    runWrites({
        {F::ftBCD, 0, dot, asString("1234.56785"), D("1234.5679")},
        {F::ftBCD, 0, dot, asString("-1234.56785"), D("-1234.5679")},
        {F::ftBCD, 0, dot, asString("1234.56784999"), D("1234.5678")},
        {F::ftBCD, 0, comma, asString("1234,5"), D("1234.5")},
        {F::ftBCD, 0, dot, asString("0.00005"), D("0.0001")},
        {F::ftBCD, 0, dot, asString("0.00004999"), D("0")},
        {F::ftBCD, 0, dot, asString("12345678901234.9999"), D("12345678901234.9999")},
        {F::ftBCD, 0, dot, asString("922337203685477.5807"), D("922337203685477.5807")},
        {F::ftBCD, 0, dot, asString("-922337203685477.5808"), D("-922337203685477.5808")},
        {F::ftBCD, 0, dot, asString("922337203685477.58075"), dbErr(invalidBcd("922337203685477.58075"))},
        {F::ftBCD, 0, dot, asString("922337203685477.5808"), dbErr(invalidBcd("922337203685477.5808"))},
        {F::ftBCD, 0, comma, asString("1.5"), dbErr(invalidBcd("1.5"))},
        {F::ftBCD, 0, dot, asString("12x"), dbErr(invalidBcd("12x"))},
        {F::ftBCD, 0, dot, asString(""), Nul},
    });
}

// Letter case is ignored and one letter is enough, so "T" and "tRu" are true. A text longer than
// the word ("Truex"), a digit, and the letters "S" and "N" are refused. Empty text gives null,
// although it is formally a prefix of both words.
TEST(FieldWrite, TextIntoBooleanTakesOnlyPrefixesOfTrueAndFalse) {
    const auto bad = [](const std::string& t) {
        return dbErr("'" + t + "' is not a valid boolean value for field 'C'");
    };
    runWrites({
        {F::ftBoolean, 0, dot, asString("T"), B(true)},
        {F::ftBoolean, 0, dot, asString("tRu"), B(true)},
        {F::ftBoolean, 0, dot, asString("f"), B(false)},
        {F::ftBoolean, 0, dot, asString("FALSE"), B(false)},
        {F::ftBoolean, 0, dot, asString("S"), bad("S")},
        {F::ftBoolean, 0, dot, asString("N"), bad("N")},
        {F::ftBoolean, 0, dot, asString("Truex"), bad("Truex")},
        {F::ftBoolean, 0, dot, asString("1"), bad("1")},
        {F::ftBoolean, 0, dot, asString(""), Nul},
    });
}

// The locale fixes the order of day and month as well as the separator, so 03/15/2023 fails under
// comma because there is no month 15. The field type then picks its part: ftDate drops 18:00:00,
// ftTime stores it alone as 0.75. One-digit months and hours and a missing seconds part are
// accepted, but a day such as 31/02 is refused, not moved into March.
TEST(FieldWrite, TextIntoDatesByTheLocaleFormats) {
    // Uses convErr, not dbErr: this failure is a conversion error whose message does not name the
    // field, and callers that tell the two kinds apart depend on that.
    const auto bad = [](const std::string& t) { return convErr("'" + t + "' is not a valid date and time"); };
    runWrites({
        {F::ftDate, 0, dot, asString("03/15/2023"), DT(kMar15_2023)},
        {F::ftDate, 0, comma, asString("15/03/2023"), DT(kMar15_2023)},
        {F::ftDate, 0, germanFormat(), asString("15.03.2023"), DT(kMar15_2023)},
        {F::ftDate, 0, dot, asString("03/15/2023 18:00:00"), DT(kMar15_2023)},
        {F::ftDateTime, 0, comma, asString("15/03/2023 12:00:00"), DT(kMar15_2023 + 0.5)},
        {F::ftDateTime, 0, dot, asString("3/15/2023 6:00"), DT(kMar15_2023 + 0.25)},
        {F::ftDateTime, 0, dot, asString("12/31/1899"), DT(1)},
        {F::ftTime, 0, dot, asString("18:00:00"), DT(0.75)},
        {F::ftDate, 0, comma, asString("31/02/2023"), bad("31/02/2023")},
        {F::ftDate, 0, comma, asString("03/15/2023"), bad("03/15/2023")},
        {F::ftDateTime, 0, dot, asString("03/15/2023 25:00:00"), bad("03/15/2023 25:00:00")},
        {F::ftDateTime, 0, dot, asString("abc"), bad("abc")},
        {F::ftDateTime, 0, dot, asString(""), Nul},
    });
}

// Ties go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4; this differs from BCD fields,
// where ties go away from zero. The range is checked on the rounded number: 2147483647.4 fits,
// while 2147483647.5 becomes 2147483648 and fails with that number in its message.
TEST(FieldWrite, FloatRoundsIntoIntegersHalfToEvenWithinRange) {
    // 1e19 and NaN have no 64-bit integer, so they must be refused before a cast, which would be
    // undefined. The lowest 64-bit integer is a power of two, exact as a double, and is accepted.
    runWrites({
        {F::ftInteger, 0, dot, asFloat(2.5), I(2)},
        {F::ftInteger, 0, dot, asFloat(3.5), I(4)},
        {F::ftInteger, 0, dot, asFloat(-2.5), I(-2)},
        {F::ftInteger, 0, dot, asFloat(-3.5), I(-4)},
        {F::ftInteger, 0, dot, asFloat(2.4999), I(2)},
        {F::ftInteger, 0, dot, asFloat(2.5001), I(3)},
        {F::ftInteger, 0, dot, asFloat(2147483647.4), I(2147483647)},
        {F::ftInteger, 0, dot, asFloat(2147483647.5),
         dbErr("2147483648 is not a valid value for field 'C'. The allowed range is -2147483648 to 2147483647")},
        {F::ftSmallint, 0, dot, asFloat(40000),
         dbErr("40000 is not a valid value for field 'C'. The allowed range is -32768 to 32767")},
        {F::ftWord, 0, dot, asFloat(-1),
         dbErr("-1 is not a valid value for field 'C'. The allowed range is 0 to 65535")},
        {F::ftLargeint, 0, dot, asFloat(1e19),
         dbErr("1E19 is not a valid value for field 'C'. The allowed range is -9223372036854775808 to "
               "9223372036854775807")},
        {F::ftLargeint, 0, dot, asFloat(-9223372036854775808.0), I(std::numeric_limits<std::int64_t>::min())},
        {F::ftInteger, 0, dot, asFloat(std::nan("")),
         dbErr("NAN is not a valid value for field 'C'. The allowed range is -2147483648 to 2147483647")},
    });
}

// BCD targets get the decimal a person would read, so 0.1 is stored as 0.1 and not as the longer
// expansion of the double. Text works the same way: 0.1 + 0.2 gives "0.3". Dates split the number,
// ftDate keeping the whole days and ftTime the fraction.
TEST(FieldWrite, FloatIntoOtherTargets) {
    // Stops just before the decimals because the limits are printed with the locale's separator;
    // the comma case below adds ",5808".
    const std::string bcdRange = " is not a valid value for field 'C'. The allowed range is -922337203685477";
    // The memo, blob and boolean rows fail on the field type itself, whatever the number. SetValue
    // is wider: a double given that way to a memo is stored as text.
    runWrites({
        {F::ftFloat, 0, dot, asFloat(2.5), X(2.5)},
        {F::ftBCD, 0, dot, asFloat(0.1), D("0.1")},
        {F::ftBCD, 0, dot, asFloat(2.675), D("2.675")},
        {F::ftBCD, 0, dot, asFloat(1.00005), D("1.0001")},
        {F::ftBCD, 0, dot, asFloat(-1.00005), D("-1.0001")},
        {F::ftBCD, 0, dot, asFloat(1e14), D("100000000000000")},
        {F::ftBCD, 0, dot, asFloat(922337203685477.5), D("922337203685477.5")},
        {F::ftBCD, 0, comma, asFloat(1e15), dbErr("1E15" + bcdRange + ",5808 to 922337203685477,5807")},
        {F::ftDateTime, 0, dot, asFloat(kMar15_2023 + 0.75), DT(kMar15_2023 + 0.75)},
        {F::ftDate, 0, dot, asFloat(kMar15_2023 + 0.75), DT(kMar15_2023)},
        {F::ftTime, 0, dot, asFloat(kMar15_2023 + 0.75), DT(0.75)},
        {F::ftString, 0, dot, asFloat(1.5), S("1.5")},
        {F::ftString, 0, comma, asFloat(1.5), S("1,5")},
        {F::ftString, 0, dot, asFloat(1e20), S("1E20")},
        {F::ftString, 0, dot, asFloat(0.1 + 0.2), S("0.3")},
        {F::ftString, 3, dot, asFloat(12345), S("123")},
        {F::ftBoolean, 0, dot, asFloat(1), dbErr("Cannot access field 'C' as type Float")},
        {F::ftMemo, 0, dot, asFloat(1), dbErr("Cannot access field 'C' as type Float")},
        {F::ftBlob, 0, dot, asFloat(1), dbErr("Cannot access field 'C' as type Float")},
    });
}

// As text, a time is written when the day has a fraction and left out at midnight: 45000 gives
// "03/15/2023" and 45000.5 adds "12:00:00". One minute is 1/1440 of a day. The size limit is
// applied to the finished text, so "15/03/2023" at size 5 leaves "15/03".
TEST(FieldWrite, DateTimeIntoDatesAndText) {
    // Number fields refuse SetAsDateTime even though the value is a double underneath, and so does
    // a memo.
    const std::string bad = "Cannot access field 'C' as type DateTime";
    runWrites({
        {F::ftDateTime, 0, dot, asDateTime(kMar15_2023 + 0.5), DT(kMar15_2023 + 0.5)},
        {F::ftDate, 0, dot, asDateTime(kMar15_2023 + 0.5), DT(kMar15_2023)},
        {F::ftTime, 0, dot, asDateTime(kMar15_2023 + 0.5), DT(0.5)},
        {F::ftString, 0, dot, asDateTime(kMar15_2023 + 0.5), S("03/15/2023 12:00:00")},
        {F::ftString, 0, dot, asDateTime(kMar15_2023), S("03/15/2023")},
        {F::ftString, 0, germanFormat(), asDateTime(kMar15_2023 + 1.0 / 1440), S("15.03.2023 00:01:00")},
        {F::ftString, 5, comma, asDateTime(kMar15_2023), S("15/03")},
        {F::ftInteger, 0, dot, asDateTime(1), dbErr(bad)},
        {F::ftFloat, 0, dot, asDateTime(1), dbErr(bad)},
        {F::ftBCD, 0, dot, asDateTime(1), dbErr(bad)},
        {F::ftBoolean, 0, dot, asDateTime(1), dbErr(bad)},
        {F::ftMemo, 0, dot, asDateTime(1), dbErr(bad)},
    });
}

// Text fields get the words "True" and "False", then cut to size, so false at size 1 is "F".
// Integer fields get 1 or 0, but a float field refuses.
TEST(FieldWrite, BooleanIntoTargets) {
    runWrites({
        {F::ftBoolean, 0, dot, asBoolean(true), B(true)},
        {F::ftString, 0, dot, asBoolean(true), S("True")},
        {F::ftString, 0, dot, asBoolean(false), S("False")},
        {F::ftString, 1, dot, asBoolean(false), S("F")},
        {F::ftInteger, 0, dot, asBoolean(true), I(1)},
        {F::ftSmallint, 0, dot, asBoolean(false), I(0)},
        {F::ftFloat, 0, dot, asBoolean(true), dbErr("Cannot access field 'C' as type Boolean")},
        {F::ftDate, 0, dot, asBoolean(true), dbErr("Cannot access field 'C' as type Boolean")},
    });
}

// SetValue replaces the detailed messages by kInvalid: the text "x" for an integer, or a bad date,
// no longer quotes itself. Null is accepted by number and text fields alike.
TEST(FieldWrite, RawValuesConvertToTheTargetKindOrAreInvalid) {
    // The largest 64-bit integer fits ftLargeint as it is, but is beyond the BCD limit of about
    // 922 trillion.
    const auto maxI = std::numeric_limits<std::int64_t>::max();
    // The source kind changes the rule. A double 2.5 rounds to 2 in an integer field, but the
    // decimal 12.5 is refused because digits would be lost, while 12.000 passes as 12. The integer
    // 2 is true for a boolean field, yet a double 1.5 or a decimal 1 is refused. A date-time goes
    // into a float but not into an integer.
    runWrites({
        {F::ftInteger, 0, dot, value(Nul), Nul},
        {F::ftString, 0, dot, value(Nul), Nul},
        // text
        {F::ftInteger, 0, dot, value(S("42")), I(42)},
        {F::ftInteger, 0, dot, value(S("x")), dbErr(kInvalid)},
        {F::ftInteger, 0, dot, value(S("")), Nul},
        {F::ftBoolean, 0, dot, value(S("S")), dbErr(kInvalid)},
        {F::ftDate, 0, dot, value(S("99/99/2020")), dbErr(kInvalid)},
        {F::ftBCD, 0, comma, value(S("1,25")), D("1.25")},
        {F::ftString, 2, dot, value(S("abc")), S("ab")},
        {F::ftWideMemo, 0, dot, value(S("ção")), S("ção")},
        {F::ftBlob, 0, dot, value(S("ab")), Raw("ab")},
        // 64-bit integers
        {F::ftSmallint, 0, dot, value(I(70000)), dbErr(kInvalid)},
        {F::ftLargeint, 0, dot, value(I(maxI)), I(maxI)},
        {F::ftFloat, 0, dot, value(I(5)), X(5)},
        {F::ftBCD, 0, dot, value(I(-5)), D("-5")},
        {F::ftBCD, 0, dot, value(I(maxI)), dbErr(kInvalid)},
        {F::ftString, 0, dot, value(I(-12)), S("-12")},
        {F::ftBoolean, 0, dot, value(I(2)), B(true)},
        {F::ftDate, 0, dot, value(I(45000)), DT(kMar15_2023)},
        {F::ftVarBytes, 0, dot, value(I(1)), dbErr(kInvalid)},
        // doubles
        {F::ftInteger, 0, dot, value(X(2.5)), I(2)},
        {F::ftInteger, 0, dot, value(X(1e10)), dbErr(kInvalid)},
        {F::ftBCD, 0, dot, value(X(0.1)), D("0.1")},
        {F::ftMemo, 0, comma, value(X(1.5)), S("1,5")},
        {F::ftBoolean, 0, dot, value(X(1.5)), dbErr(kInvalid)},
        // decimals
        {F::ftBCD, 0, dot, value(D("12.50")), D("12.5")},
        {F::ftBCD, 0, dot, value(D("1e20")), dbErr(kInvalid)},
        {F::ftInteger, 0, dot, value(D("12.000")), I(12)},
        {F::ftInteger, 0, dot, value(D("12.5")), dbErr(kInvalid)},
        {F::ftInteger, 0, dot, value(D("3000000000")), dbErr(kInvalid)},
        {F::ftLargeint, 0, dot, value(D("-9223372036854775808")), I(std::numeric_limits<std::int64_t>::min())},
        {F::ftFloat, 0, dot, value(D("12.5")), X(12.5)},
        {F::ftString, 0, comma, value(D("12.5")), S("12,5")},
        {F::ftBoolean, 0, dot, value(D("1")), dbErr(kInvalid)},
        // logicals
        {F::ftBoolean, 0, dot, value(B(true)), B(true)},
        {F::ftString, 0, dot, value(B(false)), S("False")},
        {F::ftInteger, 0, dot, value(B(true)), I(1)},
        {F::ftFloat, 0, dot, value(B(true)), dbErr(kInvalid)},
        // date-times
        {F::ftDate, 0, dot, value(DT(kMar15_2023 + 0.5)), DT(kMar15_2023)},
        {F::ftDateTime, 0, dot, value(DT(kMar15_2023 + 0.5)), DT(kMar15_2023 + 0.5)},
        {F::ftString, 0, dot, value(DT(kMar15_2023 + 0.5)), S("03/15/2023 12:00:00")},
        {F::ftFloat, 0, dot, value(DT(kMar15_2023 + 0.5)), X(kMar15_2023 + 0.5)},
        {F::ftInteger, 0, dot, value(DT(1)), dbErr(kInvalid)},
        // bytes
        {F::ftVarBytes, 0, dot, value(Raw("\x00\x01")), Raw("\x00\x01")},
        {F::ftString, 0, dot, value(Raw("ab")), S("ab")},
        {F::ftInteger, 0, dot, value(Raw("1")), dbErr(kInvalid)},
    });
}

// Conversion comes first: a text the target cannot take reports its own
// failure even when no record is pending; a good one reports the missing record.
TEST(FieldWrite, WithoutPendingRecordConversionFailsFirst) {
    // The message starts with the name of the query, which the support class is expected to set to
    // QueryDestino.
    const std::string notEditing = "QueryDestino: Dataset not in edit or insert mode";
    struct Case {
        FieldType type;
        Write write;
        // Plain Err, not an Outcome: without a pending record no write in the table may succeed.
        Err want;
    };
    // Empty text for an integer converts well, to null, so it reports the missing record. "abc"
    // and a float for a boolean field fail earlier, with their own messages.
    const std::vector<Case> cases = {
        {F::ftString, asString("x"), dbErr(notEditing)},
        {F::ftInteger, asString(""), dbErr(notEditing)},
        {F::ftInteger, asString("12"), dbErr(notEditing)},
        {F::ftInteger, asString("abc"), dbErr(invalidInteger("abc"))},
        {F::ftDate, asString("31/31/2020"), convErr("'31/31/2020' is not a valid date and time")},
        {F::ftDate, asDateTime(45000), dbErr(notEditing)},
        {F::ftFloat, asFloat(1), dbErr(notEditing)},
        {F::ftBoolean, asFloat(1), dbErr("Cannot access field 'C' as type Float")},
        {F::ftString, asBoolean(true), dbErr(notEditing)},
        {F::ftString, value(Nul), dbErr(notEditing)},
    };
    for (const auto& c : cases) {
        OneColumn t(column("C", c.type), {}, dot);
        expectFailure(
            c.want, [&] { c.write.apply(t.field()); }, std::string(fieldTypeName(c.type)) + " " + c.write.label);
        // After a cancelled record the same holds.
        t.query.Append();
        // Cancel must bring back the very state of a query that was never appended to, so the same
        // failures are expected in the same order.
        t.query.Cancel();
        expectFailure(
            c.want, [&] { c.write.apply(t.field()); }, "after Cancel: " + c.write.label);
    }
}

// The last argument of column marks the column read-only. The refusal holds for every setter tried
// here and also for null.
TEST(FieldWrite, ReadOnlyFieldCannotBeModified) {
    OneColumn t(column("C", F::ftAutoInc, 0, true), {}, dot);
    t.query.Append();
    // The loop stays on one pending record, so a refused write must also leave the record usable
    // for the next.
    for (const Write& w : {asString("1"), asFloat(1), asBoolean(true), value(I(1)), value(Nul)})
        expectFailure(
            dbErr("Field 'C' cannot be modified"), [&] { w.apply(t.field()); }, w.label);
    // Post still succeeds: a record in which nothing was assigned is a valid one.
    t.query.Post();
    ASSERT_EQ(1u, t.state->inserts.size());
    // Shows that a refused write does not mark the field as assigned; otherwise the column would
    // be sent.
    EXPECT_TRUE(t.state->inserts[0].columns.empty());
}
