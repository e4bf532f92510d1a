#pragma once
// How the data-layer tests show a Value in a failure message.

#include <ostream>
#include <string>
#include <variant>

#include "dataaccess/value.h"

namespace tabrino::da {

inline void PrintTo(const Value& v, std::ostream* os) {
    std::visit(
        [os](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, Null>)
                *os << "Null";
            else if constexpr (std::is_same_v<T, std::int64_t>)
                *os << "int64 " << x;
            else if constexpr (std::is_same_v<T, double>)
                *os << "double " << x;
            else if constexpr (std::is_same_v<T, Decimal>)
                *os << "Decimal " << x.digits;
            else if constexpr (std::is_same_v<T, std::string>)
                *os << "text \"" << x << '"';
            else if constexpr (std::is_same_v<T, bool>)
                *os << "bool " << (x ? "true" : "false");
            else if constexpr (std::is_same_v<T, DateTime>)
                *os << "DateTime " << x.days;
            // Long binary values would drown the message: their size and a start.
            else
                *os << "Bytes(" << x.data.size() << ") \"" << x.data.substr(0, 64) << '"';
        },
        v);
}

}  // namespace tabrino::da
