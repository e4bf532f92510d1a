/*
 * Turns numbers and day counts into text and back, with the separators and patterns the caller
 * supplies. Number parsing first splits and validates the text, then rebuilds it in the form
 * std::from_chars reads; number formatting takes the digits from std::to_chars and places the
 * separator itself. Date parsing moves one Scanner over the text, date first and time after it,
 * and succeeds only if the whole text is used up. Date formatting decodes the day count once and
 * walks the pattern run by run. Parsers answer a text they refuse with an empty optional.
 */
#include "textconv.h"

#include <charconv>
#include <cmath>
#include <ctime>
#include <system_error>

#include "dataaccess/common/ascii.h"
#include "dataaccess/common/digits.h"

namespace tabrino::da::textconv {

namespace {

// Mantissa digits and exponent of a number text, validated.
struct NumberParts {
    bool negative = false;
    std::string intDigits;
    std::string fracDigits;
    long exponent = 0;
};

// Accepts an optional sign, digits around at most one separator and, if allowed, an exponent. One
// side of the separator may be empty (".5", "5."), but not both. Blanks are not skipped, so a text
// with any is refused.
std::optional<NumberParts> splitNumber(std::string_view t, char sep, bool allowExponent) {
    NumberParts p;
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        p.negative = t[i] == '-';
        ++i;
    }
    while (i < t.size() && ascii::isDigit(t[i])) p.intDigits += t[i++];
    if (i < t.size() && t[i] == sep) {
        ++i;
        while (i < t.size() && ascii::isDigit(t[i])) p.fracDigits += t[i++];
    }
    if (p.intDigits.empty() && p.fracDigits.empty()) return std::nullopt;
    if (allowExponent && i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        bool expNeg = false;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
            expNeg = t[i] == '-';
            ++i;
        }
        if (i >= t.size() || !ascii::isDigit(t[i])) return std::nullopt;
        long e = 0;
        while (i < t.size() && ascii::isDigit(t[i])) {
            // Stops growing at nine digits so that a very long exponent can't overflow; the digits
            // after that are still consumed, and the text stays valid.
            if (e < 100000000) e = e * 10 + (t[i] - '0');
            ++i;
        }
        p.exponent = expNeg ? -e : e;
    }
    if (i != t.size()) return std::nullopt;
    return p;
}

// Pads the digits, not the sign: -5 at width 2 gives "-05". A value longer than the width is
// written whole.
void appendPadded(std::string& out, long long value, int width) {
    std::string s = std::to_string(value < 0 ? -value : value);
    if (value < 0) out += '-';
    for (int i = static_cast<int>(s.size()); i < width; ++i) out += '0';
    out += s;
}

constexpr double kMsPerDay = static_cast<double>(calendar::kMsPerDay);

int currentYear() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return tm.tm_year + 1900;
}

// The order of day, month and year in a short date pattern ("MDY", "DMY", ...).
std::string dateOrder(std::string_view pattern) {
    // Each letter counts at its first appearance, so "dd/MM/yyyy" gives "DMY". Quoted text is
    // passed over, and a pattern that lacks one of the three parts falls back to "MDY".
    std::string order;
    char quote = 0;
    for (char c : pattern) {
        if (quote) {
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
            continue;
        }
        char u = 0;
        switch (ascii::lower(c)) {
        case 'd': u = 'D'; break;
        case 'm': u = 'M'; break;
        case 'y': u = 'Y'; break;
        default: break;
        }
        if (u && order.find(u) == std::string::npos) order += u;
    }
    return order.size() == 3 ? order : std::string("MDY");
}

