#pragma once
// What the ODBC tests share beside the test kit (a MariaDB database of their
// own, a closed port): a SQLite database file, the MSSQL template, a
// listener that never answers, and a dump of a query's rows.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "common/machine.h"
#include "common/mariadb.h"
#include "common/tempfolder.h"
#include "dataaccess/backend.h"

namespace tabrino::da::odbctest {

using testkit::closedPort;
using testkit::MariaDbTestDb;
using testkit::mysqlTemplate;

// The program's MSSQL connection string.
std::string mssqlTemplate(const std::string& servidor, const std::string& usuario, const std::string& senha,
                          const std::string& database);

// A fresh SQLite database file in the test's own temporary folder.
class SqliteFile {
public:
    std::string connectionString() const;

private:
    testkit::TempFolder folder_{"tabrino-sqlite"};
};

// Accepts connections on 127.0.0.1 and never sends a byte.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    std::uint16_t port() const { return port_; }

private:
    int socket_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Every row of `sql` as text, columns joined by '|', rows by '\n'; nulls as "<null>".
std::string dump(Session& session, const std::string& sql);

}  // namespace tabrino::da::odbctest
