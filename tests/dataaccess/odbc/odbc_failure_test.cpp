// Failure paths of MariaDB connections, on the real server: a wait
// cancelled from another thread, a connection cut while it waits, keepalive
// probes on the server connection, the errors of a connection the server
// dropped, and a password with blanks at its ends.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>

#include "common/environment.h"
#include "dataaccess/common/sockets.h"
#include "dataaccess/connection.h"
#include "dataaccess/errors.h"
#include "dataaccess/field.h"
#include "dataaccess/query.h"
#include "odbc_support.h"

namespace tabrino::da::odbctest {
namespace {

void openLikeTheProgram(Connection& c, const std::string& connectionString) {
    c.SetConnectionString(connectionString);
    c.SetProvider("MSDASQL");
    c.SetMode(ConnectMode::cmShareDenyNone);
    c.SetLoginPrompt(false);
    c.Open();
}

std::string firstValue(Connection& c, const std::string& sql) {
    Query q(c, "qpesq");
    q.SQL().Add(sql);
    q.Open();
    return q.Fields(0).AsString();
}

void exec(Connection& c, const std::string& sql) {
    Query q(c, "qexec");
    q.SQL().Add(sql);
    q.ExecSQL();
}

// The error `f` raises; fails the test when it raises none.
DatabaseError errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const DatabaseError& e) {
        return e;
    }
    ADD_FAILURE() << "no DatabaseError was raised";
    return DatabaseError("none");
}

class MariaDbFailures : public ::testing::Test {
protected:
    void SetUp() override {
        openLikeTheProgram(c_, maria_.connectionString());
        openLikeTheProgram(witness_, maria_.connectionString());
        id_ = firstValue(c_, "SELECT CONNECTION_ID()");
    }

    // Runs `sql` on the test's connection in another thread, and returns
    // once the server is running it.
    std::future<void> startWaiting(const std::string& sql) {
        auto done = std::async(std::launch::async, [this, sql] {
            Query q(c_, "QueryOrigem");
            q.SQL().Add(sql);
            q.Open();
            q.Eof();
        });
        for (int i = 0; i < 400; ++i) {
            if (firstValue(witness_, "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + id_ +
                                         " AND INFO LIKE 'SELECT SLEEP%'") == "1")
                return done;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ADD_FAILURE() << "the statement never ran";
        return done;
    }

    MariaDbTestDb maria_;
    Connection c_{"BDDestino"};
    Connection witness_{"testemunha"};
    std::string id_;
};

TEST_F(MariaDbFailures, cancelInterruptsALongStatementAndTheConnectionGoesOn) {
    auto waiting = startWaiting("SELECT SLEEP(60)");
    c_.Cancel();
    // KILL QUERY: the statement is interrupted, the connection stays.
    const DatabaseError e = errorOf([&] { waiting.get(); });
    EXPECT_EQ(e.nativeCode(), 1317) << e.what();  // "Query execution was interrupted"
    EXPECT_FALSE(e.connectionLost()) << e.what();
    EXPECT_TRUE(c_.Alive());
    EXPECT_EQ(firstValue(c_, "SELECT 'ainda aqui'"), "ainda aqui");
}

TEST_F(MariaDbFailures, abortEndsAWaitAsALostConnection) {
    auto waiting = startWaiting("SELECT SLEEP(60)");
    c_.Abort();
    const DatabaseError e = errorOf([&] { waiting.get(); });
    EXPECT_TRUE(e.connectionLost()) << e.what();
    EXPECT_FALSE(c_.Alive());
    const DatabaseError next = errorOf([&] { firstValue(c_, "SELECT 1"); });
    EXPECT_TRUE(next.connectionLost()) << next.what();
}

TEST(MariaDbKeepAlive, theServerConnectionSendsProbes) {
    MariaDbTestDb maria;
    const auto before = tcpSockets();
    Connection c("BDDestino");
    openLikeTheProgram(c, maria.connectionString());
    const auto after = tcpSockets();
    int toServer = 0;
    for (const auto& [fd, inode] : after) {
        if (before.count(fd) && before.at(fd) == inode) continue;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        ASSERT_EQ(::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length), 0);
        if (ntohs(peer.sin_port) != std::stoi(MariaDbTestDb::port())) continue;
        ++toServer;
        auto option = [fd](int level, int name) {
            int value = -1;
            socklen_t n = sizeof value;
            EXPECT_EQ(::getsockopt(fd, level, name, &value, &n), 0);
            return value;
        };
        EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
        EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), kKeepAliveIdleSeconds);
        EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), kKeepAliveIntervalSeconds);
        EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), kKeepAliveCount);
    }
    EXPECT_EQ(toServer, 1);
}

