// The program's FIREBIRD connection string, exactly as the connection step
// builds it, through Connection, Query and Field: a local database file
// (embedded engine) and a database on the test server on 127.0.0.1.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include "dataaccess/connection.h"
#include "dataaccess/query.h"
#include "fb_support.h"

namespace tabrino::testkit {
// Runs Connection, Query and Field against Firebird databases made for the tests, and checks both
// a table copy and the errors of failed openings. The copy reads through one connection and writes
// through another, in a local file and on the server, while the fixture's database object looks at
// the results from outside. The failure tests open with bad passwords, paths or ports and look at
// the error's text, and those that pass the secret password also require that it does not appear
// there. The last test goes below Connection and checks statement errors on a session. The printer
// here only gives the parameter a readable form in test output.
inline void PrintTo(FirebirdTestDb::Where w, std::ostream* os) {
    *os << (w == FirebirdTestDb::Where::Embedded ? "local file" : "server on 127.0.0.1");
}
}  // namespace tabrino::testkit

namespace tabrino::da::fbtest {
namespace {

// GoogleTest builds a new fixture for each test, so each run starts with a database object of its
// own in the place the parameter names.
class Template : public ::testing::TestWithParam<FirebirdTestDb::Where> {
protected:
    Template() : db_(GetParam(), "WIN1252") {}

    // Gives every setting before Open, with the login prompt off so that the credentials come from
    // the string alone. The test also calls it on a connection it has closed.
    void open(Connection& c) {
        c.SetConnectionString(firebirdTemplate(db_.server(), db_.user(), db_.password(), db_.database()));
        c.SetMode(ConnectMode::cmShareDenyNone);
        c.SetLoginPrompt(false);
        c.Open();
    }

