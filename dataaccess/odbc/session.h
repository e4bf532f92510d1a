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

struct OdbcSessionOptions {
    // Treat the driver as allowing one active statement per connection, as
    // FreeTDS does: a statement issued while a cursor still has unread rows
    // first moves those rows to memory. Chosen by itself for such drivers.
    bool oneActiveStatement = false;
};
std::unique_ptr<Session> openOdbcSession(const std::string& connectionString, const std::string& provider,
                                         const OdbcSessionOptions& options);

}  // namespace tabrino::da::odbc
