#include "textconv.h"

#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>
#include <system_error>

namespace tabrino::da::textconv {

namespace {

constexpr std::uint64_t kPosLimit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
constexpr std::uint64_t kNegLimit = kPosLimit + 1;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::int64_t applySign(std::uint64_t magnitude, bool negative) {
    if (!negative) return static_cast<std::int64_t>(magnitude);
    if (magnitude == kNegLimit) return std::numeric_limits<std::int64_t>::min();
    return -static_cast<std::int64_t>(magnitude);
}

std::uint64_t magnitudeOf(std::int64_t v) {
    return v < 0 ? ~static_cast<std::uint64_t>(v) + 1 : static_cast<std::uint64_t>(v);
}

// Mantissa digits and exponent of a number text, validated.
struct NumberParts {
    bool negative = false;
    std::string intDigits;
    std::string fracDigits;
    long exponent = 0;
};

std::optional<NumberParts> splitNumber(std::string_view t, char sep, bool allowExponent) {
    NumberParts p;
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        p.negative = t[i] == '-';
        ++i;
    }
    while (i < t.size() && isDigit(t[i])) p.intDigits += t[i++];
    if (i < t.size() && t[i] == sep) {
        ++i;
        while (i < t.size() && isDigit(t[i])) p.fracDigits += t[i++];
    }
    if (p.intDigits.empty() && p.fracDigits.empty()) return std::nullopt;
    if (allowExponent && i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        bool expNeg = false;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
            expNeg = t[i] == '-';
            ++i;
        }
        if (i >= t.size() || !isDigit(t[i])) return std::nullopt;
        long e = 0;
        while (i < t.size() && isDigit(t[i])) {
            if (e < 100000000) e = e * 10 + (t[i] - '0');
            ++i;
        }
        p.exponent = expNeg ? -e : e;
    }
    if (i != t.size()) return std::nullopt;
    return p;
}

void appendPadded(std::string& out, long long value, int width) {
    std::string s = std::to_string(value < 0 ? -value : value);
    if (value < 0) out += '-';
    for (int i = static_cast<int>(s.size()); i < width; ++i) out += '0';
    out += s;
}

std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(y + (month <= 2));
}

constexpr std::int64_t kUnixToDelphi = 25569;  // days from 1899-12-30 to 1970-01-01
constexpr double kMsPerDay = 86400000.0;

int currentYear() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return tm.tm_year + 1900;
}

// The order of day, month and year in a short date pattern ("MDY", "DMY", ...).
std::string dateOrder(std::string_view pattern) {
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
        switch (asciiLower(c)) {
        case 'd': u = 'D'; break;
        case 'm': u = 'M'; break;
        case 'y': u = 'Y'; break;
        default: break;
        }
        if (u && order.find(u) == std::string::npos) order += u;
    }
    return order.size() == 3 ? order : std::string("MDY");
}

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
        while (i_ < t_.size() && isDigit(t_[i_])) {
            if (digits >= 9) return false;
            value = value * 10 + (t_[i_] - '0');
            ++digits;
            ++i_;
        }
        return digits > 0;
    }
    bool scanWord(std::string_view w) {
        if (t_.size() - i_ < w.size()) return false;
        for (std::size_t k = 0; k < w.size(); ++k)
            if (asciiLower(t_[i_ + k]) != asciiLower(w[k])) return false;
        i_ += w.size();
        return true;
    }

private:
    std::string_view t_;
    std::size_t i_ = 0;
};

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
    if (yDigits <= 2) {
        // Two-digit years fall in the 100 years that begin 50 years ago.
        const int windowStart = currentYear() - 50;
        y += windowStart / 100 * 100;
        if (y < windowStart) y += 100;
    }
    if (!validDate(y, m, d)) return false;
    result = encodeDate(y, m, d);
    return true;
}

