#pragma once
// Conversions between texts and numbers or dates, in the style of the
// original platform's formatting routines. Private to the data layer; the
// tests use it directly for boundary tables.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "formatsettings.h"

namespace tabrino::da::textconv {

// ---- numbers ----------------------------------------------------------

// General format with up to 15 significant digits: plain notation unless the
// exponent is above 15 or below -4 ("1E20", "1.5E-7"); "NAN", "INF", "-INF".
std::string formatFloat(double x, char decimalSeparator);

// A BCD value as a count of ten-thousandths.
enum class ParseStatus { ok, invalid, overflow };
struct UnitsResult {
    ParseStatus status = ParseStatus::invalid;
    std::int64_t units = 0;
};

// Exact decimal text ([+-]digits[sep digits][e[+-]digits]) to a count of
// ten-thousandths, rounded half away from zero; never through double.
UnitsResult parseUnits(std::string_view text, char decimalSeparator, bool allowExponent);

// Fixed notation, up to four decimals, no trailing zeros, no separator for a
// whole value.
std::string formatUnits(std::int64_t units, char decimalSeparator);

// Strict integer text: optional sign and digits only.
std::optional<std::int64_t> parseInteger(std::string_view text);

// Strict number text with the given separator and an optional exponent.
std::optional<double> parseFloat(std::string_view text, char decimalSeparator);

// Shortest text that reads back as the same double ('.' separator).
std::string shortestDouble(double x);

// Nearest whole number, a value exactly halfway going to the even neighbour.
double roundHalfEven(double x);

// ---- dates ------------------------------------------------------------

// Day count (days since 1899-12-30) of a calendar date and time of day.
double encodeDate(int year, int month, int day);
bool validDate(int year, int month, int day);

struct DateParts {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};
DateParts decodeDateTime(double days);

// Formats with a pattern of d/dd/M/MM/yy/yyyy, h/hh, n/nn (m/mm after h),
// s/ss, z/zzz; '/' and ':' stand for the locale's separators; quoted text
// is copied.
std::string formatDateTime(std::string_view pattern, double days, const FormatSettings& fs);
std::string dateText(double days, const FormatSettings& fs);      // short date
std::string timeText(double days, const FormatSettings& fs);      // long time
std::string dateTimeText(double days, const FormatSettings& fs);  // date, plus time unless midnight

enum class DateKind { date, time, dateTime };
// Text by the locale's short date (plus an optional time) or time alone.
std::optional<double> parseDateTime(std::string_view text, const FormatSettings& fs, DateKind kind);

// ---- text -------------------------------------------------------------

// Cuts UTF-8 text to at most `chars` code points.
void cutToChars(std::string& text, std::size_t chars);

}  // namespace tabrino::da::textconv