// A forward-only cursor over the text. scanChar and scanWord leave the position alone when they
// don't match, which lets callers try alternatives in turn; scanNumber may have consumed digits
// when it fails. The caller must keep the text alive, since just a view is held.
class Scanner {
public:
    explicit Scanner(std::string_view t) : t_(t) {}
    void skipBlanks() {
        while (i_ < t_.size() && t_[i_] == ' ') ++i_;
    }
    bool atEnd() const { return i_ >= t_.size(); }
    bool scanChar(char c) {
        if (i_ < t_.size() && t_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    // Up to 9 digits; the count of digits read goes to `digits`.
    bool scanNumber(int& value, int& digits) {
        value = 0;
        digits = 0;
        while (i_ < t_.size() && ascii::isDigit(t_[i_])) {
            // Nine digits are the most that surely fit an int; a tenth fails the scan instead of
            // overflowing.
            if (digits >= 9) return false;
            value = value * 10 + (t_[i_] - '0');
            ++digits;
            ++i_;
        }
        return digits > 0;
    }
    bool scanWord(std::string_view w) {
        if (t_.size() - i_ < w.size()) return false;
        if (!ascii::equalsNoCase(t_.substr(i_, w.size()), w)) return false;
        i_ += w.size();
        return true;
    }

private:
    std::string_view t_;
    std::size_t i_ = 0;
};

// Reads three numbers first and assigns them to day, month and year afterwards by the short date
// pattern: "03/04/2020" is 3 April under "DMY" and March 4 under "MDY". The result is set on
// success only.
bool scanDate(Scanner& s, const FormatSettings& fs, double& result) {
    int n[3];
    int digits[3];
    for (int k = 0; k < 3; ++k) {
        if (k > 0 && !s.scanChar(fs.dateSeparator)) return false;
        if (!s.scanNumber(n[k], digits[k])) return false;
    }
    const std::string order = dateOrder(fs.shortDateFormat);
    int y = 0, m = 0, d = 0, yDigits = 0;
    for (int k = 0; k < 3; ++k) {
        switch (order[static_cast<std::size_t>(k)]) {
        case 'Y':
            y = n[k];
            yDigits = digits[k];
            break;
        case 'M': m = n[k]; break;
        default: d = n[k]; break;
        }
    }
    // Judged by the digits typed, not by the value, so "0050" stays the year 50. In 2024 the
    // window starts at 1974: 80 becomes 1980, while 30 becomes 1930, which lies before the window,
    // and so 2030.
    if (yDigits <= 2) {
        // Two-digit years fall in the 100 years that begin 50 years ago.
        const int windowStart = currentYear() - 50;
        y += windowStart / 100 * 100;
        if (y < windowStart) y += 100;
    }
    if (!calendar::validDate(y, m, d)) return false;
    result = static_cast<double>(calendar::dayNumber(y, static_cast<unsigned>(m), static_cast<unsigned>(d)));
    return true;
}

// Minutes, seconds and milliseconds are optional, each needing the part before it. The result is a
// fraction of a day: "6:00 PM" gives 0.75.
bool scanTime(Scanner& s, const FormatSettings& fs, double& result) {
    int h = 0, mi = 0, se = 0, ms = 0, dg = 0;
    if (!s.scanNumber(h, dg)) return false;
    if (s.scanChar(fs.timeSeparator)) {
        if (!s.scanNumber(mi, dg)) return false;
        if (s.scanChar(fs.timeSeparator)) {
            if (!s.scanNumber(se, dg)) return false;
            if (s.scanChar(fs.decimalSeparator) || s.scanChar('.')) {
                if (!s.scanNumber(ms, dg) || dg > 3) return false;
                // The digits are a decimal fraction of a second, so ".5" is 500 ms and ".25" is
                // 250 ms.
                for (; dg < 3; ++dg) ms *= 10;
            }
        }
    }
    s.skipBlanks();
    // The longer word is tried first; "A" alone would match "AM" and leave an "M" that makes the
    // whole text fail. With a marker the hour must be 1 to 12: 12 AM becomes 0, 12 PM stays 12.
    if (s.scanWord("AM") || s.scanWord("A")) {
        if (h < 1 || h > 12) return false;
        if (h == 12) h = 0;
    } else if (s.scanWord("PM") || s.scanWord("P")) {
        if (h < 1 || h > 12) return false;
        if (h != 12) h += 12;
    }
    if (h > 23 || mi > 59 || se > 59) return false;
    result = (h * 3600000.0 + mi * 60000.0 + se * 1000.0 + ms) / kMsPerDay;
    return true;
}

}  // namespace

// ---- numbers ----------------------------------------------------------

std::string formatFloat(double x, char sep) {
    if (std::isnan(x)) return "NAN";
    if (std::isinf(x)) return x > 0 ? "INF" : "-INF";
    // Also catches negative zero, which would otherwise print with a sign.
    if (x == 0) return "0";
    char buf[64];
    // One digit before the point and 14 after make 15 significant digits, and the rounding happens
    // here: 0.1 + 0.2 comes out as 0.3.
    auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, 14);
    std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
    bool negative = false;
    if (!s.empty() && s.front() == '-') {
        negative = true;
        s.remove_prefix(1);
    }
    const std::size_t e = s.find('e');
    std::string digits;
    for (char c : s.substr(0, e))
        if (ascii::isDigit(c)) digits += c;
    int exp10 = 0;
    std::string_view es = s.substr(e + 1);
    // std::from_chars doesn't accept a leading '+', which to_chars writes for exponents that
    // aren't negative.
    if (!es.empty() && es.front() == '+') es.remove_prefix(1);
    std::from_chars(es.data(), es.data() + es.size(), exp10);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    std::string out = negative ? "-" : "";
    const int pointPos = exp10 + 1;  // digits are 0.d1d2... x 10^pointPos
    // 1e14 has pointPos 15 and prints in full, 1e15 prints as "1E15"; at the small end 0.0001 has
    // pointPos -3 and stays plain, 0.00001 becomes "1E-5".
    if (pointPos > 15 || pointPos < -3) {
        out += digits[0];
        if (digits.size() > 1) {
            out += sep;
            out.append(digits, 1);
        }
        out += 'E';
        if (exp10 < 0) out += '-';
        out += std::to_string(exp10 < 0 ? -exp10 : exp10);
    } else if (pointPos <= 0) {
        out += '0';
        out += sep;
        out.append(static_cast<std::size_t>(-pointPos), '0');
        out += digits;
    } else {
        // For 1234.5 the digits are "12345" and pointPos is 4, giving "1234", the separator and
        // "5". With fewer digits than places, zeros fill up: 1200 has the digits "12" and gets
        // two.
        const auto whole = static_cast<std::size_t>(pointPos);
        if (digits.size() <= whole) {
            out += digits;
            out.append(whole - digits.size(), '0');
        } else {
            out.append(digits, 0, whole);
            out += sep;
            out.append(digits, whole);
        }
    }
    return out;
}

