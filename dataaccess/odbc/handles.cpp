#include "dataaccess/odbc/handles.h"

#include <algorithm>
#include <vector>

namespace tabrino::da::odbc {

bool lostConnectionCode(DriverFamily family, long nativeCode) {
    switch (family) {
    case DriverFamily::MariaDB:
        // The client library's "server has gone away", "lost connection"
        // (plain and with the system error), and the server's own "server
        // shutdown in progress" and "connection was killed". The connector
        // gives some of them SQLSTATEs outside class 08 (HY000, HY001).
        return nativeCode == 2006 || nativeCode == 2013 || nativeCode == 2055 || nativeCode == 1053 ||
               nativeCode == 1927;
    case DriverFamily::FreeTDS:
        // FreeTDS's own: read failed, write failed, unexpected end of data.
        return nativeCode == 20004 || nativeCode == 20006 || nativeCode == 20017;
    default: return false;
    }
}

DatabaseError diagnostics(SQLSMALLINT handleType, SQLHANDLE handle, const std::string& fallback, DriverFamily family) {
    std::string message;
    std::string firstState;
    long firstNative = 0;
    bool lost = false;
    if (handle != SQL_NULL_HANDLE) {
        for (SQLSMALLINT record = 1;; ++record) {
            SQLCHAR state[SQL_SQLSTATE_SIZE + 1] = {};
            SQLINTEGER native = 0;
            SQLSMALLINT length = 0;
            std::vector<SQLCHAR> text(1024);
            SQLRETURN rc = SQLGetDiagRec(handleType, handle, record, state, &native, text.data(),
                                         static_cast<SQLSMALLINT>(text.size()), &length);
            if (rc == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(text.size())) {
                // The message was cut: ask again with room for all of it.
                text.resize(static_cast<std::size_t>(length) + 1);
                rc = SQLGetDiagRec(handleType, handle, record, state, &native, text.data(),
                                   static_cast<SQLSMALLINT>(text.size()), &length);
            }
            if (!succeeded(rc)) break;
            lost = lost || lostConnectionCode(family, native) || (state[0] == '0' && state[1] == '8');
            std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length < 0 ? 0 : length), text.size() - 1);
            std::string line(reinterpret_cast<const char*>(text.data()), n);
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            if (record == 1) {
                firstState = reinterpret_cast<const char*>(state);
                firstNative = native;
            } else {
                message += '\n';
            }
            message += line;
        }
    }
    if (message.empty()) message = fallback;
    return DatabaseError(message, firstState, firstNative, lost);
}

void check(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle, const char* what, DriverFamily family) {
    if (!succeeded(rc)) throw diagnostics(handleType, handle, std::string(what) + " failed", family);
}

void drainResults(SQLHSTMT stmt, DriverFamily family) {
    for (;;) {
        SQLRETURN rc = SQLMoreResults(stmt);
        if (rc == SQL_NO_DATA) return;
        check(rc, SQL_HANDLE_STMT, stmt, "SQLMoreResults", family);
    }
}

}  // namespace tabrino::da::odbc