// A connection the server dropped (KILL, a value past max_allowed_packet):
// whatever the statement, and whatever SQLSTATE the connector gives it
// (class 08 for most; HY000 or HY001 with 2006 for some), its error says
// the connection is lost, and the connection says it no longer stands.
TEST(MariaDbLostConnection, everyStatementAfterTheServerDroppedItIsALostConnection) {
    MariaDbTestDb maria;
    maria.exec("CREATE TABLE perdida (id INT PRIMARY KEY, b LONGBLOB) ENGINE=InnoDB");
    struct Case {
        const char* name;
        bool kill;  // else: a value larger than the server takes
        std::function<void(Connection&)> run;
    };
    const Case cases[] = {
        {"statement", true, [](Connection& c) { exec(c, "DELETE FROM perdida"); }},
        {"query", true, [](Connection& c) { firstValue(c, "SELECT COUNT(*) FROM perdida"); }},
        {"insert", true,
         [](Connection& c) {
             Query q(c, "QueryDestino");
             q.SQL().Add("SELECT * FROM perdida");
             q.Open();
             q.Append();
             q.FieldByName("id").SetAsString("1");
             q.Post();
         }},
        {"too large a value", false,
         [](Connection& c) {
             Query q(c, "QueryDestino");
             q.SQL().Add("SELECT * FROM perdida");
             q.Open();
             q.Append();
             q.FieldByName("id").SetAsString("2");
             q.FieldByName("b").SetValue(Bytes{std::string(17u << 20, 'x')});  // max_allowed_packet is 16 MB
             q.Post();
         }},
    };
    Connection witness("testemunha");
    openLikeTheProgram(witness, maria.connectionString());
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        Connection c("BDDestino");
        openLikeTheProgram(c, maria.connectionString());
        if (t.kill) exec(witness, "KILL CONNECTION " + firstValue(c, "SELECT CONNECTION_ID()"));
        const DatabaseError e = errorOf([&] { t.run(c); });
        EXPECT_TRUE(e.connectionLost()) << e.sqlstate() << " " << e.nativeCode() << " " << e.what();
        EXPECT_FALSE(c.Alive());
    }
}

// MariaDB Connector/ODBC strips blanks from both ends of every value of a
// connection string, braces or not (PWD={ x } is "x"): such a password goes
// to it apart from the string. A login of the test's own, made by root over
// the server's socket.
class BlankEdgedPassword : public ::testing::Test {
protected:
    void SetUp() override {
        user_ = "tabrino_t_" + std::to_string(::getpid()) + "_blank";
        root("CREATE OR REPLACE USER '" + user_ + "'@'127.0.0.1' IDENTIFIED BY '" + password_ + "';\n" +
             "CREATE OR REPLACE USER '" + user_ + "_trim'@'127.0.0.1' IDENTIFIED BY 'uma senha';\n");
    }
    void TearDown() override {
        root("DROP USER IF EXISTS '" + user_ + "'@'127.0.0.1';\nDROP USER IF EXISTS '" + user_ +
             "_trim'@'127.0.0.1';\n");
    }

    // SQL as the server's root, through the client's standard input.
    static void root(const std::string& sql) {
        const std::string command = "mariadb --no-defaults --protocol=socket --socket='" +
                                    testkit::requiredEnv("TABRINO_TEST_MYSQL_SOCKET") + "' -uroot";
        FILE* client = ::popen(command.c_str(), "w");
        ASSERT_NE(client, nullptr);
        std::fputs(sql.c_str(), client);
        ASSERT_EQ(::pclose(client), 0) << sql;
    }

    std::string user_;
    const std::string password_ = "  uma senha\t ";
};

TEST_F(BlankEdgedPassword, logsInWithEveryCharacter) {
    const char* before = std::getenv("ODBCINI");
    Connection c("BDDestino");
    openLikeTheProgram(c, mysqlTemplate(MariaDbTestDb::server(), user_, password_, ""));
    EXPECT_EQ(firstValue(c, "SELECT CURRENT_USER()"), user_ + "@127.0.0.1");
    EXPECT_EQ(std::getenv("ODBCINI"), before);
    // Through the connection string it would have been "uma senha", another
    // login's password: that login does not let it in.
    Connection trimmed("BDDestino");
    const DatabaseError e = errorOf(
        [&] { openLikeTheProgram(trimmed, mysqlTemplate(MariaDbTestDb::server(), user_ + "_trim", password_, "")); });
    EXPECT_EQ(e.nativeCode(), 1045) << e.what();
}

TEST_F(BlankEdgedPassword, aWrongOneIsRefusedWithoutShowingIt) {
    Connection c("BDDestino");
    const std::string wrong = " " + password_;
    try {
        openLikeTheProgram(c, mysqlTemplate(MariaDbTestDb::server(), user_, wrong, ""));
        ADD_FAILURE() << "logged in with a wrong password";
    } catch (const DatabaseError& e) {
        EXPECT_EQ(e.nativeCode(), 1045) << e.what();
        EXPECT_EQ(std::string(e.what()).find("uma senha"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(c.Connected());
}

}  // namespace
}  // namespace tabrino::da::odbctest
