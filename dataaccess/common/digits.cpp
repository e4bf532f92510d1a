/*
 * Converts decimal text to scaled int64 counts and back, and rewrites a driver's numeric text into
 * one plain form, working on digits alone; only shortest takes a double. fromText and toText are
 * the two directions, and both work on an unsigned magnitude with the sign kept apart. toShortText
 * trims what toText wrote. canonical keeps its digits as strings, so the int64 range does not
 * limit it.
 */
#include "dataaccess/common/digits.h"

#include <charconv>
#include <limits>

#include "dataaccess/common/ascii.h"

namespace tabrino::da::digits {

namespace {

constexpr std::uint64_t kPosLimit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
constexpr std::uint64_t kNegLimit = kPosLimit + 1;

// Negating the lowest int64 would overflow, so the two's complement is taken in unsigned
// arithmetic: -50 gives 50, and the lowest value gives 2^63.
std::uint64_t magnitudeOf(std::int64_t v) {
    return v < 0 ? ~static_cast<std::uint64_t>(v) + 1 : static_cast<std::uint64_t>(v);
}

// Needs a magnitude already checked against the limit of its sign. 2^63 is answered directly
// because no positive int64 can hold it for the negation.
std::int64_t applySign(std::uint64_t magnitude, bool negative) {
    if (!negative) return static_cast<std::int64_t>(magnitude);
    if (magnitude == kNegLimit) return std::numeric_limits<std::int64_t>::min();
    return -static_cast<std::int64_t>(magnitude);
}

std::size_t skipDigits(std::string_view t, std::size_t i) {
    while (i < t.size() && ascii::isDigit(t[i])) ++i;
    return i;
}

}  // namespace

Units fromText(std::string_view t, int places, char separator, bool exponent) {
    std::size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        negative = t[i] == '-';
        ++i;
    }
    std::size_t start = i;
    i = skipDigits(t, i);
    const std::string_view whole = t.substr(start, i - start);
    std::string_view fraction;
    if (i < t.size() && t[i] == separator) {
        start = ++i;
        i = skipDigits(t, i);
        fraction = t.substr(start, i - start);
    }
    if (whole.empty() && fraction.empty()) return {};
    long exp10 = 0;
    if (exponent && i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        bool expNegative = false;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
            expNegative = t[i] == '-';
            ++i;
        }
        if (i >= t.size() || !ascii::isDigit(t[i])) return {};
        // Digits past the cap are still consumed, so that a long exponent parses to its end; exp10
        // stays below 10^9 and fits a 32-bit long.
        for (; i < t.size() && ascii::isDigit(t[i]); ++i)
            if (exp10 < 100000000) exp10 = exp10 * 10 + (t[i] - '0');  // far past any int64 either way
        if (expNegative) exp10 = -exp10;
    }
    if (i != t.size()) return {};

    // The mantissa's digits are whole then fraction; leading zeros count for nothing.
    const std::size_t count = whole.size() + fraction.size();
    auto digitAt = [&](std::size_t k) { return k < whole.size() ? whole[k] : fraction[k - whole.size()]; };
    std::size_t lead = 0;
    while (lead < count && digitAt(lead) == '0') ++lead;
    // Zero is settled before the exponent counts, so "0e999" is 0 and not an overflow.
    if (lead == count) return {Status::ok, 0};
    const auto significant = static_cast<long>(count - lead);

    // The value is 0.d1d2... x 10^pointAt; a count of 10^-places units takes
    // its first pointAt + places digits.
    const long pointAt = static_cast<long>(whole.size()) - static_cast<long>(lead) + exp10;
    const long n = pointAt + places;
    // At most 19 digits are gathered, and 10^19 still fits an unsigned 64-bit number, so neither
    // the loop nor the rounding step can wrap.
    if (n > 19) return {Status::overflow, 0};
    std::uint64_t mag = 0;
    // "12.345" at 2 places has pointAt 2 and n 4: the loop gathers 1234, and the next digit, 5,
    // makes it 1235. Missing digits count as zeros: "1.5" at 4 places gives 15000. With a negative
    // n the value is below a tenth of a unit and ends as 0.
    for (long k = 0; k < n; ++k) {
        const char c = k < significant ? digitAt(lead + static_cast<std::size_t>(k)) : '0';
        mag = mag * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (n >= 0 && n < significant && digitAt(lead + static_cast<std::size_t>(n)) >= '5') ++mag;
    if (mag > (negative ? kNegLimit : kPosLimit)) return {Status::overflow, 0};
    return {Status::ok, applySign(mag, negative)};
}

