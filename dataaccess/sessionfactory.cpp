/*
 * Reads the Driver value out of the connection string and passes the whole string, unchanged, to
 * the Firebird or the ODBC opener; provider reaches the ODBC one only.
 */
#include "dataaccess/sessionfactory.h"

#include <string_view>

#include "dataaccess/common/ascii.h"
#include "dataaccess/connectionstring.h"
#include "dataaccess/firebird/session.h"
#include "dataaccess/odbc/session.h"

namespace tabrino::da {

namespace {

// Trims, then drops one enclosing pair of braces, so "{Firebird/InterBase(r) driver}" compares
// like the bare name.
std::string_view driverName(std::string_view value) {
    value = ascii::trim(value);
    if (value.size() >= 2 && value.front() == '{' && value.back() == '}') value = value.substr(1, value.size() - 2);
    return value;
}

}  // namespace

std::unique_ptr<Session> openSession(const std::string& connectionString, const std::string& provider) {
    const auto driver = ConnectionString::parse(connectionString).get("Driver");
    // A string without a Driver value also goes to ODBC.
    if (driver && ascii::equalsNoCase(driverName(*driver), "Firebird/InterBase(r) driver"))
        return firebird::openFirebirdSession(connectionString);
    return odbc::openOdbcSession(connectionString, provider);
}

}  // namespace tabrino::da
