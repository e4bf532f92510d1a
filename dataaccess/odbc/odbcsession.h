#pragma once
// The data layer's backend over unixODBC.

#include <memory>
#include <string>

#include "dataaccess/backend.h"

namespace tabrino::da::odbc {

// Translates the connection string (provider keys, server values, time-outs)
// and connects with no prompt, autocommit on. DatabaseError on failure; its
// message never holds the connection string or the password.
std::unique_ptr<Session> openOdbcSession(const std::string& connectionString, const std::string& provider);

}  // namespace tabrino::da::odbc
