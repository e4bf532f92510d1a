#include "dataaccess/firebird/values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <variant>

#include "dataaccess/errors.h"
#include "dataaccess/firebird/session.h"

namespace tabrino::da::firebird {

namespace {

constexpr long kArithExcept = 335544321L;   // isc_arith_except
constexpr ISC_LONG kMjdOf18991230 = 15018;  // ISC_DATE counts days from 1858-11-17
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

void throwInvalid(const std::string& column) { throw DatabaseError("Invalid value for field '" + column + "'"); }

// ---- text ------------------------------------------------------------------

std::string upperAscii(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return r;
}

std::string trimmed(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
    return std::string(s);
}

void cutToChars(std::string& s, std::size_t chars) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (n == chars) {
                s.resize(i);
                return;
            }
            ++n;
        }
    }
}

// ---- numbers ---------------------------------------------------------------

std::string scaledToDigits(std::int64_t v, int scale) {
    const bool neg = v < 0;
    const std::uint64_t mag = neg ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    std::string d = std::to_string(mag);
    if (scale > 0) {
        d.append(static_cast<std::size_t>(scale), '0');
    } else if (scale < 0) {
        const auto places = static_cast<std::size_t>(-scale);
        if (d.size() <= places) d.insert(0, places + 1 - d.size(), '0');
        d.insert(d.size() - places, 1, '.');
    }
    return neg ? "-" + d : d;
}

std::optional<std::int64_t> digitsToScaled(std::string_view text, int scale, const std::string& column) {
    std::string_view s = text;
    bool neg = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        neg = s.front() == '-';
        s.remove_prefix(1);
    }
    const std::size_t point = s.find('.');
    std::string_view whole = s.substr(0, point);
    std::string_view frac = point == std::string_view::npos ? std::string_view{} : s.substr(point + 1);
    if (whole.empty() && frac.empty()) return std::nullopt;
    for (char c : whole)
        if (c < '0' || c > '9') return std::nullopt;
    for (char c : frac)
        if (c < '0' || c > '9') return std::nullopt;
    const int places = -scale;  // decimals kept
    std::string digits(whole);
    bool roundUp = false;
    if (places >= 0) {
        const auto p = static_cast<std::size_t>(places);
        digits.append(frac.substr(0, p));
        if (frac.size() < p) digits.append(p - frac.size(), '0');
        roundUp = frac.size() > p && frac[p] >= '5';
    } else {
        // Positive scale: drop whole digits (not used by Firebird 3, kept simple).
        const auto drop = static_cast<std::size_t>(-places);
        if (digits.size() <= drop) {
            roundUp = digits.size() == drop && !digits.empty() && digits[0] >= '5';
            digits.assign(1, '0');  // not = "0": GCC 12 warns falsely (-Wrestrict) at -O2
        } else {
            roundUp = digits[digits.size() - drop] >= '5';
            digits.resize(digits.size() - drop);
        }
    }
    std::uint64_t mag = 0;
    constexpr std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
    for (char c : digits) {
        const auto d = static_cast<std::uint64_t>(c - '0');
        if (mag > (limit - d) / 10) throwOutOfRange(column);
        mag = mag * 10 + d;
    }
    if (roundUp) ++mag;
    if (mag > limit || (!neg && mag == limit)) throwOutOfRange(column);
    if (neg) return mag == limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(mag);
    return static_cast<std::int64_t>(mag);
}

std::string doubleToText(double d) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

std::string doubleToFixed(double d, int places) {
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, places);
    if (r.ec != std::errc()) return doubleToText(d);
    return std::string(buf, r.ptr);
}

// ---- dates -----------------------------------------------------------------

double toDays(ISC_LONG date, std::int64_t ticks) {
    const double day = static_cast<double>(date - kMjdOf18991230);
    const double frac = static_cast<double>(ticks) / kTicksPerDay;
    // Before 1899-12-30 the day count is negative and the time still adds up
    // away from zero, as day counts do.
    return day < 0 ? day - frac : day + frac;
}

