#pragma once
// Locale-dependent formats used by every conversion between texts and values.

#include <optional>
#include <string>
#include <string_view>

namespace tabrino::da {

struct FormatSettings {
    char decimalSeparator = '.';
    char timeSeparator = ':';
    char dateSeparator = '/';
    // Patterns in the data layer's own notation: d, dd, M, MM, yy, yyyy for
    // dates; h, hh, n/nn (or m/mm after h), s, ss for times; the separators
    // are written as '/' and ':' and replaced by the ones above.
    std::string shortDateFormat = "MM/dd/yyyy";
    std::string longTimeFormat = "hh:nn:ss";

    // Read from the process's LC_NUMERIC and LC_TIME (setlocale(LC_ALL, "")
    // semantics: LC_ALL, then LC_*, then LANG).
    static FormatSettings fromEnvironment();
    // The settings of a named locale ("" for the environment's), or nothing
    // when that locale is not installed.
    static std::optional<FormatSettings> fromLocaleName(const std::string& name);
    // Builds the settings from the C library's locale items: the radix
    // character and the strftime patterns D_FMT and T_FMT.
    static FormatSettings fromLanginfo(std::string_view radix, std::string_view dateFormat,
                                       std::string_view timeFormat);
    // The settings read once at first use, for the whole process.
    static const FormatSettings& process();
};

}  // namespace tabrino::da
