#pragma once
// The proleptic Gregorian calendar and the data layer's day counts.
//
// A day count is the number of days since 1899-12-30 with the time of day as
// its fraction, as the original platform keeps dates. Before that day the
// count is negative and the time still counts away from zero: -1.25 is
// 1899-12-29 06:00 (day -1, a quarter of a day). A time that rounds up to
// 24:00 is 00:00 of the next calendar day, on both sides of zero.
//
// Inline: the readers and writers of every backend call these per value.

#include <cmath>
#include <cstdint>

namespace tabrino::da::calendar {

// ---- dates -----------------------------------------------------------------

struct Date {
    int year = 1899;
    int month = 12;
    int day = 30;
};

constexpr bool isLeapYear(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// A date of the years 1 to 9999.
constexpr bool validDate(int year, int month, int day) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int last = month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
    return day <= last;
}

// Days since 1970-01-01 of a date, and the date of such a count
// (H. Hinnant's algorithms; any year, no table).
constexpr std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

constexpr Date civilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<int>(y + (m <= 2 ? 1 : 0)), static_cast<int>(m), static_cast<int>(d)};
}

// ---- day counts ------------------------------------------------------------

inline constexpr std::int64_t kUnixEpochDay = 25569;  // 1970-01-01
inline constexpr std::int64_t kFirstDay = -693593;    // 0001-01-01
inline constexpr std::int64_t kEndDay = 2958466;      // 10000-01-01, the first day past 9999-12-31
inline constexpr std::int64_t kMsPerDay = 86'400'000;

// The day number (whole days since 1899-12-30) of a date, and back.
constexpr std::int64_t dayNumber(std::int64_t year, unsigned month, unsigned day) {
    return daysFromCivil(year, month, day) + kUnixEpochDay;
}
constexpr Date dateOf(std::int64_t dayNumber) { return civilFromDays(dayNumber - kUnixEpochDay); }

// A day count as its day number and its time of day in units of which a day
// has `unitsPerDay` (milliseconds, Firebird's ticks), rounded to the nearest
// unit. The caller keeps `days` within a range whose day numbers fit.
struct DayAndTime {
    std::int64_t day;
    std::int64_t time;  // 0 .. unitsPerDay - 1
};

inline DayAndTime splitDayCount(double days, std::int64_t unitsPerDay) {
    const double whole = std::trunc(days);
    DayAndTime r{static_cast<std::int64_t>(whole),
                 std::llround(std::fabs(days - whole) * static_cast<double>(unitsPerDay))};
    if (r.time >= unitsPerDay) {
        r.time -= unitsPerDay;
        r.day += 1;
    }
    return r;
}

// The reverse, for a time of day below `unitsPerDay` (a caller whose own
// rounding reaches 24:00 moves to the next day first).
inline double joinDayCount(std::int64_t day, std::int64_t time, std::int64_t unitsPerDay) {
    const double fraction = static_cast<double>(time) / static_cast<double>(unitsPerDay);
    const auto whole = static_cast<double>(day);
    return day < 0 ? whole - fraction : whole + fraction;
}

// A date and a time of day to the millisecond.
struct Moment {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};

// The moment of a day number and the milliseconds of that day (0 .. kMsPerDay - 1).
constexpr Moment momentOf(std::int64_t dayNumber, std::int64_t ms) {
    const Date d = dateOf(dayNumber);
    return {d.year,
            d.month,
            d.day,
            static_cast<int>(ms / 3'600'000),
            static_cast<int>(ms / 60'000 % 60),
            static_cast<int>(ms / 1000 % 60),
            static_cast<int>(ms % 1000)};
}

}  // namespace tabrino::da::calendar
