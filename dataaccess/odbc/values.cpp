// Value codecs of the ODBC backend.

#include "dataaccess/odbc/values.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "dataaccess/errors.h"

namespace tabrino::da::odbc {

namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

Civil civilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {y + (m <= 2 ? 1 : 0), m, d};
}

const std::int64_t kEpoch = daysFromCivil(1899, 12, 30);

// Day number and milliseconds of the day as one day count.
DateTime compose(std::int64_t dayNumber, std::int64_t ms) {
    if (ms >= kMsPerDay) {
        dayNumber += 1;
        ms -= kMsPerDay;
    }
    const double fraction = static_cast<double>(ms) / static_cast<double>(kMsPerDay);
    const auto day = static_cast<double>(dayNumber);
    return DateTime{dayNumber >= 0 ? day + fraction : day - fraction};
}

struct Split {
    std::int64_t dayNumber;  // relative to 1899-12-30
    std::int64_t ms;         // of the day, 0 .. 86'399'999
};

Split split(DateTime value) {
    const double v = value.days;
    // Days 1 Jan 0001 .. 31 Dec 9999.
    if (!std::isfinite(v) || v < -693594.0 || v >= 2958466.0) throw DatabaseError("Invalid date-time value");
    const double day = std::trunc(v);
    std::int64_t dayNumber = static_cast<std::int64_t>(day);
    std::int64_t ms = std::llround(std::fabs(v - day) * static_cast<double>(kMsPerDay));
    if (ms >= kMsPerDay) {
        // Rounding reached midnight: the next calendar day.
        dayNumber += 1;
        ms -= kMsPerDay;
    }
    return {dayNumber, ms};
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

FieldType mapColumnType(SQLSMALLINT sqlType, SQLULEN columnSize, SQLSMALLINT decimalDigits, DriverFamily family) {
    const bool national = family != DriverFamily::MariaDB && family != DriverFamily::SQLite;
    switch (sqlType) {
    case SQL_CHAR: return FieldType::ftFixedChar;
    case SQL_VARCHAR: return FieldType::ftString;
    case SQL_LONGVARCHAR: return FieldType::ftMemo;
    case SQL_WCHAR: return national ? FieldType::ftWideString : FieldType::ftFixedChar;
    case SQL_WVARCHAR: return national ? FieldType::ftWideString : FieldType::ftString;
    case SQL_WLONGVARCHAR: return national ? FieldType::ftWideMemo : FieldType::ftMemo;
    case kSqlSsXml: return FieldType::ftWideMemo;
    case SQL_INTEGER: return FieldType::ftInteger;
    case SQL_SMALLINT:
    case SQL_TINYINT: return FieldType::ftSmallint;
    case SQL_BIGINT: return FieldType::ftLargeint;
    case SQL_DECIMAL:
    case SQL_NUMERIC: return (decimalDigits == 0 && columnSize < 10) ? FieldType::ftInteger : FieldType::ftBCD;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE: return FieldType::ftFloat;
    case SQL_BIT: return FieldType::ftBoolean;
    case SQL_TYPE_DATE:
    case SQL_DATE: return FieldType::ftDate;
    case SQL_TYPE_TIME:
    case SQL_TIME:
    case kSqlSsTime2: return FieldType::ftTime;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP: return FieldType::ftDateTime;
    case SQL_BINARY: return FieldType::ftBytes;
    case SQL_VARBINARY: return FieldType::ftVarBytes;
    case SQL_LONGVARBINARY: return FieldType::ftBlob;
    case SQL_GUID: return FieldType::ftGuid;
    default: return FieldType::ftUnknown;
    }
}

SQLSMALLINT columnSqlType(FieldType type) {
    switch (type) {
    case FieldType::ftString: return SQL_VARCHAR;
    case FieldType::ftFixedChar: return SQL_CHAR;
    case FieldType::ftWideString: return SQL_WVARCHAR;
    case FieldType::ftMemo: return SQL_LONGVARCHAR;
    case FieldType::ftWideMemo: return SQL_WLONGVARCHAR;
    case FieldType::ftGuid: return SQL_GUID;
    case FieldType::ftSmallint: return SQL_SMALLINT;
    case FieldType::ftInteger:
    case FieldType::ftWord: return SQL_INTEGER;
    case FieldType::ftLargeint:
    case FieldType::ftAutoInc: return SQL_BIGINT;
    case FieldType::ftBoolean: return SQL_BIT;
    case FieldType::ftFloat: return SQL_DOUBLE;
    case FieldType::ftBCD: return SQL_DECIMAL;
    case FieldType::ftDate: return SQL_TYPE_DATE;
    case FieldType::ftTime: return SQL_TYPE_TIME;
    case FieldType::ftDateTime: return SQL_TYPE_TIMESTAMP;
    case FieldType::ftBytes: return SQL_BINARY;
    case FieldType::ftVarBytes: return SQL_VARBINARY;
    case FieldType::ftBlob: return SQL_LONGVARBINARY;
    default: return SQL_VARCHAR;
    }
}

void describeNullParameter(const ColumnInfo& column, SQLSMALLINT sqlType, SQLULEN& size, SQLSMALLINT& digits,
                           SQLSMALLINT& cType) {
    if (column.type == FieldType::ftBCD) {
        size = static_cast<SQLULEN>(std::clamp(column.precision, 1, 38));
        digits = static_cast<SQLSMALLINT>(std::clamp(column.scale, 0, static_cast<int>(size)));
    } else if (sqlType == SQL_TYPE_TIMESTAMP) {
        size = 23;
        digits = 3;
    } else if (isBinaryType(column.type)) {
        cType = SQL_C_BINARY;
    }
}

DateTime fromTimestamp(const SQL_TIMESTAMP_STRUCT& ts) {
    const std::int64_t dayNumber = daysFromCivil(ts.year, ts.month, ts.day) - kEpoch;
    const std::int64_t ms = (ts.hour * 3600LL + ts.minute * 60LL + ts.second) * 1000LL +
                            (static_cast<std::int64_t>(ts.fraction) + 500'000) / 1'000'000;
    return compose(dayNumber, ms);
}

DateTime fromDate(const SQL_DATE_STRUCT& d) { return compose(daysFromCivil(d.year, d.month, d.day) - kEpoch, 0); }

DateTime fromTime(const SQL_TIME_STRUCT& t) {
    const std::int64_t ms = (t.hour * 3600LL + t.minute * 60LL + t.second) * 1000LL;
    return DateTime{static_cast<double>(ms) / static_cast<double>(kMsPerDay)};
}

SQL_TIMESTAMP_STRUCT toTimestamp(DateTime value) {
    const Split s = split(value);
    const Civil c = civilFromDays(s.dayNumber + kEpoch);
    SQL_TIMESTAMP_STRUCT ts{};
    ts.year = static_cast<SQLSMALLINT>(c.year);
    ts.month = static_cast<SQLUSMALLINT>(c.month);
    ts.day = static_cast<SQLUSMALLINT>(c.day);
    ts.hour = static_cast<SQLUSMALLINT>(s.ms / 3'600'000);
    ts.minute = static_cast<SQLUSMALLINT>(s.ms / 60'000 % 60);
    ts.second = static_cast<SQLUSMALLINT>(s.ms / 1000 % 60);
    ts.fraction = static_cast<SQLUINTEGER>(s.ms % 1000 * 1'000'000);
    return ts;
}

SQL_DATE_STRUCT toDate(DateTime value) {
    const SQL_TIMESTAMP_STRUCT ts = toTimestamp(value);
    return SQL_DATE_STRUCT{ts.year, ts.month, ts.day};
}

SQL_TIME_STRUCT toTime(DateTime value) {
    const SQL_TIMESTAMP_STRUCT ts = toTimestamp(value);
    return SQL_TIME_STRUCT{ts.hour, ts.minute, ts.second};
}

bool serverDateText(DateTime value, FieldType columnType, std::string& out) {
    // Written by hand: this runs for every date of every row.
    char text[32];
    char* o = text;
    auto put = [&o](unsigned part, int width, char after) {
        for (int k = width - 1; k >= 0; --k) {
            o[k] = static_cast<char>('0' + part % 10);
            part /= 10;
        }
        o += width;
        if (after) *o++ = after;
    };
    if (columnType == FieldType::ftDate) {
        const SQL_DATE_STRUCT d = toDate(value);
        if (d.year < 1 || d.year > 9999) return false;
        put(static_cast<unsigned>(d.year), 4, '-');
        put(d.month, 2, '-');
        put(d.day, 2, 0);
    } else if (columnType == FieldType::ftTime) {
        const SQL_TIME_STRUCT t = toTime(DateTime{std::fabs(value.days - std::trunc(value.days))});
        put(t.hour, 2, ':');
        put(t.minute, 2, ':');
        put(t.second, 2, 0);
    } else {
        const SQL_TIMESTAMP_STRUCT t = toTimestamp(value);
        if (t.year < 1 || t.year > 9999) return false;
        put(static_cast<unsigned>(t.year), 4, '-');
        put(t.month, 2, '-');
        put(t.day, 2, ' ');
        put(t.hour, 2, ':');
        put(t.minute, 2, ':');
        put(t.second, 2, '.');
        put(static_cast<unsigned>(t.fraction / 1000000), 3, 0);
    }
    out.assign(text, o);
    return true;
}

Decimal decimalFromDriverText(std::string_view text) {
    const std::string_view original = text;
    auto invalid = [&]() { return DatabaseError("'" + std::string(original) + "' is not a valid decimal value"); };
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    std::string digits;  // every mantissa digit
    std::int64_t pointAt = -1;
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (isDigit(c)) {
            digits += c;
        } else if ((c == '.' || c == ',') && pointAt < 0) {
            pointAt = static_cast<std::int64_t>(digits.size());
        } else {
            break;
        }
    }
    if (digits.empty()) throw invalid();
    if (pointAt < 0) pointAt = static_cast<std::int64_t>(digits.size());
    if (i < text.size()) {
        if (text[i] != 'e' && text[i] != 'E') throw invalid();
        ++i;
        bool expNegative = false;
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
            expNegative = text[i] == '-';
            ++i;
        }
        if (i == text.size()) throw invalid();
        std::int64_t exponent = 0;
        for (; i < text.size(); ++i) {
            if (!isDigit(text[i]) || exponent > 100'000) throw invalid();
            exponent = exponent * 10 + (text[i] - '0');
        }
        pointAt += expNegative ? -exponent : exponent;
    }
    std::string whole;
    std::string fraction;
    const auto count = static_cast<std::int64_t>(digits.size());
    if (pointAt <= 0) {
        whole = "0";
        fraction = std::string(static_cast<std::size_t>(-pointAt), '0') + digits;
    } else if (pointAt >= count) {
        whole = digits + std::string(static_cast<std::size_t>(pointAt - count), '0');
    } else {
        whole = digits.substr(0, static_cast<std::size_t>(pointAt));
        fraction = digits.substr(static_cast<std::size_t>(pointAt));
    }
    const auto firstNonZero = whole.find_first_not_of('0');
    whole = firstNonZero == std::string::npos ? "0" : whole.substr(firstNonZero);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    std::string result;
    if (negative && !(whole == "0" && fraction.empty())) result += '-';
    result += whole;
    if (!fraction.empty()) result += '.' + fraction;
    return Decimal{result};
}

std::string guidFromDriver(std::string text) {
    if (text.size() == 36 && text[8] == '-') return "{" + text + "}";
    return text;
}

std::string guidForDriver(std::string text) {
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') return text.substr(1, 36);
    return text;
}

std::size_t utf16Length(std::string_view utf8) {
    std::size_t units = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) == 0x80) continue;  // continuation byte
        units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}

}  // namespace tabrino::da::odbc
