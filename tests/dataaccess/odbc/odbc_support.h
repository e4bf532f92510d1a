#pragma once
// What the ODBC tests share: the real databases they run against, and the
// network stand-ins (a closed port, a listener that never answers).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "dataaccess/backend.h"

namespace tabrino::da::odbctest {

// A variable of /tmp/tabrino-dev/env.sh; fails the test (throws) when unset.
std::string requiredEnv(const char* name);

struct MariaDbLogin {
    std::string host, port, user, password, database;
    static MariaDbLogin fromEnvironment();
};

// The program's MYSQL connection string, built exactly as the program does.
std::string mysqlTemplate(const std::string& servidor, const std::string& usuario, const std::string& senha,
                          const std::string& database);
// The program's MSSQL connection string.
std::string mssqlTemplate(const std::string& servidor, const std::string& usuario, const std::string& senha,
                          const std::string& database);

// The local MariaDB through the MYSQL template ("host,port" server form).
std::string mariaDbConnectionString();

// A fresh SQLite database file in its own temporary folder, removed at the end.
class SqliteFile {
public:
    SqliteFile();
    ~SqliteFile();
    SqliteFile(const SqliteFile&) = delete;
    SqliteFile& operator=(const SqliteFile&) = delete;
    std::string connectionString() const;

private:
    std::filesystem::path dir_;
};

// A port on 127.0.0.1 that nothing listens on: bound, then closed.
std::uint16_t closedPort();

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
