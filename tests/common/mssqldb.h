#pragma once
// SQL Server databases for tests, on the TDS test server (tests/tdsserver)
// through Debian's FreeTDS: a database of the test's own on the test
// servers' TDS server (TABRINO_TEST_MSSQL_HOST, _PORT, _USER, _PASSWORD,
// _DATABASE; a missing one fails the test), or on a private server that a
// test starts to see every SQL batch the program sent it.

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "tempfolder.h"

namespace tabrino::da {
class Connection;
}

namespace tabrino::testkit {

// The program's MSSQL connection string, the text its connection step builds.
std::string mssqlTemplate(const std::string& server, const std::string& user, const std::string& password,
                          const std::string& database);

// A TDS test server of the test's own on a free port of 127.0.0.1, tracing
// every request it receives; stopped by its pid at the end. Slower than the
// shared one (the trace), so only for tests that must see what was sent.
class TdsTestServer {
public:
    TdsTestServer();
    ~TdsTestServer();
    TdsTestServer(const TdsTestServer&) = delete;
    TdsTestServer& operator=(const TdsTestServer&) = delete;

    std::string server() const;  // "127.0.0.1,port", as users type it
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    // A database that exists from the start.
    const std::string& database() const { return database_; }

    // The text of every SQL batch received so far, in order of arrival
    // (statements with parameters and prepared ones come as RPCs, not here).
    std::vector<std::string> batches() const;

private:
    void start();
    void stop() noexcept;

    TempFolder folder_{"tabrino-tds"};
    std::string user_ = "tabrino";
    std::string password_;
    std::string database_ = "tabrino_test";
    int port_ = 0;
    pid_t pid_ = -1;
};

class MssqlTestDb {
public:
    // On the test servers' TDS server.
    MssqlTestDb();
    // On a private server.
    explicit MssqlTestDb(const TdsTestServer& server);
    ~MssqlTestDb();
    MssqlTestDb(const MssqlTestDb&) = delete;
    MssqlTestDb& operator=(const MssqlTestDb&) = delete;

    // The database's name: the DataBase field of a run from or into it.
    const std::string& name() const { return name_; }
    // The login's fields as users type them; server() is "host,port".
    const std::string& server() const { return server_; }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }

    // The program's MSSQL connection string for this database.
    std::string connectionString() const;

    // Runs one batch in this database (T-SQL, several statements allowed).
    void exec(const std::string& sql);
    // The first column of every row, as text ("<null>" for a null).
    std::vector<std::string> column(const std::string& sql);
    // Every row, columns joined by '|', nulls as "<null>".
    std::vector<std::string> rows(const std::string& sql);

private:
    void create(const std::string& adminDatabase);

    std::string server_, user_, password_, name_, adminDatabase_;
    std::unique_ptr<da::Connection> connection_;
};

}  // namespace tabrino::testkit
