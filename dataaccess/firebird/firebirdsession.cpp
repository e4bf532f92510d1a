#include "dataaccess/firebird/firebirdsession.h"

#include "dataaccess/errors.h"

namespace tabrino::da {

std::unique_ptr<Session> openFirebirdSession(const std::string&) {
    throw DatabaseError("Firebird backend not built yet");
}

}  // namespace tabrino::da
