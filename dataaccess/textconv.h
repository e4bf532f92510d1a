#pragma once
// Conversions between texts and numbers or dates, in the style of the
// original platform's formatting routines. Private to the data layer; the
// tests use it directly for boundary tables. Exact decimals are in
// common/digits.h, the calendar in common/calendar.h.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dataaccess/common/calendar.h"
#include "formatsettings.h"

namespace tabrino::da::textconv {

// ---- numbers ----------------------------------------------------------

// General format with up to 15 significant digits: plain notation unless the
// exponent is above 15 or below -4 ("1E20", "1.5E-7"); "NAN", "INF", "-INF".
std::string formatFloat(double x, char decimalSeparator);

// Strict integer text: optional sign and digits only.
std::optional<std::int64_t> parseInteger(std::string_view text);

// Strict number text with the given separator and an optional exponent.
std::optional<double> parseFloat(std::string_view text, char decimalSeparator);

// Nearest whole number, a value exactly halfway going to the even neighbour.
double roundHalfEven(double x);

// ---- dates ------------------------------------------------------------

// The date and time of a day count (calendar.h), to the millisecond. A
// count that is no number reads as 0, one far beyond the years 1 to 9999 as
// the nearest of -700000 and 3000000.
calendar::Moment decodeDateTime(double days);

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

}  // namespace tabrino::da::textconv
