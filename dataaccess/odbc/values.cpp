// Value codecs of the ODBC backend.

#include "dataaccess/odbc/values.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "dataaccess/common/calendar.h"
#include "dataaccess/common/digits.h"
#include "dataaccess/errors.h"

namespace tabrino::da::odbc {

namespace {

using calendar::kMsPerDay;

// Day number and milliseconds of a value, which must fall in the years 1 to
// 9999. A negative count's day is its whole part, so the counts down to
// kFirstDay - 1 (not included) are still on 0001-01-01.
calendar::DayAndTime split(DateTime value) {
    const double v = value.days;
    // NaN has to be caught by isfinite: it compares false with both bounds and would otherwise
    // pass as a valid day.
    if (!std::isfinite(v) || v < static_cast<double>(calendar::kFirstDay - 1) ||
        v >= static_cast<double>(calendar::kEndDay))
        throw DatabaseError("Invalid date-time value");
    return calendar::splitDayCount(v, kMsPerDay);
}

}  // namespace

// Only MariaDB and SQLite lose the wide types; a driver of the Other family keeps them, like
// FreeTDS. The column size and the decimal digits matter for DECIMAL and NUMERIC alone.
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
    // Nine digits fit a 32-bit integer (999,999,999) but ten may not (9,999,999,999 is above
    // 2,147,483,647), so NUMERIC(9,0) becomes ftInteger while NUMERIC(10,0) and NUMERIC(9,2)
    // become ftBCD.
    case SQL_NUMERIC: return (decimalDigits == 0 && columnSize < 10) ? FieldType::ftInteger : FieldType::ftBCD;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE: return FieldType::ftFloat;
    case SQL_BIT: return FieldType::ftBoolean;
    // The date and time codes of ODBC 2 and ODBC 3 are taken side by side, since a driver may
    // report either.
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
    case kSqlSsVariant: return FieldType::ftVariant;
    default: return FieldType::ftUnknown;
    }
}

// Not an exact inverse of mapColumnType: a TINYINT column is read as ftSmallint and sent as
// SMALLINT, and an XML column goes back as SQL_WLONGVARCHAR. Types without a case of their own,
// such as ftVariant and ftUnknown, go as SQL_VARCHAR text.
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

// The three references are in-out: the caller fills them first, and whatever the column's type
// does not need changed keeps the caller's value.
void describeNullParameter(const ColumnInfo& column, SQLSMALLINT sqlType, SQLULEN& size, SQLSMALLINT& digits,
                           SQLSMALLINT& cType) {
    if (column.type == FieldType::ftBCD) {
        size = static_cast<SQLULEN>(std::clamp(column.precision, 1, 38));
        // The scale is held to the size just computed, because a decimal cannot have more decimals
        // than digits: precision 5 with scale 8 is described as (5,5), and precision 0 with scale
        // 0 as (1,0).
        digits = static_cast<SQLSMALLINT>(std::clamp(column.scale, 0, static_cast<int>(size)));
    } else if (sqlType == SQL_TYPE_TIMESTAMP) {
        // The size counts the characters of "2024-02-29 12:00:00.123": 19 up to the seconds, the
        // point and three digits.
        size = 23;
        digits = 3;
    } else if (isBinaryType(column.type)) {
        cType = SQL_C_BINARY;
    }
}

