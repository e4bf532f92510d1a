#include "dataaccess/sessionfactory.h"

#include <string_view>

#include "dataaccess/connectionstring.h"
#include "dataaccess/firebird/session.h"
#include "dataaccess/odbc/session.h"

namespace tabrino::da {

namespace {

bool iequalsAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string_view driverName(std::string_view value) {
    while (!value.empty() && static_cast<unsigned char>(value.front()) <= ' ') value.remove_prefix(1);
    while (!value.empty() && static_cast<unsigned char>(value.back()) <= ' ') value.remove_suffix(1);
    if (value.size() >= 2 && value.front() == '{' && value.back() == '}') value = value.substr(1, value.size() - 2);
    return value;
}

}  // namespace

std::unique_ptr<Session> openSession(const std::string& connectionString, const std::string& provider) {
    const auto driver = ConnectionString::parse(connectionString).get("Driver");
    if (driver && iequalsAscii(driverName(*driver), "Firebird/InterBase(r) driver"))
        return firebird::openFirebirdSession(connectionString);
    return odbc::openOdbcSession(connectionString, provider);
}

}  // namespace tabrino::da
