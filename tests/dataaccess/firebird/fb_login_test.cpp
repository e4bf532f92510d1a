// Logins carry every character: a user name, a password and a database path
// with accents reach the embedded engine and the test server as written,
// through the program's FIREBIRD connection string, whatever the process's
// locale (the tests run in the C locale).

#include "dataaccess/connection.h"
#include "dataaccess/query.h"
#include "fb_server.h"
#include "fb_support.h"

namespace tabrino::testkit {
inline void PrintTo(FirebirdTestDb::Where w, std::ostream* os) {
    *os << (w == FirebirdTestDb::Where::Embedded ? "embedded" : "server");
}
}  // namespace tabrino::testkit

namespace tabrino::da::fbtest {
namespace {

const char* const kPassword = "Sénha çã €1";

class FbLogin : public ::testing::TestWithParam<FirebirdTestDb::Where> {
protected:
    FbLogin() : db_(GetParam(), "UTF8", "Açúcar e ção/loja_açaí.fdb") {
        db_.exec("CREATE TABLE CLIENTES (NOME VARCHAR(20))");
        db_.exec("INSERT INTO CLIENTES VALUES ('Conceição')");
    }

    bool server() const { return GetParam() == FirebirdTestDb::Where::Server; }

    FirebirdTestDb db_;
};

TEST_P(FbLogin, accentsInThePathTheUserAndThePassword) {
    // The embedded engine asks for no password, but takes it all the same.
    std::optional<ServerLogin> login;
    if (server()) {
        login.emplace(db_, kPassword, "JOSÉ");
        db_.exec("GRANT SELECT ON CLIENTES TO USER \"" + login->name() + "\"");
    }
    const std::string user = server() ? login->name() : "SYSDBA";
    EXPECT_NE(db_.server().find("Açúcar e ção"), std::string::npos);

    Connection c("BDOrigem");
    c.SetConnectionString(firebirdTemplate(db_.server(), user, kPassword, db_.database()));
    c.SetLoginPrompt(false);
    c.Open();
    Query q(c, "QueryOrigem");
    q.SQL().Add("SELECT * FROM CLIENTES");
    q.Open();
    EXPECT_EQ(q.RecordCount(), 1) << "the counting attachment logs in the same way";
    EXPECT_EQ(q.FieldByName("NOME").AsString(), "Conceição");
    q.Close();
    c.Close();

    if (!server()) return;
    // A wrong password with accents is refused as wrong, and not echoed.
    c.SetConnectionString(firebirdTemplate(db_.server(), user, "Sénha çã €2", db_.database()));
    const DatabaseError e = expectDatabaseError([&] { c.Open(); });
    EXPECT_NE(std::string(e.what()).find("Your user name and password are not defined"), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find("Sénha"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Where, FbLogin,
                         ::testing::Values(FirebirdTestDb::Where::Embedded, FirebirdTestDb::Where::Server),
                         [](const auto& info) {
                             return std::string(info.param == FirebirdTestDb::Where::Embedded ? "Embedded" : "Server");
                         });

}  // namespace
}  // namespace tabrino::da::fbtest
