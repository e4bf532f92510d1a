#include "mariadb.h"

#include <unistd.h>

#include <atomic>
#include <exception>
#include <iostream>

#include "dataaccess/connection.h"
#include "dataaccess/query.h"
#include "environment.h"

namespace tabrino::testkit {

namespace {

std::unique_ptr<da::Connection> open(const std::string& database) {
    auto c = std::make_unique<da::Connection>("MariaDbTestDb");
    c->SetConnectionString(
        mysqlTemplate(MariaDbTestDb::server(), MariaDbTestDb::user(), MariaDbTestDb::password(), database));
    c->SetProvider("MSDASQL");
    c->SetLoginPrompt(false);
    c->Open();
    return c;
}

void run(da::Connection& c, const std::string& sql) {
    da::Query q(c, "MariaDbTestDb");
    q.SQL().Add(sql);
    q.ExecSQL();
}

}  // namespace

std::string mysqlTemplate(const std::string& server, const std::string& user, const std::string& password,
                          const std::string& database) {
    return "Driver={MySQL ODBC 5.1 Driver};Server=" + server + ";Password=" + password +
           ";Persist Security Info=True;User ID=" + user + ";Database=" + database + ";Option=3;";
}

MariaDbTestDb::MariaDbTestDb() {
    static std::atomic<int> counter{0};
    name_ = "tabrino_t_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    {
        auto server = open("");
        // A process that died before its cleanup may have left one under a
        // pid now reused.
        run(*server, "DROP DATABASE IF EXISTS " + name_);
        run(*server, "CREATE DATABASE " + name_ + " CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci");
    }
    connection_ = open(name_);
}

MariaDbTestDb::~MariaDbTestDb() {
    try {
        // A connection of the test still in a transaction would hold the
        // drop for as long as it stays open: wait a while, not forever.
        run(*connection_, "SET SESSION lock_wait_timeout = 20");
        run(*connection_, "DROP DATABASE IF EXISTS " + name_);
    } catch (const std::exception& e) {
        // Left for the next process with this pid, which drops it first.
        std::cerr << "MariaDbTestDb: could not drop " << name_ << ": " << e.what() << '\n';
    }
}

std::string MariaDbTestDb::server() { return host() + "," + port(); }
std::string MariaDbTestDb::host() { return requiredEnv("TABRINO_TEST_MYSQL_HOST"); }
std::string MariaDbTestDb::port() { return requiredEnv("TABRINO_TEST_MYSQL_PORT"); }
std::string MariaDbTestDb::user() { return requiredEnv("TABRINO_TEST_MYSQL_USER"); }
std::string MariaDbTestDb::password() { return requiredEnv("TABRINO_TEST_MYSQL_PASSWORD"); }

std::string MariaDbTestDb::connectionString() const { return mysqlTemplate(server(), user(), password(), name_); }

void MariaDbTestDb::exec(const std::string& sql) { run(*connection_, sql); }

std::vector<std::string> MariaDbTestDb::column(const std::string& sql) {
    da::Query q(*connection_, "MariaDbTestDb");
    q.SQL().Add(sql);
    q.Open();
    std::vector<std::string> values;
    while (!q.Eof()) {
        values.push_back(q.Fields(0).AsString());
        q.Next();
    }
    return values;
}

}  // namespace tabrino::testkit
