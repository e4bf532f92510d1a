#pragma once
// Locale-dependent formats used by every conversion between texts and values.

#include <string>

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
    // The settings read once at first use, for the whole process.
    static const FormatSettings& process();
};

}  // namespace tabrino::da
