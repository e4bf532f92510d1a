#pragma once
// Shared pieces of the Firebird backend tests.

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "common/firebirddb.h"
#include "dataaccess/backend.h"
#include "dataaccess/errors.h"
#include "dataaccess/firebird/session.h"
#include "printvalue.h"

namespace tabrino::da::fbtest {

using firebird::openFirebirdSession;
using testkit::FirebirdTestDb;

// The FIREBIRD connection string exactly as the connection step builds it
// from the window's fields.
inline std::string firebirdTemplate(const std::string& servidor, const std::string& usuario, const std::string& senha,
                                    const std::string& database) {
    return "Driver=Firebird/InterBase(r) driver;Dialect=0; CharacterSet=None;Uid=" + usuario + ";Pwd=" + senha +
           ";DbName=" + servidor + "\\" + database;
}

// A fresh database and a session on it through the program's FIREBIRD
// connection string. The session closes before the database is dropped.
class FbFixture : public ::testing::Test {
protected:
    explicit FbFixture(FirebirdTestDb::Where where = FirebirdTestDb::Where::Embedded) : db_(where) {}

    void SetUp() override { session_ = openFirebirdSession(db_.connectionString()); }
    void TearDown() override { session_.reset(); }

    Session& s() { return *session_; }

    // Every row of `sql`, read through the backend.
    std::vector<std::vector<Value>> rows(const std::string& sql) {
        auto c = s().prepare(sql);
        c->execute();
        std::vector<std::vector<Value>> out;
        std::vector<Value> row;
        while (c->fetch(row)) out.push_back(row);
        return out;
    }

    std::vector<ColumnInfo> columnsOf(const std::string& table) {
        return s().prepare("SELECT * FROM " + table)->columns();
    }

    FirebirdTestDb db_;
    std::unique_ptr<Session> session_;
};

// Runs `f` and returns the DatabaseError it raised; fails the test when it
// raised none or another kind.
template <typename F>
DatabaseError expectDatabaseError(F&& f) {
    try {
        f();
    } catch (const DatabaseError& e) {
        return e;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "expected a DatabaseError, got: " << e.what();
        return DatabaseError("");
    }
    ADD_FAILURE() << "expected a DatabaseError, nothing was raised";
    return DatabaseError("");
}

}  // namespace tabrino::da::fbtest
