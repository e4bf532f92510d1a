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
    explicit DatabaseError(const std::string& message, std::string sqlstate = {}, long nativeCode = 0)
        : std::runtime_error(message), sqlstate_(std::move(sqlstate)), native_(nativeCode) {}
    const std::string& sqlstate() const noexcept { return sqlstate_; }
    long nativeCode() const noexcept { return native_; }

private:
    std::string sqlstate_;
    long native_;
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
