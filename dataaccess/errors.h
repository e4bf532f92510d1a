#pragma once
// Failure kinds of the data layer.

#include <stdexcept>
#include <string>

namespace tabrino::da {

// The data layer's failure for connection, dataset and field operations.
// Carries the driver's whole diagnostic text (every record), the SQLSTATE of
// the first record and its native code; both are empty/0 for the layer's own.
class DatabaseError : public std::runtime_error {
public:
    // `connectionLost`: the backend knows the connection is gone (its own
    // codes); SQLSTATE class 08 says so for every backend.
    explicit DatabaseError(const std::string& message, std::string sqlstate = {}, long nativeCode = 0,
                           bool connectionLost = false)
        : std::runtime_error(message),
          sqlstate_(std::move(sqlstate)),
          native_(nativeCode),
          connectionLost_(connectionLost || sqlstate_.starts_with("08")) {}
    const std::string& sqlstate() const noexcept { return sqlstate_; }
    long nativeCode() const noexcept { return native_; }
    // Nothing more can be done on the connection that raised it.
    bool connectionLost() const noexcept { return connectionLost_; }

private:
    std::string sqlstate_;
    long native_;
    bool connectionLost_;
};

// Text that a date-time field cannot parse: not a database error.
class ConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A decimal too large for a count of ten-thousandths: not a database error.
class BcdOverflowError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace tabrino::da