std::optional<std::int64_t> parseInteger(std::string_view t) {
    // Refused even when the fraction is zero, so "5.0" is no integer here.
    if (t.find('.') != std::string_view::npos) return std::nullopt;  // whole numbers only
    const auto r = digits::fromText(t, 0);
    if (r.status != digits::Status::ok) return std::nullopt;
    return r.value;
}

std::optional<double> parseFloat(std::string_view text, char sep) {
    auto parts = splitNumber(text, sep, true);
    if (!parts) return std::nullopt;
    // Rebuilt because std::from_chars knows '.' only and takes no leading '+': "+,5e3" with ',' as
    // separator becomes "0.5e3". The sign is kept apart and applied at the end.
    std::string canonical = parts->intDigits.empty() ? "0" : parts->intDigits;
    if (!parts->fracDigits.empty()) canonical += '.' + parts->fracDigits;
    if (parts->exponent != 0) canonical += 'e' + std::to_string(parts->exponent);
    double v = 0;
    auto res = std::from_chars(canonical.data(), canonical.data() + canonical.size(), v);
    if (res.ec == std::errc::result_out_of_range) {
        // Too small reads as zero; too large is refused.
        if (parts->exponent >= 0) return std::nullopt;
        v = 0;
    } else if (res.ec != std::errc() || res.ptr != canonical.data() + canonical.size()) {
        return std::nullopt;
    }
    if (std::isinf(v)) return std::nullopt;
    return parts->negative ? -v : v;
}

double roundHalfEven(double x) {
    if (!std::isfinite(x)) return x;
    const double r = std::floor(x);
    const double diff = x - r;
    if (diff > 0.5) return r + 1;
    if (diff < 0.5) return r;
    return std::fmod(r, 2.0) == 0 ? r : r + 1;
}

// ---- dates ------------------------------------------------------------

calendar::Moment decodeDateTime(double days) {
    // Infinities become 0 here as well, not the nearest limit. NaN must be caught first, as it
    // would pass both comparisons below.
    if (!std::isfinite(days)) days = 0;
    // Keeps far-off values away from integer overflow; such dates are nonsense anyway.
    if (days > 3.0e6) days = 3.0e6;
    if (days < -7.0e5) days = -7.0e5;
    const auto [day, ms] = calendar::splitDayCount(days, calendar::kMsPerDay);
    return calendar::momentOf(day, ms);
}

