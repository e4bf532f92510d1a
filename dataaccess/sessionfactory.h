#pragma once
// Picks the backend that serves a connection string.

#include <memory>
#include <string>

#include "dataaccess/backend.h"

namespace tabrino::da {

// Chooses the backend by the connection string's Driver value: the Firebird
// client library for "Firebird/InterBase(r) driver", ODBC for every other.
std::unique_ptr<Session> openSession(const std::string& connectionString, const std::string& provider);

}  // namespace tabrino::da