DateTime fromTimestamp(const SQL_TIMESTAMP_STRUCT& ts) {
    std::int64_t day = calendar::dayNumber(ts.year, ts.month, ts.day);
    // The fraction is in nanoseconds; adding half a millisecond before the division rounds to the
    // nearest one, so 123,500,000 gives 124 and 999,500,000 gives a full 1000, which carries into
    // the seconds.
    std::int64_t ms = (ts.hour * 3600LL + ts.minute * 60LL + ts.second) * 1000LL +
                      (static_cast<std::int64_t>(ts.fraction) + 500'000) / 1'000'000;
    if (ms >= kMsPerDay) {
        // 23:59:59.9995 and later round up to the next day's midnight,
        // but for the calendar's last day.
        if (day + 1 >= calendar::kEndDay) {
            ms = kMsPerDay - 1;
        } else {
            day += 1;
            // Subtracting rather than setting zero keeps what lies past midnight: 23:59:60.250, a
            // leap second, becomes 250 ms of the next day.
            ms -= kMsPerDay;
        }
    }
    return DateTime{calendar::joinDayCount(day, ms, kMsPerDay)};
}

DateTime fromDate(const SQL_DATE_STRUCT& d) {
    return DateTime{calendar::joinDayCount(calendar::dayNumber(d.year, d.month, d.day), 0, kMsPerDay)};
}

// A time carries no day, so the result is the bare fraction of day 0: 18:00:00 is 64,800,000 of
// 86,400,000 ms, or 0.75.
DateTime fromTime(const SQL_TIME_STRUCT& t) {
    const std::int64_t ms = (t.hour * 3600LL + t.minute * 60LL + t.second) * 1000LL;
    return DateTime{static_cast<double>(ms) / static_cast<double>(kMsPerDay)};
}

// The range check in split comes first, so a value outside the calendar throws before any field is
// filled.
SQL_TIMESTAMP_STRUCT toTimestamp(DateTime value) {
    const auto [day, ms] = split(value);
    const calendar::Moment m = calendar::momentOf(day, ms);
    SQL_TIMESTAMP_STRUCT ts{};
    ts.year = static_cast<SQLSMALLINT>(m.year);
    ts.month = static_cast<SQLUSMALLINT>(m.month);
    ts.day = static_cast<SQLUSMALLINT>(m.day);
    ts.hour = static_cast<SQLUSMALLINT>(m.hour);
    ts.minute = static_cast<SQLUSMALLINT>(m.minute);
    ts.second = static_cast<SQLUSMALLINT>(m.second);
    // Back to nanoseconds: 123 ms is stored as 123,000,000.
    ts.fraction = static_cast<SQLUINTEGER>(m.millisecond) * 1'000'000;
    return ts;
}

// Goes through toTimestamp so that a date has the same range check and rounding as a time stamp of
// the same value.
SQL_DATE_STRUCT toDate(DateTime value) {
    const SQL_TIMESTAMP_STRUCT ts = toTimestamp(value);
    return SQL_DATE_STRUCT{ts.year, ts.month, ts.day};
}

// The milliseconds are cut off, not rounded into the seconds: 12:00:00.900 gives 12:00:00.
SQL_TIME_STRUCT toTime(DateTime value) {
    const SQL_TIMESTAMP_STRUCT ts = toTimestamp(value);
    return SQL_TIME_STRUCT{ts.hour, ts.minute, ts.second};
}

// The result is built in a local buffer and copied at the end, so `out` keeps its old text when
// the function returns false or throws.
bool serverDateText(DateTime value, FieldType columnType, std::string& out) {
    // Written by hand: this runs for every date of every row.
    char text[32];
    // The longest form, a time stamp, takes 23 of the 32 characters; no terminator is written, as
    // the length comes from `o`.
    char* o = text;
    // Writes the digits from the right, padded with zeros: 7 in width 2 gives "07". Digits beyond
    // the width are lost, so callers must pass a part that fits. An `after` of 0 adds no
    // separator.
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
        // put would write the year 10000 as "0000", so the year is checked before anything is
        // written.
        if (d.year < 1 || d.year > 9999) return false;
        put(static_cast<unsigned>(d.year), 4, '-');
        put(d.month, 2, '-');
        put(d.day, 2, 0);
    } else if (columnType == FieldType::ftTime) {
        // Only the time of day counts here, whatever the day. The sign is dropped because times
        // before the epoch are subtracted: -1.25 leaves -0.25, hence 0.25 and "06:00:00". An
        // infinite value turns into NaN in the subtraction and still throws in split.
        const SQL_TIME_STRUCT t = toTime(DateTime{std::fabs(value.days - std::trunc(value.days))});
        put(t.hour, 2, ':');
        put(t.minute, 2, ':');
        put(t.second, 2, 0);
    } else {
        // Every column type other than date and time takes the full time stamp form.
        const SQL_TIMESTAMP_STRUCT t = toTimestamp(value);
        if (t.year < 1 || t.year > 9999) return false;
        put(static_cast<unsigned>(t.year), 4, '-');
        put(t.month, 2, '-');
        put(t.day, 2, ' ');
        put(t.hour, 2, ':');
        put(t.minute, 2, ':');
        put(t.second, 2, '.');
        // Nanoseconds to milliseconds, padded to three digits: 5,000,000 is written as "005".
        put(static_cast<unsigned>(t.fraction / 1000000), 3, 0);
    }
    out.assign(text, o);
    return true;
}

Decimal decimalFromDriverText(std::string_view text) {
    // An empty result means the text is no number; the error quotes the driver's text as it came.
    auto canonical = digits::canonical(text);
    if (!canonical) throw DatabaseError("'" + std::string(text) + "' is not a valid decimal value");
    return Decimal{std::move(*canonical)};
}

std::string guidFromDriver(std::string text) {
    // Only the length and the first hyphen are tested. Text of another shape, including a GUID
    // already in braces (38 characters), passes through unchanged, so applying this twice does no
    // harm.
    if (text.size() == 36 && text[8] == '-') return "{" + text + "}";
    return text;
}

std::string guidForDriver(std::string text) {
    // Takes the 36 characters between the braces; text without braces is returned as it is, so
    // both forms are accepted.
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') return text.substr(1, 36);
    return text;
}

}  // namespace tabrino::da::odbc