std::string formatDateTime(std::string_view pattern, double days, const FormatSettings& fs) {
    const calendar::Moment p = decodeDateTime(days);
    std::string out;
    // Makes 'm' mean minutes after an hour. Separators, quoted text and unknown characters leave
    // it set, so "hh:mm" works; any other field, including that 'm' itself, clears it.
    bool lastWasHour = false;
    for (std::size_t i = 0; i < pattern.size();) {
        const char c = pattern[i];
        if (c == '"' || c == '\'') {
            const std::size_t end = pattern.find(c, i + 1);
            // An unclosed quote copies the rest of the pattern.
            const std::size_t stop = end == std::string_view::npos ? pattern.size() : end;
            out.append(pattern.substr(i + 1, stop - i - 1));
            i = stop == pattern.size() ? stop : stop + 1;
            continue;
        }
        if (c == '/') {
            out += fs.dateSeparator;
            ++i;
            continue;
        }
        if (c == ':') {
            out += fs.timeSeparator;
            ++i;
            continue;
        }
        const char lc = ascii::lower(c);
        std::size_t run = 1;
        while (i + run < pattern.size() && ascii::lower(pattern[i + run]) == lc) ++run;
        // Runs longer than two count as two, so "dddd" gives a two-digit day, not a name; years
        // and milliseconds look at the run itself.
        const int width = run >= 2 ? 2 : 1;
        switch (lc) {
        case 'd':
            appendPadded(out, p.day, width);
            lastWasHour = false;
            break;
        case 'm':
            appendPadded(out, lastWasHour ? p.minute : p.month, width);
            lastWasHour = false;
            break;
        case 'y':
            if (run <= 2)
                appendPadded(out, p.year % 100, 2);
            else
                appendPadded(out, p.year, 4);
            lastWasHour = false;
            break;
        case 'h':
            appendPadded(out, p.hour, width);
            lastWasHour = true;
            break;
        case 'n':
            appendPadded(out, p.minute, width);
            lastWasHour = false;
            break;
        case 's':
            appendPadded(out, p.second, width);
            lastWasHour = false;
            break;
        case 'z':
            appendPadded(out, p.millisecond, run >= 3 ? 3 : 1);
            lastWasHour = false;
            break;
        default: out.append(pattern.substr(i, run)); break;
        }
        i += run;
    }
    return out;
}

std::string dateText(double days, const FormatSettings& fs) { return formatDateTime(fs.shortDateFormat, days, fs); }

std::string timeText(double days, const FormatSettings& fs) { return formatDateTime(fs.longTimeFormat, days, fs); }

std::string dateTimeText(double days, const FormatSettings& fs) {
    std::string out = dateText(days, fs);
    const calendar::Moment p = decodeDateTime(days);
    // Tests the decoded parts, the same ones timeText prints, and not the raw fraction of the day
    // count.
    if (p.hour != 0 || p.minute != 0 || p.second != 0 || p.millisecond != 0) {
        out += ' ';
        out += timeText(days, fs);
    }
    return out;
}

std::optional<double> parseDateTime(std::string_view text, const FormatSettings& fs, DateKind kind) {
    Scanner s(text);
    s.skipBlanks();
    double date = 0, time = 0;
    if (kind == DateKind::time) {
        if (!scanTime(s, fs, time)) return std::nullopt;
    } else {
        if (!scanDate(s, fs, date)) return std::nullopt;
        s.skipBlanks();
        // The time is optional, but whatever follows the date must be a valid time, even for
        // DateKind::date, which then drops it.
        if (!s.atEnd() && !scanTime(s, fs, time)) return std::nullopt;
    }
    s.skipBlanks();
    if (!s.atEnd()) return std::nullopt;
    switch (kind) {
    case DateKind::date: return date;
    case DateKind::time: return time;
    case DateKind::dateTime: break;
    }
    // Before day 0 the time is subtracted, so the whole part still names the day: day -1 at 06:00
    // is -1.25, where adding would give -0.75.
    return date >= 0 ? date + time : date - time;
}

}  // namespace tabrino::da::textconv
