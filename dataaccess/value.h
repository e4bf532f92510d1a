#pragma once
// A typed database value. Nulls are explicit; decimals travel as exact digit
// strings, never through double.

#include <cstdint>
#include <string>
#include <variant>

namespace tabrino::da {

// Exact decimal as digits: optional '-', digits, optional '.' and digits.
// Always '.' as separator, whatever the locale.
struct Decimal {
    std::string digits;
    bool operator==(const Decimal&) const = default;
};

// Days since 1899-12-30 00:00; the fraction is the time of day.
struct DateTime {
    double days = 0.0;
    bool operator==(const DateTime&) const = default;
};

// Raw bytes of a binary column.
struct Bytes {
    std::string data;
    bool operator==(const Bytes&) const = default;
};

struct Null {
    bool operator==(const Null&) const = default;
};

// Text is UTF-8.
using Value = std::variant<Null, std::int64_t, double, Decimal, std::string, bool, DateTime, Bytes>;

inline bool isNull(const Value& v) { return std::holds_alternative<Null>(v); }

}  // namespace tabrino::da
