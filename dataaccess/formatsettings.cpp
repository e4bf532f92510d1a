/*
 * Turns a locale's radix character and strftime patterns into the data layer's separators and
 * format patterns. process() keeps one result for the whole run; it comes from fromEnvironment,
 * which asks fromLocaleName, which hands the C library's texts to fromLanginfo. There
 * translateDate and translateTime walk a pattern once, and appendLiteral picks the separator on
 * the way, so the first punctuation met decides it.
 */
#include "formatsettings.h"

#include <langinfo.h>
#include <locale.h>

#include "dataaccess/common/ascii.h"

namespace tabrino::da {

namespace {

bool isAsciiAlnum(char c) { return ascii::isLetter(c) || ascii::isDigit(c); }

// Copies a character of the locale's pattern: the first punctuation becomes
// the separator and is written as `placeholder`; anything the pattern
// notation would read as a directive is quoted.
void appendLiteral(std::string& out, char c, char& separator, char placeholder) {
    // Bytes of a multi-byte character are copied as they are and never chosen, since a separator
    // is a single char. With "%Y. %m. %d." the first dot becomes the separator and the result is
    // "yyyy/ MM/ dd/".
    const bool ascii = static_cast<unsigned char>(c) < 0x80;
    if (separator == 0 && ascii && !isAsciiAlnum(c) && c != ' ' && c != '"' && c != '\'') separator = c;
    if (c == separator) {
        out += placeholder;
    } else if (c == '"') {
        out += "'\"'";
    } else if (isAsciiAlnum(c) || c == '/' || c == ':' || c == '\'') {
        // A slash or colon that is not the separator has to be quoted, or formatting would replace
        // it by the separator.
        out += '"';
        out += c;
        out += '"';
    } else {
        out += c;
    }
}

void translateDate(std::string_view f, std::string& out, char& sep) {
    for (std::size_t i = 0; i < f.size(); ++i) {
        // A lone percent sign at the end starts no directive and is treated as a literal.
        if (f[i] != '%' || i + 1 >= f.size()) {
            appendLiteral(out, f[i], sep, '/');
            continue;
        }
        char d = f[++i];
        // E and O only ask for alternative digits or eras: %Ey is handled as %y.
        if ((d == 'E' || d == 'O') && i + 1 < f.size()) d = f[++i];
        switch (d) {
        case 'd': out += "dd"; break;
        case 'e': out += "d"; break;
        case 'm': out += "MM"; break;
        // Two-digit years would lose the century of every date written as text.
        case 'y':
        case 'Y': out += "yyyy"; break;
        // The expansion shares out and sep, so a separator found earlier stays in force inside it.
        case 'D': translateDate("%m/%d/%Y", out, sep); break;
        case 'F': translateDate("%Y-%m-%d", out, sep); break;
        case '%': appendLiteral(out, '%', sep, '/'); break;
        default: break;  // weekday and month names have no place in a numeric date
        }
    }
}

void translateTime(std::string_view f, std::string& out, char& sep) {
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%' || i + 1 >= f.size()) {
            appendLiteral(out, f[i], sep, ':');
            continue;
        }
        char d = f[++i];
        if ((d == 'E' || d == 'O') && i + 1 < f.size()) d = f[++i];
        switch (d) {
        // Times are written on the 24-hour clock, so the AM/PM marker is dropped.
        case 'H':
        case 'I': out += "hh"; break;
        case 'k':
        case 'l': out += "h"; break;
        // Minutes are nn, because MM is the month in this notation.
        case 'M': out += "nn"; break;
        case 'S': out += "ss"; break;
        case 'T': translateTime("%H:%M:%S", out, sep); break;
        case 'R': translateTime("%H:%M", out, sep); break;
        case 'r': translateTime("%I:%M:%S %p", out, sep); break;
        case '%': appendLiteral(out, '%', sep, ':'); break;
        // Dropping %p leaves the blank before it, which the trimming below removes: "%I:%M:%S %p"
        // ends as "hh:nn:ss".
        default: break;
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
}

}  // namespace

FormatSettings FormatSettings::fromLanginfo(std::string_view radix, std::string_view dateFormat,
                                            std::string_view timeFormat) {
    FormatSettings fs;
    // A radix of several bytes does not fit the char field and gives way to a point, as does an
    // empty one.
    fs.decimalSeparator = radix.size() == 1 ? radix[0] : '.';

    std::string date;
    char dateSep = 0;
    translateDate(dateFormat, date, dateSep);
    // A pattern that yields nothing leaves the defaults of the struct in place.
    if (!date.empty()) {
        fs.shortDateFormat = date;
        // No punctuation, no separator found: "%Y%m%d" gives "yyyyMMdd" and a slash.
        fs.dateSeparator = dateSep ? dateSep : '/';
    }

    std::string time;
    char timeSep = 0;
    translateTime(timeFormat, time, timeSep);
    if (!time.empty()) {
        fs.longTimeFormat = time;
        fs.timeSeparator = timeSep ? timeSep : ':';
    }
    return fs;
}

std::optional<FormatSettings> FormatSettings::fromLocaleName(const std::string& name) {
    // A locale object of its own leaves the process's locale, and so the other threads, untouched.
    locale_t loc = newlocale(LC_NUMERIC_MASK | LC_TIME_MASK, name.c_str(), static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0)) return std::nullopt;
    // The texts are copied into strings because the pointers belong to loc and end with
    // freelocale.
    const std::string radix = nl_langinfo_l(RADIXCHAR, loc);
    const std::string dateFormat = nl_langinfo_l(D_FMT, loc);
    const std::string timeFormat = nl_langinfo_l(T_FMT, loc);
    freelocale(loc);
    return fromLanginfo(radix, dateFormat, timeFormat);
}

FormatSettings FormatSettings::fromEnvironment() {
    // Fails when the environment names a locale that is not installed; the C locale then stands
    // in.
    if (auto fs = fromLocaleName("")) return *fs;
    if (auto fs = fromLocaleName("C")) return *fs;
    return FormatSettings{};
}

const FormatSettings& FormatSettings::process() {
    // Initialized once even if several threads arrive together; later changes to the environment
    // are not seen.
    static const FormatSettings settings = fromEnvironment();
    return settings;
}

}  // namespace tabrino::da
