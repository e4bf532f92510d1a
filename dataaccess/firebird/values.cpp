/*
 * Chooses a field type for a result column and turns the data layer's values into what a Firebird
 * parameter takes. A column passes kindOf first, then classify, which branches on c.kind, may
 * replace it for binary columns, and leaves the scale and codec in OutColumn for whoever reads the
 * rows. Parameters go the other way: textOf, bytesOf, doubleOf and daysOf try the alternatives of
 * Value in turn and end in throwInvalid, so a null has to be dealt with before they are called.
 * The functions keep no state between calls.
 */
#include "dataaccess/firebird/values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>
#include <variant>

#include "dataaccess/common/ascii.h"
#include "dataaccess/common/calendar.h"
#include "dataaccess/common/digits.h"
#include "dataaccess/errors.h"
#include "dataaccess/firebird/session.h"

namespace tabrino::da::firebird {

namespace {

constexpr long kArithExcept = 335544321L;   // isc_arith_except
// The distance from 1858-11-17 to 1899-12-30: ISC date 15018 is day 0 of the data layer, and its
// day 1 is ISC date 15019.
constexpr ISC_LONG kMjdOf18991230 = 15018;  // ISC_DATE counts days from 1858-11-17
// The integer twin of kTicksPerDay: 86400 seconds of 10000 ticks, 864,000,000 a day.
constexpr std::int64_t kTicksPerDayInt = 86400LL * ISC_TIME_SECONDS_PRECISION;

}  // namespace

// ---- errors ----------------------------------------------------------------

void throwOutOfRange(const std::string& column) {
    throw DatabaseError(
        "arithmetic exception, numeric overflow, or string truncation\n"
        "-numeric value is out of range\n"
        "-column \"" +
            column + "\"",
        "22003", kArithExcept);
}

void throwTruncation(const std::string& column) {
    throw DatabaseError(
        "arithmetic exception, numeric overflow, or string truncation\n"
        "-string right truncation\n"
        "-column \"" +
            column + "\"",
        "22001", kArithExcept);
}

// Carries neither an SQLSTATE nor an engine code, unlike the two above.
void throwInvalid(const std::string& column) { throw DatabaseError("Invalid value for field '" + column + "'"); }

// ---- numbers ---------------------------------------------------------------

std::string doubleToFixed(double d, int places) {
    // The largest double has 309 digits before the point, so with a sign and the point some 89
    // decimals still fit. When more are asked for, to_chars fails and the caller gets the shortest
    // text instead.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, places);
    if (r.ec != std::errc()) return digits::shortest(d);
    return std::string(buf, r.ptr);
}

// ---- dates -----------------------------------------------------------------

double toDays(ISC_LONG date, std::int64_t ticks) {
    return calendar::joinDayCount(date - kMjdOf18991230, ticks, kTicksPerDayInt);
}

void fromDays(double days, ISC_LONG& date, ISC_ULONG& ticksOut) {
    // The ticks end up in an unsigned field, so this relies on splitDayCount giving a tick of the
    // day that is not negative, also for days before 1899-12-30.
    const auto [day, ticks] = calendar::splitDayCount(days, kTicksPerDayInt);
    date = static_cast<ISC_LONG>(day) + kMjdOf18991230;
    ticksOut = static_cast<ISC_ULONG>(ticks);
}

// ---- names -----------------------------------------------------------------

std::string quoteName(const std::string& name, unsigned short dialect) {
    // Below dialect 3 double quotes do not delimit names, so the name goes out bare and must be a
    // plain identifier.
    if (dialect < SQL_DIALECT_V6) return name;
    std::string q = "\"";
    // A quote inside the name is doubled, or it would end the name early: a"b becomes "a""b".
    for (char c : name) {
        q += c;
        if (c == '"') q += '"';
    }
    return q + "\"";
}

// ---- columns ---------------------------------------------------------------

Kind kindOf(int sqltype) {
    // The lowest bit of sqltype only says that the column may be null. Without it, 496 and 497 are
    // both SQL_LONG.
    switch (sqltype & ~1) {
    case SQL_VARYING: return Kind::Text;
    case SQL_TEXT: return Kind::Fixed;
    case SQL_SHORT: return Kind::Short;
    case SQL_LONG: return Kind::Long;
    case SQL_INT64: return Kind::Int64;
    case SQL_FLOAT: return Kind::Float;
    case SQL_DOUBLE:
    case SQL_D_FLOAT: return Kind::Double;
    case SQL_TYPE_DATE: return Kind::Date;
    case SQL_TYPE_TIME: return Kind::Time;
    case SQL_TIMESTAMP: return Kind::Timestamp;
    case SQL_BOOLEAN: return Kind::Boolean;
    case SQL_BLOB: return Kind::Blob;
    default: return Kind::Unknown;  // arrays and anything newer
    }
}

void classify(const XSQLVAR& v, OutColumn& c, ColumnInfo& info, const RelationColumn* meta, Attachment& att) {
    switch (c.kind) {
    case Kind::Text:
    case Kind::Fixed: {
        // For text the low byte of sqlsubtype is the character set; the collation sits above it
        // and must not take part in the comparison.
        const int cs = v.sqlsubtype & 0xFF;
        const bool fixed = c.kind == Kind::Fixed;
        if (cs == kCharsetOctets) {
            c.kind = fixed ? Kind::FixedBytes : Kind::VarBytes;
            info.type = fixed ? FieldType::ftBytes : FieldType::ftVarBytes;
            info.size = v.sqllen;
            break;
        }
        info.type = fixed ? FieldType::ftFixedChar : FieldType::ftString;
        // sqllen counts bytes and info.size characters: a CHAR(10) in a set of 4 bytes a character
        // has sqllen 40, and 40 / 4 gives 10. The floor of 1 keeps the division defined when the
        // set reports no width.
        const int bpc = std::max(1, att.charset(cs).bytesPerChar);
        info.size = v.sqllen / bpc;
        c.codec = att.codec(cs);
        if (fixed && bpc > 1) c.fixedChars = static_cast<std::size_t>(info.size);
        break;
    }
    case Kind::Short:
    case Kind::Long:
    case Kind::Int64: {
        // Decimal digits that fit the storage integer whatever they are: 9999 fits 16 bits, but
        // 99999 does not. They serve as the precision when the catalogue gives none.
        const int storagePrecision = c.kind == Kind::Short ? 4 : c.kind == Kind::Long ? 9 : 18;
        const bool plain = v.sqlsubtype == 0 && v.sqlscale == 0;
        if (meta && meta->identity && v.sqlscale == 0) {
            info.type = FieldType::ftAutoInc;
            info.identity = true;
            info.precision = meta->precision > 0 ? meta->precision : storagePrecision + 1;
            break;
        }
        if (plain) {
            info.type = c.kind == Kind::Short  ? FieldType::ftSmallint
                        : c.kind == Kind::Long ? FieldType::ftInteger
                                               : FieldType::ftLargeint;
            // Here the precision is the length of the longest value instead: 32767 has 5 digits,
            // 2147483647 has 10, and the 64-bit maximum has 19.
            info.precision = c.kind == Kind::Short ? 5 : c.kind == Kind::Long ? 10 : 19;
            break;
        }
        // NUMERIC / DECIMAL
        info.precision = meta && meta->precision > 0 ? meta->precision : storagePrecision;
        // The sign differs on purpose: NUMERIC(9,2) arrives with sqlscale -2, which c.scale keeps
        // for counting units while info.scale tells the field 2 decimals.
        info.scale = -v.sqlscale;
        c.scale = v.sqlscale;
        // Up to 9 digits without decimals fit a 32-bit integer, so NUMERIC(9,0) becomes an integer
        // field. NUMERIC(18,0) does not fit and is read as a Decimal.
        if (v.sqlscale == 0 && info.precision < 10) {
            info.type = FieldType::ftInteger;
        } else {
            info.type = FieldType::ftBCD;
            c.decimal = true;
        }
        break;
    }
    case Kind::Float:
    case Kind::Double:
        if (v.sqlscale < 0) {  // dialect 1 keeps wide NUMERICs in doubles
            info.type = FieldType::ftBCD;
            // 15 is the number of decimal digits a double holds faithfully.
            info.precision = meta && meta->precision > 0 ? meta->precision : 15;
            info.scale = -v.sqlscale;
            c.scale = v.sqlscale;
            c.decimal = true;
        } else {
            info.type = FieldType::ftFloat;
        }
        break;
    case Kind::Date: info.type = FieldType::ftDate; break;
    case Kind::Time: info.type = FieldType::ftTime; break;
    case Kind::Timestamp: info.type = FieldType::ftDateTime; break;
    case Kind::Boolean: info.type = FieldType::ftBoolean; break;
    case Kind::Blob:
        // Subtype 1 is text. Other blobs keep a null codec and are read as bytes.
        if (v.sqlsubtype == 1) {
            info.type = FieldType::ftMemo;
            // The server translates text blobs to the connection's set; with
            // NONE they arrive in the column's own set.
            int cs =
                att.noneConnection ? (meta && meta->charset >= 0 ? meta->charset : v.sqlscale) : att.connectionCharset;
            c.codec = att.codec(cs);
        } else {
            info.type = FieldType::ftBlob;
        }
        break;
    default: break;
    }
}

// ---- parameters ------------------------------------------------------------

std::string textOf(const Value& v, const std::string& column) {
    // Alternatives that have no text form here, such as null, a boolean or a date, fall through to
    // throwInvalid.
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    if (auto* b = std::get_if<Bytes>(&v)) return b->data;
    if (auto* d = std::get_if<Decimal>(&v)) return d->digits;
    if (auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
    if (auto* f = std::get_if<double>(&v)) return digits::shortest(*f);
    throwInvalid(column);
}

std::string bytesOf(const Value& v, const std::string& column) {
    if (auto* b = std::get_if<Bytes>(&v)) return b->data;
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    throwInvalid(column);
}

std::int64_t scaledOf(const Value& v, int scale, const std::string& column) {
    digits::Units r;
    if (auto* i = std::get_if<std::int64_t>(&v))
        r = digits::fromText(std::to_string(*i), -scale);
    else if (auto* d = std::get_if<Decimal>(&v))
        r = digits::fromText(d->digits, -scale);
    else if (auto* f = std::get_if<double>(&v)) {
        // Infinity and NaN have no digits to parse; caught here, they are reported as out of range
        // and not as an invalid value.
        if (!std::isfinite(*f)) throwOutOfRange(column);
        // Written with one decimal more than the column has, so that fromText still sees the digit
        // that decides the last one. With scale -2, 1.005 is stored slightly below that value: two
        // decimals would give 1.00 at once, three give 1.005.
        r = digits::fromText(doubleToFixed(*f, std::max(0, -scale) + 1), -scale);
    } else if (auto* b = std::get_if<bool>(&v))
        r = digits::fromText(*b ? "1" : "0", -scale);
    else if (auto* s = std::get_if<std::string>(&v))
        r = digits::fromText(ascii::trim(*s), -scale);
    // Tested before the general check, so that a number too large gets its SQLSTATE and not the
    // message for a value of the wrong kind.
    if (r.status == digits::Status::overflow) throwOutOfRange(column);
    if (r.status != digits::Status::ok) throwInvalid(column);
    return r.value;
}

double doubleOf(const Value& v, const std::string& column) {
    if (auto* f = std::get_if<double>(&v)) return *f;
    // Exact up to 2^53; larger integers are rounded to the nearest double.
    if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    if (auto* d = std::get_if<Decimal>(&v)) {
        double x = 0;
        const std::string& s = d->digits;
        // from_chars accepts a minus sign but no plus, so a leading plus is stepped over.
        const char* b = s.data() + (!s.empty() && s[0] == '+' ? 1 : 0);
        auto r = std::from_chars(b, s.data() + s.size(), x);
        // The whole text has to be used up: a number followed by anything else is refused, and so
        // is an empty one.
        if (r.ec == std::errc() && r.ptr == s.data() + s.size()) return x;
    }
    throwInvalid(column);
}

double daysOf(const Value& v, const std::string& column) {
    if (auto* d = std::get_if<DateTime>(&v)) return d->days;
    // A plain number is taken as a day count already, in the units of DateTime::days; text is not
    // parsed as a date here.
    if (auto* f = std::get_if<double>(&v)) return *f;
    if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    throwInvalid(column);
}

}  // namespace tabrino::da::firebird