void fromDays(double days, ISC_LONG& date, ISC_ULONG& ticksOut) {
    double whole = std::trunc(days);
    std::int64_t ticks = std::llround(std::fabs(days - whole) * kTicksPerDay);
    if (ticks >= kTicksPerDayInt) {
        ticks -= kTicksPerDayInt;
        whole += 1;
    }
    date = static_cast<ISC_LONG>(whole) + kMjdOf18991230;
    ticksOut = static_cast<ISC_ULONG>(ticks);
}

// ---- columns ---------------------------------------------------------------

Kind kindOf(int sqltype) {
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
        const int cs = v.sqlsubtype & 0xFF;
        const bool fixed = c.kind == Kind::Fixed;
        if (cs == kCharsetOctets) {
            c.kind = fixed ? Kind::FixedBytes : Kind::VarBytes;
            info.type = fixed ? FieldType::ftBytes : FieldType::ftVarBytes;
            info.size = v.sqllen;
            break;
        }
        info.type = fixed ? FieldType::ftFixedChar : FieldType::ftString;
        const int bpc = std::max(1, att.charset(cs).bytesPerChar);
        info.size = v.sqllen / bpc;
        c.codec = att.codec(cs);
        if (fixed && bpc > 1) c.fixedChars = static_cast<std::size_t>(info.size);
        break;
    }
    case Kind::Short:
    case Kind::Long:
    case Kind::Int64: {
        const int storagePrecision = c.kind == Kind::Short ? 4 : c.kind == Kind::Long ? 9 : 18;
        const bool plain = v.sqlsubtype == 0 && v.sqlscale == 0;
        if (plain) {
            info.type = c.kind == Kind::Short  ? FieldType::ftSmallint
                        : c.kind == Kind::Long ? FieldType::ftInteger
                                               : FieldType::ftLargeint;
            info.precision = c.kind == Kind::Short ? 5 : c.kind == Kind::Long ? 10 : 19;
            break;
        }
        // NUMERIC / DECIMAL
        info.precision = meta && meta->precision > 0 ? meta->precision : storagePrecision;
        info.scale = -v.sqlscale;
        c.scale = v.sqlscale;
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
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    if (auto* b = std::get_if<Bytes>(&v)) return b->data;
    if (auto* d = std::get_if<Decimal>(&v)) return d->digits;
    if (auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
    if (auto* f = std::get_if<double>(&v)) return doubleToText(*f);
    throwInvalid(column);
}

std::string bytesOf(const Value& v, const std::string& column) {
    if (auto* b = std::get_if<Bytes>(&v)) return b->data;
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    throwInvalid(column);
}

std::int64_t scaledOf(const Value& v, int scale, const std::string& column) {
    std::optional<std::int64_t> r;
    if (auto* i = std::get_if<std::int64_t>(&v))
        r = digitsToScaled(std::to_string(*i), scale, column);
    else if (auto* d = std::get_if<Decimal>(&v))
        r = digitsToScaled(d->digits, scale, column);
    else if (auto* f = std::get_if<double>(&v)) {
        if (!std::isfinite(*f)) throwOutOfRange(column);
        r = digitsToScaled(doubleToFixed(*f, std::max(0, -scale) + 1), scale, column);
    } else if (auto* b = std::get_if<bool>(&v))
        r = digitsToScaled(*b ? "1" : "0", scale, column);
    else if (auto* s = std::get_if<std::string>(&v))
        r = digitsToScaled(trimmed(*s), scale, column);
    if (!r) throwInvalid(column);
    return *r;
}

double doubleOf(const Value& v, const std::string& column) {
    if (auto* f = std::get_if<double>(&v)) return *f;
    if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    if (auto* d = std::get_if<Decimal>(&v)) {
        double x = 0;
        const std::string& s = d->digits;
        const char* b = s.data() + (!s.empty() && s[0] == '+' ? 1 : 0);
        auto r = std::from_chars(b, s.data() + s.size(), x);
        if (r.ec == std::errc() && r.ptr == s.data() + s.size()) return x;
    }
    throwInvalid(column);
}

double daysOf(const Value& v, const std::string& column) {
    if (auto* d = std::get_if<DateTime>(&v)) return d->days;
    if (auto* f = std::get_if<double>(&v)) return *f;
    if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    throwInvalid(column);
}

}  // namespace tabrino::da::firebird