bool scanTime(Scanner& s, const FormatSettings& fs, double& result) {
    int h = 0, mi = 0, se = 0, ms = 0, dg = 0;
    if (!s.scanNumber(h, dg)) return false;
    if (s.scanChar(fs.timeSeparator)) {
        if (!s.scanNumber(mi, dg)) return false;
        if (s.scanChar(fs.timeSeparator)) {
            if (!s.scanNumber(se, dg)) return false;
            if (s.scanChar(fs.decimalSeparator) || s.scanChar('.')) {
                if (!s.scanNumber(ms, dg) || dg > 3) return false;
                for (; dg < 3; ++dg) ms *= 10;
            }
        }
    }
    s.skipBlanks();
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
    if (x == 0) return "0";
    char buf[64];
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
        if (isDigit(c)) digits += c;
    int exp10 = 0;
    std::string_view es = s.substr(e + 1);
    if (!es.empty() && es.front() == '+') es.remove_prefix(1);
    std::from_chars(es.data(), es.data() + es.size(), exp10);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    std::string out = negative ? "-" : "";
    const int pointPos = exp10 + 1;  // digits are 0.d1d2... x 10^pointPos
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

UnitsResult parseUnits(std::string_view text, char sep, bool allowExponent) {
    auto parts = splitNumber(text, sep, allowExponent);
    if (!parts) return {ParseStatus::invalid, 0};
    std::string digits = parts->intDigits + parts->fracDigits;
    long pointPos = static_cast<long>(parts->intDigits.size()) + parts->exponent;
    std::size_t lead = 0;
    while (lead < digits.size() && digits[lead] == '0') ++lead;
    if (lead == digits.size()) return {ParseStatus::ok, 0};
    digits.erase(0, lead);
    pointPos -= static_cast<long>(lead);

    // Value is 0.digits x 10^pointPos; ten-thousandths take pointPos+4 digits.
    const long n = pointPos + 4;
    if (n > 19) return {ParseStatus::overflow, 0};
    std::uint64_t mag = 0;
    for (long k = 0; k < n; ++k) {
        const char c = k < static_cast<long>(digits.size()) ? digits[static_cast<std::size_t>(k)] : '0';
        mag = mag * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (n >= 0 && n < static_cast<long>(digits.size()) && digits[static_cast<std::size_t>(n)] >= '5') ++mag;
    if (mag > (parts->negative ? kNegLimit : kPosLimit)) return {ParseStatus::overflow, 0};
    return {ParseStatus::ok, applySign(mag, parts->negative)};
}

std::string formatUnits(std::int64_t units, char sep) {
    const std::uint64_t mag = magnitudeOf(units);
    std::string out = units < 0 ? "-" : "";
    out += std::to_string(mag / 10000);
    if (const auto frac = mag % 10000) {
        std::string f = std::to_string(frac);
        f.insert(0, 4 - f.size(), '0');
        while (f.back() == '0') f.pop_back();
        out += sep;
        out += f;
    }
    return out;
}

std::optional<std::int64_t> parseInteger(std::string_view t) {
    std::size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        negative = t[i] == '-';
        ++i;
    }
    if (i >= t.size()) return std::nullopt;
    std::uint64_t mag = 0;
    for (; i < t.size(); ++i) {
        if (!isDigit(t[i])) return std::nullopt;
        if (mag > kNegLimit / 10) return std::nullopt;  // the next digit would pass every limit
        mag = mag * 10 + static_cast<std::uint64_t>(t[i] - '0');
    }
    if (mag > (negative ? kNegLimit : kPosLimit)) return std::nullopt;
    return applySign(mag, negative);
}

std::optional<double> parseFloat(std::string_view text, char sep) {
    auto parts = splitNumber(text, sep, true);
    if (!parts) return std::nullopt;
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

std::string shortestDouble(double x) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, x);
    return std::string(buf, res.ptr);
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

bool validDate(int year, int month, int day) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int max = month == 2 && leap ? 29 : kDays[month - 1];
    return day <= max;
}

double encodeDate(int year, int month, int day) {
    return static_cast<double>(daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
                               kUnixToDelphi);
}

DateParts decodeDateTime(double days) {
    if (!std::isfinite(days)) days = 0;
    // Keeps far-off values away from integer overflow; such dates are nonsense anyway.
    if (days > 3.0e6) days = 3.0e6;
    if (days < -7.0e5) days = -7.0e5;
    double whole = std::trunc(days);
    auto ms = static_cast<std::int64_t>(std::llround(std::fabs(days - whole) * kMsPerDay));
    if (ms >= static_cast<std::int64_t>(kMsPerDay)) {
        ms -= static_cast<std::int64_t>(kMsPerDay);
        whole += days < 0 ? -1 : 1;
    }
    DateParts p;
    civilFromDays(static_cast<std::int64_t>(whole) - kUnixToDelphi, p.year, p.month, p.day);
    p.hour = static_cast<int>(ms / 3600000);
    p.minute = static_cast<int>(ms / 60000 % 60);
    p.second = static_cast<int>(ms / 1000 % 60);
    p.millisecond = static_cast<int>(ms % 1000);
    return p;
}

std::string formatDateTime(std::string_view pattern, double days, const FormatSettings& fs) {
    const DateParts p = decodeDateTime(days);
    std::string out;
    bool lastWasHour = false;
    for (std::size_t i = 0; i < pattern.size();) {
        const char c = pattern[i];
        if (c == '"' || c == '\'') {
            const std::size_t end = pattern.find(c, i + 1);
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
        const char lc = asciiLower(c);
        std::size_t run = 1;
        while (i + run < pattern.size() && asciiLower(pattern[i + run]) == lc) ++run;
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
    const DateParts p = decodeDateTime(days);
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
        if (!s.atEnd() && !scanTime(s, fs, time)) return std::nullopt;
    }
    s.skipBlanks();
    if (!s.atEnd()) return std::nullopt;
    switch (kind) {
    case DateKind::date: return date;
    case DateKind::time: return time;
    case DateKind::dateTime: break;
    }
    return date >= 0 ? date + time : date - time;
}

// ---- text -------------------------------------------------------------

void cutToChars(std::string& text, std::size_t chars) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if ((b & 0xC0) != 0x80) {
            if (count == chars) {
                text.resize(i);
                return;
            }
            ++count;
        }
    }
}

}  // namespace tabrino::da::textconv