    FirebirdTestDb db_;
};

// Both connections reach the same database: origem reads CLIENTES and destino fills DESTINO.
// Results are checked through db_ rather than through the writing connection, so a row must really
// have been posted to be seen.
TEST_P(Template, OpensAndServesTheTableCopy) {
    db_.exec(
        "CREATE TABLE CLIENTES (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(30), SALDO NUMERIC(18,2), "
        "NASC DATE, ATIVO BOOLEAN, DOBRO COMPUTED BY (SALDO * 2), NOTAS INTEGER[2], OBS BLOB SUB_TYPE TEXT)");
    // The spaces around the name show below whether reading a field trims it.
    db_.exec(
        "INSERT INTO CLIENTES (ID, NOME, SALDO, NASC, ATIVO, OBS) "
        "VALUES (1, '  José Ação  ', 1234.50, '2024-02-29', TRUE, 'observação longa')");
    db_.exec("INSERT INTO CLIENTES (ID, NOME) VALUES (2, 'Müller')");
    db_.exec(
        "CREATE TABLE DESTINO (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(30), SALDO NUMERIC(18,2), "
        "NASC DATE, ATIVO CHAR(1) DEFAULT 'N', DOBRO COMPUTED BY (SALDO * 2), OBS BLOB SUB_TYPE TEXT, "
        "PAIS VARCHAR(10) DEFAULT 'Brasil')");
    // Gives the DELETE something to remove; with an empty table the count of 0 would prove
    // nothing.
    db_.exec("INSERT INTO DESTINO (ID) VALUES (99)");

    // Declared before the queries that use them, so the queries are destroyed first.
    Connection origem("BDOrigem"), destino("BDDestino");
    open(origem);
    open(destino);
    ASSERT_TRUE(origem.Connected());

    Query qd(destino, "QueryDestino");
    qd.SQL().Add("DELETE FROM DESTINO");
    qd.ExecSQL();
    EXPECT_EQ(db_.queryInt("SELECT COUNT(*) FROM DESTINO"), 0) << "the emptying takes effect at once";

    qd.SQL().Clear();
    // The destination is opened too because its result supplies the fields that Append and
    // FieldByName work on.
    qd.SQL().Add("SELECT * FROM DESTINO");
    qd.Open();
    Query qo(origem, "QueryOrigem");
    qo.SQL().Add("SELECT * FROM CLIENTES");
    qo.Open();
    EXPECT_EQ(qo.RecordCount(), 2);
    // CLIENTES has eight columns and NOTAS, the array, is left out. It stands after the columns
    // read by number here, so indexes 1 to 4 match the table's order.
    ASSERT_EQ(qo.FieldCount(), 7) << "the array column has no field";
    EXPECT_EQ(qo.Fields(1).DataType(), FieldType::ftString);
    EXPECT_EQ(qo.Fields(2).DataType(), FieldType::ftBCD);
    EXPECT_EQ(qo.Fields(3).DataType(), FieldType::ftDate);
    EXPECT_EQ(qo.Fields(4).DataType(), FieldType::ftBoolean);
    // The field is found although the column is DOBRO in upper case. Being computed by the
    // database, it must refuse values.
    EXPECT_TRUE(qo.FieldByName("dobro").ReadOnly());

    // The record that reaches the end is the one the value rules send.
    ASSERT_FALSE(qo.Eof());
    EXPECT_EQ(qo.FieldByName("nome").AsString(), "  José Ação  ");
    EXPECT_EQ(qo.FieldByName("OBS").AsString(), "observação longa");
    // Days counted from 30 December 1899: 1 January 2024 is 45292, and 31 + 28 days later, 29
    // February, is 45351.
    EXPECT_DOUBLE_EQ(qo.FieldByName("NASC").AsDateTime(), 45351.0);
    qd.Append();
    qd.FieldByName("ID").SetAsString(qo.FieldByName("ID").AsString());
    qd.FieldByName("NOME").SetAsString("José Ação");
    qd.FieldByName("SALDO").SetAsString(qo.FieldByName("SALDO").AsString());
    qd.FieldByName("NASC").SetAsDateTime(qo.FieldByName("NASC").AsDateTime());
    // The source column is BOOLEAN and the target CHAR(1), so the value is translated here instead
    // of copied.
    qd.FieldByName("ATIVO").SetAsString(qo.FieldByName("ATIVO").AsBoolean() ? "S" : "N");
    qd.FieldByName("OBS").SetValue(qo.FieldByName("OBS").GetValue());
    // The refusal comes at the assignment, not at Post, and must leave the record under
    // construction intact: the Post below still writes it.
    const DatabaseError ro = expectDatabaseError([&] { qd.FieldByName("DOBRO").SetAsString("1"); });
    EXPECT_NE(std::string(ro.what()).find("Field 'DOBRO' cannot be modified"), std::string::npos) << ro.what();
    qd.Post();
    // DOBRO is worked out by the database, 1234.50 * 2 = 2469.00, and PAIS, never assigned, gets
    // its default.
    EXPECT_EQ(db_.queryText("SELECT NOME || '|' || SALDO || '|' || NASC || '|' || ATIVO || '|' || DOBRO || '|' || "
                            "CAST(OBS AS VARCHAR(40)) || '|' || PAIS FROM DESTINO WHERE ID = 1"),
              "José Ação|1234.50|2024-02-29|S|2469.00|observação longa|Brasil");

    // A refused row is withdrawn and reported; the next one is still written.
    qo.Next();
    ASSERT_FALSE(qo.Eof());
    qd.Append();
    // Repeats the key of the row just written, so that Post is refused.
    qd.FieldByName("ID").SetAsString("1");
    qd.FieldByName("NOME").SetAsString(qo.FieldByName("NOME").AsString());
    const DatabaseError dup = expectDatabaseError([&] { qd.Post(); });
    EXPECT_NE(std::string(dup.what()).find("violation of PRIMARY or UNIQUE KEY constraint"), std::string::npos)
        << dup.what();
    // Gives up the refused record, so that the next Append starts a new one with the right key.
    qd.Cancel();
    qd.Append();
    qd.FieldByName("ID").SetAsString(qo.FieldByName("ID").AsString());
    qd.FieldByName("NOME").SetAsString(qo.FieldByName("NOME").AsString());
    qd.Post();
    // SALDO is NULL in this row, and || with a NULL makes the whole text NULL, so only filled
    // columns are joined. ATIVO was not assigned and shows its default.
    EXPECT_EQ(db_.queryText("SELECT NOME || '|' || ATIVO FROM DESTINO WHERE ID = 2"), "Müller|N");
    // The first row and the one after the refusal; the duplicate added nothing.
    EXPECT_EQ(db_.queryInt("SELECT COUNT(*) FROM DESTINO"), 2);
    qo.Next();
    EXPECT_TRUE(qo.Eof());

    // Closing and opening again with the same settings.
    origem.Close();
    EXPECT_FALSE(origem.Connected());
    open(origem);
    EXPECT_TRUE(origem.Connected());
}

INSTANTIATE_TEST_SUITE_P(Where, Template,
                         ::testing::Values(FirebirdTestDb::Where::Embedded, FirebirdTestDb::Where::Server),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // printer's text with its spaces and dots cannot serve here.
                             return std::string(info.param == FirebirdTestDb::Where::Embedded ? "LocalFile" : "Server");
                         });

// ---- failures when opening ---------------------------------------------------

DatabaseError openFails(const std::string& connectionString) {
    // The connection lives only inside this helper; the error is returned by value, and a failed
    // Open must leave the connection closed.
    Connection c("BDOrigem");
    c.SetConnectionString(connectionString);
    c.SetLoginPrompt(false);
    DatabaseError e = expectDatabaseError([&] { c.Open(); });
    EXPECT_FALSE(c.Connected());
    return e;
}

// Used as the password in the failing openings, then searched for in the error's text, which must
// not contain it.
const char* const kSecret = "Segredo#9157";

TEST(TemplateFailures, WrongPasswordOnTheServer) {
    FirebirdTestDb db(FirebirdTestDb::Where::Server);
    // Server, user and database are the right ones, so the password alone causes the refusal.
    const DatabaseError e = openFails(firebirdTemplate(db.server(), db.user(), kSecret, db.database()));
    const std::string text = e.what();
    EXPECT_NE(text.find("Your user name and password are not defined"), std::string::npos) << text;
    // SQLSTATE 28000 is the standard's class for a refused authorization.
    EXPECT_EQ(e.sqlstate(), "28000");
    EXPECT_EQ(text.find(kSecret), std::string::npos);
}

TEST(TemplateFailures, MissingLocalFile) {
    const DatabaseError e = openFails(firebirdTemplate("/nonexistent/tabrino", "SYSDBA", kSecret, "nada.fdb"));
    const std::string text = e.what();
    // The folder and the file name are passed apart; the message must show them joined into one
    // path.
    EXPECT_NE(text.find("/nonexistent/tabrino/nada.fdb"), std::string::npos) << text;
    EXPECT_NE(text.find("No such file or directory"), std::string::npos) << text;
    EXPECT_EQ(text.find(kSecret), std::string::npos);
    EXPECT_NE(e.nativeCode(), 0);
}

TEST(TemplateFailures, ClosedPortOnThisMachine) {
    // Port 1 on 127.0.0.1: nothing listens there.
    const DatabaseError e = openFails(firebirdTemplate("127.0.0.1/1:/tmp", "SYSDBA", kSecret, "nada.fdb"));
    const std::string text = e.what();
    EXPECT_NE(text.find("Unable to complete network request to host \"127.0.0.1\""), std::string::npos) << text;
    EXPECT_EQ(text.find(kSecret), std::string::npos);
    // Class 08 is the standard's group for connection errors, which sets this apart from a refused
    // login.
    EXPECT_EQ(e.sqlstate(), "08006");
}

// A listener on 127.0.0.1 that accepts connections and never answers.
class SilentListener {
public:
    SilentListener() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system choose a free port, so the test cannot clash with a service
        // already running.
        a.sin_port = 0;
        socklen_t len = sizeof a;
        // The order matters: bind settles the port, and getsockname then writes it back into the
        // same address. The first step that fails stops the chain.
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 8) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        // The address holds the port in network byte order.
        port_ = ntohs(a.sin_port);
    }
    ~SilentListener() { close(fd_); }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(TemplateFailures, SilentServerEndsInAnErrorNotAHang) {
    // The kernel completes the handshake from the listen queue; nothing is ever
    // sent back. The login time-out turns the wait into an error.
    SilentListener silent;
    const DatabaseError e = openFails(
        firebirdTemplate("127.0.0.1/" + std::to_string(silent.port()) + ":/tmp", "SYSDBA", kSecret, "nada.fdb"));
    // The wording is left open; the test asks only for an error that has some text and does not
    // show the password.
    EXPECT_FALSE(std::string(e.what()).empty());
    EXPECT_EQ(std::string(e.what()).find(kSecret), std::string::npos);
}

TEST(TemplateFailures, StatementErrorsCarryFirebirdsText) {
    FirebirdTestDb db;
    auto s = openFirebirdSession(db.connectionString());
    // Preparing is enough to fail, because the table's name is resolved before anything is
    // executed.
    const DatabaseError e = expectDatabaseError([&] { s->prepare("SELECT * FROM NAO_EXISTE"); });
    EXPECT_NE(std::string(e.what()).find("Table unknown\n-NAO_EXISTE"), std::string::npos) << e.what();
    EXPECT_EQ(e.sqlstate(), "42S02");
    EXPECT_NE(e.nativeCode(), 0);
    // The same session is used after the failed prepare, and execute must report the missing table
    // as well.
    const DatabaseError d = expectDatabaseError([&] { s->execute("DELETE FROM NAO_EXISTE"); });
    EXPECT_NE(std::string(d.what()).find("NAO_EXISTE"), std::string::npos) << d.what();
}

}  // namespace
}  // namespace tabrino::da::fbtest
