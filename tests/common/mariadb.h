#pragma once
// A MariaDB database of the test's own on the test servers' MariaDB: created
// fresh under a name no other test uses (tabrino_t_<pid>_<n>: the test login
// may create and drop those), dropped at the end. Tests that run at the same
// time never see each other's tables. Server details come from the
// environment (TABRINO_TEST_MYSQL_HOST, _PORT, _USER, _PASSWORD); a missing
// one fails the test.

#include <memory>
#include <string>
#include <vector>

namespace tabrino::da {
class Connection;
}

namespace tabrino::testkit {

// The program's MYSQL connection string, the text its connection step builds.
std::string mysqlTemplate(const std::string& server, const std::string& user, const std::string& password,
                          const std::string& database);

class MariaDbTestDb {
public:
    MariaDbTestDb();
    ~MariaDbTestDb();
    MariaDbTestDb(const MariaDbTestDb&) = delete;
    MariaDbTestDb& operator=(const MariaDbTestDb&) = delete;

    // The database's name: the DataBase field of a run into it.
    const std::string& name() const { return name_; }

    // The login's fields as users type them; server() is "host,port".
    static std::string server();
    static std::string host();
    static std::string port();
    static std::string user();
    static std::string password();

    // The program's MYSQL connection string for this database.
    std::string connectionString() const;

    // Runs one statement in this database.
    void exec(const std::string& sql);
    // The first column of every row, as text.
    std::vector<std::string> column(const std::string& sql);

private:
    std::string name_;
    std::unique_ptr<da::Connection> connection_;
};

}  // namespace tabrino::testkit
