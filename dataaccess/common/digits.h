#pragma once
// Exact decimals as digit strings and as counts of 10^-places units (an
// int64), both ways, never through floating point; and a driver's text of
// an exact numeric as canonical digits.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tabrino::da::digits {

enum class Status { ok, invalid, overflow };

struct Units {
    Status status = Status::invalid;
    std::int64_t value = 0;  // 0 unless ok
};

// [+-]digits[separator digits], and with `exponent` also [eE][+-]digits, as
// a count of 10^-places units, rounded half away from zero ("0.00005" at 4
// places is 1, "-0.00005" is -1). A negative `places` counts tens,
// hundreds... Nothing else is accepted, no blanks either; overflow beyond
// the int64 range.
Units fromText(std::string_view text, int places, char separator = '.', bool exponent = false);

// Fixed notation with exactly `places` decimals ("-0.050" for -50 at 3); a
// negative `places` appends that many zeros.
std::string toText(std::int64_t units, int places, char separator = '.');

// The same without the trailing zeros of the decimals, and without the
// separator for a whole value ("-0.05", "12").
std::string toShortText(std::int64_t units, int places, char separator = '.');

// A driver's text of an exact numeric ("1234.50", ".5", "-1,25", "1E+3",
// blanks around) as digits with '.' and neither leading nor trailing zeros
// ("1234.5", "0.5", "-1.25", "1000"; "-0.000" is "0"); any number of digits.
// nullopt when it is no number.
std::optional<std::string> canonical(std::string_view text);

// The shortest text that reads back as the same double ('.' separator).
std::string shortest(double x);

}  // namespace tabrino::da::digits
