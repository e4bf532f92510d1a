#pragma once
// What the SQL Server tests share: the TDS test server they run against
// (tests/tdsserver, started by scripts/test-servers-start.sh), the program's
// own MSSQL connection string, and a database of each test's own.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dataaccess/connection.h"
#include "dataaccess/errors.h"
#include "dataaccess/query.h"

namespace tabrino::da::mssqltest {

// A variable of the test servers' env.sh; throws when unset, so a test that
// cannot reach the server fails instead of skipping.
std::string requiredEnv(const char* name);

struct MssqlLogin {
    std::string host, port, user, password, database;
    static MssqlLogin fromEnvironment();
};

// The connection string the program builds for kind "MSSQL" (plain values
// need no quoting).
std::string mssqlTemplate(const std::string& servidor, const std::string& usuario, const std::string& senha,
                          const std::string& database);

// Opens like the program does: provider MSDASQL, share mode, no prompt.
void openLikeTheProgram(Connection& c, const std::string& connectionString);

// A database created on the test server for one test and dropped after it,
// so that tests run in parallel without meeting each other's tables.
class TestDatabase {
public:
    TestDatabase();
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    const std::string& name() const { return name_; }
    // The program's connection string for this database, with the server
    // typed as "host,port".
    std::string connectionString() const;
    // Opens `c` on this database as the program does.
    void open(Connection& c) const;

private:
    MssqlLogin login_;
    std::string name_;
};

// Runs T-SQL that returns no rows (a fixture batch), as the program does.
void exec(Connection& c, const std::string& sql);

// Replaces the query's text and opens it (prepared, described, executed).
void select(Query& q, const std::string& sql);

// The first field of the first row of `sql`, as text.
std::string scalar(Connection& c, const std::string& sql);

// Every row of an open query as text, columns joined by '|', rows by '\n'; nulls as "<null>".
std::string rows(Query& q);

// Whether two long texts or byte strings are equal; on failure says where
// they part and their sizes, not the whole values.
::testing::AssertionResult sameBytes(const std::string& actual, const std::string& expected);

// The error a call raises; fails the test when it raises none.
template <typename F>
DatabaseError errorOf(F&& f) {
    try {
        f();
    } catch (const DatabaseError& e) {
        return e;
    }
    throw std::runtime_error("expected a DatabaseError, none was raised");
}

}  // namespace tabrino::da::mssqltest