std::string toText(std::int64_t units, int places, char separator) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, magnitudeOf(units));
    const std::string_view d(buf, static_cast<std::size_t>(res.ptr - buf));
    std::string out;
    if (places <= 0) {
        const auto zeros = static_cast<std::size_t>(-static_cast<long>(places));
        out.reserve(1 + d.size() + zeros);
        if (units < 0) out += '-';
        out += d;
        out.append(zeros, '0');
        return out;
    }
    const auto p = static_cast<std::size_t>(places);
    const std::size_t wholeDigits = d.size() > p ? d.size() - p : 0;
    out.reserve(3 + d.size() + p);
    if (units < 0) out += '-';
    if (wholeDigits == 0)
        out += '0';
    else
        out += d.substr(0, wholeDigits);
    out += separator;
    if (d.size() < p) out.append(p - d.size(), '0');
    out += d.substr(wholeDigits);
    return out;
}

std::string toShortText(std::int64_t units, int places, char separator) {
    std::string out = toText(units, places, separator);
    // With places above 0 toText has written a separator, which stops the loop before the zeros of
    // the whole part: "10.00" becomes "10", not "1".
    if (places > 0) {
        while (out.back() == '0') out.pop_back();
        if (out.back() == separator) out.pop_back();
    }
    return out;
}

std::optional<std::string> canonical(std::string_view text) {
    text = ascii::trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    std::string mantissa;  // every digit
    // -1 means no separator seen yet. A second one ends the loop and is then refused, as it is no
    // exponent letter: "1.234,5" gives nullopt.
    std::int64_t pointAt = -1;
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (ascii::isDigit(c)) {
            mantissa += c;
        } else if ((c == '.' || c == ',') && pointAt < 0) {
            pointAt = static_cast<std::int64_t>(mantissa.size());
        } else {
            break;
        }
    }
    if (mantissa.empty()) return std::nullopt;
    if (pointAt < 0) pointAt = static_cast<std::int64_t>(mantissa.size());
    if (i < text.size()) {
        if (text[i] != 'e' && text[i] != 'E') return std::nullopt;
        ++i;
        bool expNegative = false;
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
            expNegative = text[i] == '-';
            ++i;
        }
        if (i == text.size()) return std::nullopt;
        std::int64_t exp10 = 0;
        for (; i < text.size(); ++i) {
            // Bounds the zeros written below: a further digit is refused once exp10 is above
            // 100000, so the largest exponent taken is 1000009.
            if (!ascii::isDigit(text[i]) || exp10 > 100'000) return std::nullopt;
            exp10 = exp10 * 10 + (text[i] - '0');
        }
        pointAt += expNegative ? -exp10 : exp10;
    }
    std::string whole;
    std::string fraction;
    const auto count = static_cast<std::int64_t>(mantissa.size());
    // "1.25E-3" has the digits 125 and pointAt 1 - 3 = -2, so two zeros go before them: "0.00125".
    if (pointAt <= 0) {
        whole = "0";
        fraction = std::string(static_cast<std::size_t>(-pointAt), '0') + mantissa;
    } else if (pointAt >= count) {
        whole = mantissa + std::string(static_cast<std::size_t>(pointAt - count), '0');
    } else {
        whole = mantissa.substr(0, static_cast<std::size_t>(pointAt));
        fraction = mantissa.substr(static_cast<std::size_t>(pointAt));
    }
    const auto firstNonZero = whole.find_first_not_of('0');
    whole = firstNonZero == std::string::npos ? "0" : whole.substr(firstNonZero);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    std::string result;
    if (negative && !(whole == "0" && fraction.empty())) result += '-';
    result += whole;
    if (!fraction.empty()) result += '.' + fraction;
    return result;
}

std::string shortest(double x) {
    char buf[64];
    // Without a format or precision, to_chars picks the shorter of fixed and scientific notation,
    // so large values may come out like "1e+300".
    const auto res = std::to_chars(buf, buf + sizeof buf, x);
    return std::string(buf, res.ptr);
}

}  // namespace tabrino::da::digits
