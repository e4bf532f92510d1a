/*
 * Reads and writes one column of a query's current record, converting between the stored value and
 * the type the caller asks for. The value itself lives in the owning Query; raw() fetches it by
 * column index, and the getters visit its variant. A setter first converts its argument to the
 * column's type in one of the from... methods, then store() checks that the record may be written
 * and hands the result to the query. Cuts made by fitText reach store() through a flag. Decimals
 * travel as digit text with '.' and are checked as counts of ten-thousandths; date-times are day
 * counts in a double.
 */
#include "field.h"

#include <cmath>
#include <limits>
#include <utility>

#include "connection.h"
#include "dataaccess/common/ascii.h"
#include "dataaccess/common/calendar.h"
#include "dataaccess/common/digits.h"
#include "dataaccess/common/utf8.h"
#include "errors.h"
#include "query.h"
#include "textconv.h"

namespace tabrino::da {

namespace {

// Merges several lambdas into one callable for std::visit. The using line brings in every base's
// call operator so that overload resolution picks the lambda by the alternative held; a type no
// lambda accepts fails to compile.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

struct IntRange {
    std::int64_t min;
    std::int64_t max;
};

// Inclusive limits for an integer column. The default covers ftLargeint and ftAutoInc, which take
// the whole int64 range, so callers must test isIntegerType first: any other type would get that
// range too.
IntRange rangeOf(FieldType t) {
    switch (t) {
    case FieldType::ftSmallint: return {-32768, 32767};
    case FieldType::ftInteger: return {-2147483648LL, 2147483647LL};
    case FieldType::ftWord: return {0, 65535};
    default: return {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()};
    }
}

bool isLongText(FieldType t) { return t == FieldType::ftMemo || t == FieldType::ftWideMemo; }

// Text written to a text field: short and long text alike; the long kinds
// refuse numbers, dates and logicals written through the typed accessors.
bool isShortText(FieldType t) { return isTextType(t) && !isLongText(t); }

// A non-empty prefix of `word`, ignoring letter case.
bool isPrefixOf(const std::string& text, std::string_view word) {
    // The size test comes before substr, so a text longer than the word is refused rather than
    // compared with its start. "t" and "TRU" match "True"; "Truex" and "" do not.
    return !text.empty() && text.size() <= word.size() && ascii::equalsNoCase(text, word.substr(0, text.size()));
}

// Day counts the calendar can show: 0001-01-01 to 9999-12-31.
bool representableDate(double days) {
    // The upper bound is exclusive because a day count carries the time in its fraction: any
    // moment of the last day lies below kEndDay. NaN and infinities are refused first.
    return std::isfinite(days) && days >= static_cast<double>(calendar::kFirstDay) &&
           days < static_cast<double>(calendar::kEndDay);
}

// BCD values are counts of ten-thousandths, as on the original platform.
constexpr int kBcdPlaces = 4;

// Keeps the part of a day count that the column type holds. For 2.75, ftDate keeps 2 and ftTime
// keeps 0.75; for -1.25 the time is 0.25, since the sign belongs to the day and not to the time.
double forDateType(FieldType t, double days) {
    switch (t) {
    case FieldType::ftDate: return std::trunc(days);
    case FieldType::ftTime: return std::fabs(days - std::trunc(days));
    default: return days;
    }
}

}  // namespace

Field::Field(Query& owner, ColumnInfo info, int index) : owner_(owner), info_(std::move(info)), index_(index) {}

// The reference points at the value the owning query holds for its current record, so a Field
// keeps no copy and follows the query as the record changes.
const Value& Field::raw() const { return owner_.currentValue(index_); }

bool Field::IsNull() const { return isNull(raw()); }

const FormatSettings& Field::format() const { return owner_.GetConnection().Format(); }

void Field::accessError(const char* typeName) const {
    throw DatabaseError("Cannot access field '" + info_.name + "' as type " + typeName);
}

void Field::invalidValue() const { throw DatabaseError("Invalid value for field '" + info_.name + "'"); }

// Reads stored digits as a count of ten-thousandths: "12.5" gives 125000. The separator is always
// '.', whatever the connection's format says, because stored decimals are written that way.
// Overflow gets its own exception type, so a handler for DatabaseError does not catch it;
// malformed digits do raise DatabaseError.
std::int64_t Field::bcdUnits(const Decimal& d) const {
    const auto r = digits::fromText(d.digits, kBcdPlaces, '.', true);
    if (r.status == digits::Status::overflow) throw BcdOverflowError("BCD overflow: " + d.digits);
    if (r.status != digits::Status::ok)
        throw DatabaseError("'" + d.digits + "' is not a valid BCD value for field '" + info_.name + "'");
    return r.value;
}

// A size of zero or less means no limit. The length before and after shows whether anything was
// cut; the flag is only raised here, never cleared, and store() takes it. Every conversion that
// ends in text calls this as its last step, so a failed conversion leaves no flag behind.
std::string Field::fitText(std::string text) const {
    if (info_.size > 0) {
        const std::size_t before = text.size();
        utf8::cut(text, static_cast<std::size_t>(info_.size));
        if (text.size() != before) cutPending_ = true;
    }
    return text;
}

// ---- reading ----------------------------------------------------------

std::string Field::AsString() const {
    const auto& fs = format();
    // Numbers, decimals and dates follow the connection's format settings, while integers and
    // logicals have one fixed spelling. Decimals pass through bcdUnits, so reading one as text can
    // throw if its digits do not fit the ten-thousandths count.
    return std::visit(
        Overloaded{
            [](const Null&) { return std::string(); },
            [](std::int64_t i) { return std::to_string(i); },
            [&](double d) { return textconv::formatFloat(d, fs.decimalSeparator); },
            [&](const Decimal& d) { return digits::toShortText(bcdUnits(d), kBcdPlaces, fs.decimalSeparator); },
            [](const std::string& s) { return s; },
            [](bool b) { return std::string(b ? "True" : "False"); },
            [&](const DateTime& dt) {
                // A DateTime holds only a day count, so the column type decides whether the date,
                // the time or both are shown. A DateTime in an ftVariant column takes the default
                // and shows both.
                switch (info_.type) {
                case FieldType::ftDate: return textconv::dateText(dt.days, fs);
                case FieldType::ftTime: return textconv::timeText(dt.days, fs);
                default: return textconv::dateTimeText(dt.days, fs);
                }
            },
            [](const Bytes& b) { return b.data; },
        },
        raw());
}

double Field::AsDateTime() const {
    // All branches of a visit must return the same type. The refusing lambdas spell out "->
    // double" because a body that only calls accessError would otherwise be deduced as void and
    // the visit would not compile.
    return std::visit(Overloaded{
                          [](const Null&) { return 0.0; },
                          [](std::int64_t i) { return static_cast<double>(i); },
                          [](double d) { return d; },
                          [&](const Decimal& d) { return static_cast<double>(bcdUnits(d)) / 10000.0; },
                          [&](const std::string& s) {
                              // Text is read with the connection's format as a full date and time,
                              // whatever the column type. Numbers, by contrast, are taken as day
                              // counts with no parsing.
                              auto days = textconv::parseDateTime(s, format(), textconv::DateKind::dateTime);
                              if (!days) throw ConvertError("'" + s + "' is not a valid date and time");
                              return *days;
                          },
                          [&](bool) -> double { accessError("DateTime"); },
                          [](const DateTime& dt) { return dt.days; },
                          [&](const Bytes&) -> double { accessError("DateTime"); },
                      },
                      raw());
}

double Field::AsFloat() const {
    return std::visit(Overloaded{
                          [](const Null&) { return 0.0; },
                          [](std::int64_t i) { return static_cast<double>(i); },
                          [](double d) { return d; },
                          [&](const Decimal& d) { return static_cast<double>(bcdUnits(d)) / 10000.0; },
                          [&](const std::string& s) {
                              auto x = textconv::parseFloat(s, format().decimalSeparator);
                              if (!x) throw ConvertError("'" + s + "' is not a valid floating point value");
                              return *x;
                          },
                          [&](bool) -> double { accessError("Float"); },
                          [](const DateTime& dt) { return dt.days; },
                          [&](const Bytes&) -> double { accessError("Float"); },
                      },
                      raw());
}

// Integers count as true when they are not zero, but doubles and decimals are refused rather than
// compared with zero. Text must be a prefix of "True" or "False".
bool Field::AsBoolean() const {
    return std::visit(Overloaded{
                          [](const Null&) { return false; },
                          [](std::int64_t i) { return i != 0; },
                          [&](double) -> bool { accessError("Boolean"); },
                          [&](const Decimal&) -> bool { accessError("Boolean"); },
                          [&](const std::string& s) {
                              // Needed before the prefix tests: isPrefixOf refuses empty text, so
                              // without this line an empty string would end in the ConvertError
                              // below instead of reading as false like null.
                              if (s.empty()) return false;
                              if (isPrefixOf(s, "True")) return true;
                              if (isPrefixOf(s, "False")) return false;
                              throw ConvertError("'" + s + "' is not a valid boolean value");
                          },
                          [](bool b) { return b; },
                          [&](const DateTime&) -> bool { accessError("Boolean"); },
                          [&](const Bytes&) -> bool { accessError("Boolean"); },
                      },
                      raw());
}

Value Field::GetValue() const {
    const Value& v = raw();
    if (isNull(v)) {
        // Long text and long byte strings read as empty text, which any
        // target takes (numbers and dates store it as null).
        if (isLongText(info_.type) || info_.type == FieldType::ftBlob) return std::string();
        return v;
    }
    // Rewrites the decimal to at most four places, so the receiver sees the same number AsString
    // shows. It can throw BcdOverflowError, unlike a read through raw(), which returns the stored
    // digits untouched.
    if (const auto* d = std::get_if<Decimal>(&v)) return Decimal{digits::toShortText(bcdUnits(*d), kBcdPlaces)};
    return v;
}

// ---- conversions for writing ------------------------------------------

Value Field::fromText(std::string&& text) const {
    // Text into a text field keeps its storage.
    if (isTextType(info_.type)) return fitText(std::move(text));
    // Parsing only needs to read the text, so the other types share the const overload. The cast
    // selects it; passing the text on with std::move would call this same method again without
    // end.
    return fromText(static_cast<const std::string&>(text));
}

// The order of the tests decides what empty text means. Text, binary and variant columns come
// first and keep it as an empty value; ftUnknown refuses it like any other text; for the remaining
// types it becomes null. Text that does not parse raises DatabaseError, except for dates, which
// raise ConvertError.
Value Field::fromText(const std::string& text) const {
    const FieldType t = info_.type;
    if (isTextType(t)) return fitText(text);
    if (isBinaryType(t)) return Bytes{text};
    if (t == FieldType::ftVariant) return text;
    if (t == FieldType::ftUnknown) accessError("String");
    if (text.empty()) return Null{};

    const auto& fs = format();
    // Made only on failure: this runs for every value copied.
    const auto notValid = [&](const char* kind) {
        return DatabaseError("'" + text + "' is not a valid " + kind + " value for field '" + info_.name + "'");
    };
    if (isIntegerType(t)) {
        const auto n = textconv::parseInteger(text);
        const auto range = rangeOf(t);
        // Unparsable text and a number outside the column's range give the same message. "40000"
        // is refused by ftSmallint, whose limit is 32767, but accepted by ftWord, whose limit is
        // 65535.
        if (!n || *n < range.min || *n > range.max) throw notValid("integer");
        return *n;
    }
    switch (t) {
    case FieldType::ftFloat: {
        const auto x = textconv::parseFloat(text, fs.decimalSeparator);
        if (!x) throw notValid("floating point");
        return *x;
    }
    case FieldType::ftBCD: {
        // The input uses the connection's decimal separator, but the stored digits must use '.',
        // which is what bcdUnits expects. With ',' as separator, "1,5" becomes 15000
        // ten-thousandths and is then written back as digits.
        const auto r = digits::fromText(text, kBcdPlaces, fs.decimalSeparator, true);
        if (r.status != digits::Status::ok) throw notValid("BCD");
        return Decimal{digits::toShortText(r.value, kBcdPlaces)};
    }
    case FieldType::ftBoolean:
        if (isPrefixOf(text, "True")) return true;
        if (isPrefixOf(text, "False")) return false;
        throw notValid("boolean");
    case FieldType::ftDate:
    case FieldType::ftTime:
    case FieldType::ftDateTime: {
        // The column type chooses what the parser looks for, so an ftTime column is read as a time
        // and not as a full date and time.
        const auto kind = t == FieldType::ftDate   ? textconv::DateKind::date
                          : t == FieldType::ftTime ? textconv::DateKind::time
                                                   : textconv::DateKind::dateTime;
        const auto days = textconv::parseDateTime(text, fs, kind);
        // Not a database error: the table copy lets this one end the table.
        if (!days) throw ConvertError("'" + text + "' is not a valid date and time");
        return DateTime{*days};
    }
    default: accessError("String");
    }
}

Value Field::fromFloat(double x) const {
    const FieldType t = info_.type;
    const auto& fs = format();
    const auto rangeError = [&](double shown, const std::string& min, const std::string& max) {
        throw DatabaseError(textconv::formatFloat(shown, fs.decimalSeparator) + " is not a valid value for field '" +
                            info_.name + "'. The allowed range is " + min + " to " + max);
    };
    if (isIntegerType(t)) {
        // Rounding comes before the range test, so the limits apply to the value that would be
        // stored. For ftSmallint, 32767.4 rounds to 32767 and fits, while 32767.5 rounds to the
        // even 32768 and is refused. A NaN fails the comparisons and is refused as well, which
        // keeps the cast below defined.
        const double r = textconv::roundHalfEven(x);
        const auto range = rangeOf(t);
        // 2^63 is exact in double; the largest int64 is not.
        const bool fits = r >= static_cast<double>(range.min) &&
                          (range.max == std::numeric_limits<std::int64_t>::max() ? r < 9223372036854775808.0
                                                                                 : r <= static_cast<double>(range.max));
        if (!fits) rangeError(r, std::to_string(range.min), std::to_string(range.max));
        return static_cast<std::int64_t>(r);
    }
    switch (t) {
    case FieldType::ftFloat:
    case FieldType::ftVariant: return x;
    case FieldType::ftBCD: {
        // Through the shortest text that reads back as x: 0.1 stays 0.1.
        const auto r = digits::fromText(digits::shortest(x), kBcdPlaces, '.', true);
        // The limits shown are the int64 extremes read as ten-thousandths, about
        // 922337203685477.58 either side of zero. 1e15 would need 1e19 units, more than int64
        // holds, so it is refused with this message.
        if (r.status != digits::Status::ok)
            rangeError(x,
                       digits::toShortText(std::numeric_limits<std::int64_t>::min(), kBcdPlaces, fs.decimalSeparator),
                       digits::toShortText(std::numeric_limits<std::int64_t>::max(), kBcdPlaces, fs.decimalSeparator));
        return Decimal{digits::toShortText(r.value, kBcdPlaces)};
    }
    case FieldType::ftDate:
    case FieldType::ftTime:
    case FieldType::ftDateTime: return fromDateTime(x);
    default: break;
    }
    // Long text, binary and unknown columns fall through to accessError. fromRaw therefore has to
    // handle a number for a long text column before it calls this method.
    if (isShortText(t)) return fitText(textconv::formatFloat(x, fs.decimalSeparator));
    accessError("Float");
}

Value Field::fromDateTime(double days) const {
    const FieldType t = info_.type;
    if (isDateTimeType(t)) {
        // The range is tested on the whole day count before forDateType drops a part of it, so an
        // ftTime column also refuses a value whose day the calendar cannot show.
        if (!representableDate(days)) invalidValue();
        return DateTime{forDateType(t, days)};
    }
    // A variant column keeps the day count exactly as given: no range test, and neither the date
    // nor the time part is removed.
    if (t == FieldType::ftVariant) return DateTime{days};
    if (isShortText(t)) {
        if (!representableDate(days)) invalidValue();
        return fitText(textconv::dateTimeText(days, format()));
    }
    accessError("DateTime");
}

Value Field::fromBoolean(bool b) const {
    const FieldType t = info_.type;
    if (t == FieldType::ftBoolean || t == FieldType::ftVariant) return b;
    // The word is cut like any other text. A column of size 1 stores "T", which counts as a cut
    // value, and AsBoolean still reads it as true because it accepts prefixes.
    if (isShortText(t)) return fitText(b ? "True" : "False");
    if (isIntegerType(t)) return std::int64_t{b ? 1 : 0};
    accessError("Boolean");
}

// Converts a value of any kind, as used when a value is copied from elsewhere. It is broader than
// the typed writes, since long text columns accept numbers, dates and logicals here, and most
// refusals carry the plain "Invalid value" message. Null and variant columns are settled first:
// null stays null, even for text, and a variant keeps the value's own kind.
Value Field::fromRaw(const Value& v) const {
    const FieldType t = info_.type;
    if (isNull(v)) return Null{};
    if (t == FieldType::ftVariant) return v;
    const auto& fs = format();
    return std::visit(Overloaded{
                          [&](const Null&) -> Value { return Null{}; },
                          [&](const std::string& s) -> Value {
                              // fromText reports unparsable dates as ConvertError and other
                              // failures as DatabaseError. Both are turned into the same
                              // DatabaseError here, so a bad date copied through SetValue differs
                              // in type from one written through SetAsString.
                              try {
                                  return fromText(s);
                              } catch (const DatabaseError&) {
                                  invalidValue();
                              } catch (const ConvertError&) {
                                  invalidValue();
                              }
                          },
                          [&](std::int64_t i) -> Value {
                              if (isIntegerType(t)) {
                                  const auto range = rangeOf(t);
                                  if (i < range.min || i > range.max) invalidValue();
                                  return i;
                              }
                              if (isTextType(t)) return fitText(std::to_string(i));
                              switch (t) {
                              case FieldType::ftFloat: return static_cast<double>(i);
                              case FieldType::ftBCD: {
                                  // Goes through the decimal text so that the limit on
                                  // ten-thousandths is checked: a large int64 that is valid in an
                                  // ftLargeint column may not survive the multiplication by 10000.
                                  const auto r = digits::fromText(std::to_string(i), kBcdPlaces);
                                  if (r.status != digits::Status::ok) invalidValue();
                                  return Decimal{digits::toShortText(r.value, kBcdPlaces)};
                              }
                              case FieldType::ftBoolean: return i != 0;
                              case FieldType::ftDate:
                              case FieldType::ftTime:
                              // The integer is taken as a day count, so 2 in an ftTime column has
                              // no fraction and is stored as time 0.
                              case FieldType::ftDateTime: return fromDateTime(static_cast<double>(i));
                              default: invalidValue();
                              }
                          },
                          [&](double x) -> Value {
                              // fromFloat refuses long text columns, so they are served before it
                              // is called.
                              if (isLongText(t)) return textconv::formatFloat(x, fs.decimalSeparator);
                              try {
                                  // fromFloat's detailed range message is replaced by the general
                                  // one; its range test and rounding still apply.
                                  return fromFloat(x);
                              } catch (const DatabaseError&) {
                                  invalidValue();
                              }
                          },
                          [&](const Decimal& d) -> Value {
                              // This result serves only the ftBCD case. Its status is ignored for
                              // other targets, so digits beyond the ten-thousandths range can
                              // still go to a float or text column.
                              const auto r = digits::fromText(d.digits, kBcdPlaces, '.', true);
                              switch (t) {
                              case FieldType::ftBCD:
                                  if (r.status != digits::Status::ok) invalidValue();
                                  return Decimal{digits::toShortText(r.value, kBcdPlaces)};
                              case FieldType::ftFloat: {
                                  // Parsed from the original digits and not from the four-place
                                  // count, so "0.12345" keeps its fifth decimal place.
                                  const auto x = textconv::parseFloat(d.digits, '.');
                                  if (!x) invalidValue();
                                  return *x;
                              }
                              default: break;
                              }
                              if (isIntegerType(t)) {
                                  // Whole values only: the digits after the point must all be zero.
                                  std::string digits = d.digits;
                                  if (const auto point = digits.find('.'); point != std::string::npos) {
                                      // "12.00" passes and is shortened to "12"; "12.50" is
                                      // refused rather than rounded, unlike a double, which
                                      // fromFloat rounds.
                                      if (digits.find_first_not_of('0', point + 1) != std::string::npos) invalidValue();
                                      digits.resize(point);
                                  }
                                  const auto n = textconv::parseInteger(digits);
                                  const auto range = rangeOf(t);
                                  if (!n || *n < range.min || *n > range.max) invalidValue();
                                  return *n;
                              }
                              if (isTextType(t)) {
                                  std::string text = d.digits;
                                  // Only the separator changes. The digits are otherwise copied as
                                  // they are, so "1.50" keeps its trailing zero.
                                  for (char& c : text)
                                      if (c == '.') c = fs.decimalSeparator;
                                  return fitText(text);
                              }
                              invalidValue();
                          },
                          [&](bool b) -> Value {
                              // Text is handled here because fromBoolean refuses the long text
                              // types. Float, decimal, date and binary columns reject a logical.
                              if (isTextType(t)) return fitText(b ? "True" : "False");
                              if (t == FieldType::ftBoolean || isIntegerType(t)) return fromBoolean(b);
                              invalidValue();
                          },
                          [&](const DateTime& dt) -> Value {
                              if (isDateTimeType(t)) return fromDateTime(dt.days);
                              // Includes the long text types, which fromDateTime would refuse. The
                              // calendar range is tested first because dateTimeText has to show
                              // the day as a date.
                              if (isTextType(t)) {
                                  if (!representableDate(dt.days)) invalidValue();
                                  return fitText(textconv::dateTimeText(dt.days, fs));
                              }
                              if (t == FieldType::ftFloat) return dt.days;
                              invalidValue();
                          },
                          [&](const Bytes& b) -> Value {
                              if (isBinaryType(t)) return b;
                              if (isTextType(t)) return fitText(b.data);
                              invalidValue();
                          },
                      },
                      v);
}

// ---- writing ----------------------------------------------------------

void Field::checkWritable() const {
    // The missing edit state is reported before the read-only column, so a write outside edit or
    // insert mode gives the same message for every column.
    if (!owner_.hasPendingRecord()) throw DatabaseError(owner_.Name() + ": Dataset not in edit or insert mode");
    if (info_.readOnly) throw DatabaseError("Field '" + info_.name + "' cannot be modified");
}

void Field::store(Value v) {
    // The flag is taken and cleared before anything can throw. If it were cleared after
    // checkWritable, a refused write would leave it set and the next value stored would be counted
    // as cut.
    const bool cut = std::exchange(cutPending_, false);
    checkWritable();
    owner_.assign(index_, std::move(v));
    // Counted only once assign has returned, both for this field and for the whole query, so a
    // write that fails changes neither total.
    if (cut) {
        ++cuts_;
        ++owner_.cutValues_;
    }
}

// The value is converted first, as the original platform does: a text the
// field cannot parse reports its own message even when no record is pending.
void Field::SetAsString(const std::string& text) { store(fromText(text)); }
void Field::SetAsString(std::string&& text) { store(fromText(std::move(text))); }
void Field::SetAsDateTime(double days) { store(fromDateTime(days)); }
void Field::SetAsFloat(double number) { store(fromFloat(number)); }
void Field::SetAsBoolean(bool b) { store(fromBoolean(b)); }
void Field::SetValue(const Value& v) { store(fromRaw(v)); }

}  // namespace tabrino::da
