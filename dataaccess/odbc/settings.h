#pragma once
// The provider layer between the program's connection strings and the Linux
// ODBC drivers: provider-only keys become driver keys, server values typed
// the Windows way ("host,port", "host\instance,port") become the drivers'
// own Server/Port keys, and the time-out and character set keys each driver
// needs are added.

#include <string>
#include <string_view>

#include "dataaccess/connectionstring.h"

namespace tabrino::da::odbc {

enum class DriverFamily { Other, MariaDB, FreeTDS, SQLite };

// By the Driver value (braces stripped): names holding "MySQL" or "MariaDB"
// are MariaDB Connector/ODBC; "SQL Server" and "FreeTDS" are FreeTDS.
DriverFamily driverFamily(std::string_view driverName);

// Once connected through a driver of another name (a DSN): by the name the
// server gives itself (SQL_DBMS_NAME).
DriverFamily dbmsFamily(std::string_view dbmsName);

inline constexpr int kDefaultLoginTimeoutSeconds = 15;

struct DriverConnection {
    std::string text;        // for SQLDriverConnect; holds the password, never shown
    ConnectionString parts;  // the keys of `text`, values unquoted
    DriverFamily family = DriverFamily::Other;
    int loginTimeoutSeconds = kDefaultLoginTimeoutSeconds;  // 0: none
    std::string password;                                   // kept out of every message

    DriverConnection() = default;
    DriverConnection(const DriverConnection&) = default;
    DriverConnection(DriverConnection&&) = default;
    DriverConnection& operator=(const DriverConnection&) = default;
    DriverConnection& operator=(DriverConnection&&) = default;
    ~DriverConnection();  // overwrites the password wherever it is held
};

// Whether MariaDB Connector/ODBC would change the password on its way in:
// it strips white space from both ends of every value of a connection
// string, braces or not.
bool connectorTrims(std::string_view password);

// `provider` is the connection's Provider ("MSDASQL", "MSDASQL.1" or empty);
// every one of them is the provider for ODBC drivers, so the translation is
// always done.
DriverConnection translateConnectionString(const std::string& connectionString, const std::string& provider);

}  // namespace tabrino::da::odbc
