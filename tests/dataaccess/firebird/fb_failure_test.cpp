// Away from the happy path, against the embedded engine and the test server:
// a wait cancelled from another thread, a connection cut, a server that stops
// answering, a database shut down under a session, a source that can be
// prepared but not read; and the keepalive probes of a server connection.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "common/environment.h"
#include "dataaccess/common/sockets.h"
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

using namespace std::chrono_literals;

// Statements that keep the engine busy for hours: a count over four copies
// of a catalogue table, and a select whose first row never comes.
const char* const kEndlessSelect =
    "SELECT A.RDB$FIELD_NAME FROM RDB$FIELDS A, RDB$FIELDS B, RDB$FIELDS C, RDB$FIELDS D "
    "WHERE A.RDB$FIELD_NAME || D.RDB$FIELD_NAME = ''";
const char* const kEndlessCount = "SELECT A.RDB$FIELD_NAME FROM RDB$FIELDS A, RDB$FIELDS B, RDB$FIELDS C, RDB$FIELDS D";

// How the other thread stops a call: as the run's signal watcher does it
// (a cancel, then a cut), or by one of them alone.
enum class Stop { Cancel, Cut, CancelThenCut };

// How a call ended that another thread stopped.
struct Stopped {
    std::optional<DatabaseError> error;  // none: the call returned
    bool cutInstead = false;             // Stop::Cancel did nothing for a minute
};

// Runs `call` on this thread while another one stops it, from 200 ms on and
// again every 100 ms until the call returns (so that nothing depends on the
// call having begun to wait by the first try). Cancels that do nothing for
// a minute end in a cut, so that the test fails instead of hanging.
Stopped stopWith(Session& s, Stop how, const std::function<void()>& call) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    Stopped out;
    std::thread stopper([&] {
        std::unique_lock lock(m);
        if (cv.wait_for(lock, 200ms, [&] { return done; })) return;
        const auto giveUp = std::chrono::steady_clock::now() + 60s;
        bool first = true;
        do {
            lock.unlock();
            const bool cancel =
                how == Stop::Cancel ? std::chrono::steady_clock::now() < giveUp : how == Stop::CancelThenCut && first;
            if (cancel) {
                s.cancel();
            } else {
                out.cutInstead = how == Stop::Cancel;
                s.abort();
            }
            first = false;
            lock.lock();
        } while (!cv.wait_for(lock, 100ms, [&] { return done; }));
    });
    try {
        call();
    } catch (const DatabaseError& e) {
        out.error = e;
    }
    {
        std::lock_guard lock(m);
        done = true;
    }
    cv.notify_all();
    stopper.join();
    return out;
}

// A failure that says "cancelled" and leaves the connection standing.
void expectCancelled(const Stopped& r) {
    EXPECT_FALSE(r.cutInstead) << "the cancel did not end the wait";
    ASSERT_TRUE(r.error.has_value()) << "the call ended without an error";
    EXPECT_NE(std::string(r.error->what()).find("cancelled"), std::string::npos) << r.error->what();
    EXPECT_FALSE(r.error->connectionLost()) << r.error->what();
}

void expectLost(const Stopped& r) {
    ASSERT_TRUE(r.error.has_value()) << "the call ended without an error";
    EXPECT_TRUE(r.error->connectionLost()) << r.error->what();
}

// ---- a cancel ends a wait, and the session goes on --------------------------------

class FbCancel : public ::testing::TestWithParam<FirebirdTestDb::Where> {
protected:
    FbCancel() : db_(GetParam()) {
        db_.exec("CREATE TABLE CHAVES (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(20))");
        session_ = openFirebirdSession(db_.connectionString());
    }

    // The session still reads and writes.
    void expectUsable() {
        EXPECT_TRUE(session_->alive());
        auto c = session_->prepare("SELECT COUNT(*) FROM RDB$DATABASE");
        c->execute();
        std::vector<Value> row;
        ASSERT_TRUE(c->fetch(row));
        EXPECT_EQ(std::get<std::int64_t>(row[0]), 1);
        EXPECT_EQ(session_->count("SELECT * FROM RDB$DATABASE"), 1);
    }

    FirebirdTestDb db_;
    std::unique_ptr<Session> session_;
};

TEST_P(FbCancel, endsACount) {
    // The count has an attachment of its own: that one is cancelled too.
    EXPECT_EQ(session_->count("SELECT * FROM CHAVES"), 0);
    expectCancelled(stopWith(*session_, Stop::Cancel, [&] { session_->count(kEndlessCount); }));
    expectUsable();
}

TEST_P(FbCancel, endsTheReadAheadThreadsFetch) {
    // The fetch waits for the reader, the reader for the server.
    expectCancelled(stopWith(*session_, Stop::Cancel, [&] {
        auto cursor = session_->prepare(kEndlessSelect);
        cursor->execute();
        std::vector<Value> row;
        cursor->fetch(row);
    }));
    expectUsable();
}

TEST_P(FbCancel, endsAnInsertWaitingForALock) {
    // Another attachment holds the same key, not yet committed: the insert
    // waits for its transaction to end.
    auto other = openFirebirdSession(db_.connectionString());
    auto otherInsert = other->prepareInsert("CHAVES", other->prepare("SELECT * FROM CHAVES")->columns());
    other->beginInserts();
    otherInsert->insert({std::int64_t{1}, std::string("outro")});

    auto insert = session_->prepareInsert("CHAVES", session_->prepare("SELECT * FROM CHAVES")->columns());
    expectCancelled(stopWith(*session_, Stop::Cancel, [&] { insert->insert({std::int64_t{1}, std::string("meu")}); }));

    other->endInserts();
    insert->insert({std::int64_t{2}, std::string("depois")});
    EXPECT_EQ(db_.queryText("SELECT LIST(ID || ':' || NOME, ',') FROM (SELECT * FROM CHAVES ORDER BY ID)"),
              "1:outro,2:depois");
    expectUsable();
}

INSTANTIATE_TEST_SUITE_P(Where, FbCancel,
                         ::testing::Values(FirebirdTestDb::Where::Embedded, FirebirdTestDb::Where::Server),
                         [](const auto& info) {
                             return std::string(info.param == FirebirdTestDb::Where::Embedded ? "Embedded" : "Server");
                         });

// ---- a cut ends a wait for good ----------------------------------------------------

// After a cut every call fails as a lost connection, and the session goes
// away without waiting on anything.
void expectCutOff(std::unique_ptr<Session>& s) {
    EXPECT_FALSE(s->alive());
    const DatabaseError e = expectDatabaseError([&] { s->prepare("SELECT * FROM RDB$DATABASE"); });
    EXPECT_TRUE(e.connectionLost()) << e.what();
    s.reset();
}

TEST(FbAbort, endsAWaitOfTheEmbeddedEngine) {
    FirebirdTestDb db;
    auto s = openFirebirdSession(db.connectionString());
    expectLost(stopWith(*s, Stop::Cut, [&] { s->count(kEndlessCount); }));
    expectCutOff(s);
}

// A server that stops answering in the middle of each kind of call: the
// cancel is sent into the silence and changes nothing; the cut ends the wait.
enum class Call { Fetch, Count, Insert, Commit };

class FbSilentServer : public ::testing::TestWithParam<Call> {};

TEST_P(FbSilentServer, aCutEndsTheWait) {
    FirebirdTestDb db(FirebirdTestDb::Where::Server);
    db.exec("CREATE TABLE LINHAS (ID INTEGER NOT NULL PRIMARY KEY)");
    db.exec("INSERT INTO LINHAS VALUES (1)");
    StallingRelay relay;
    auto s = openFirebirdSession(serverConnectionString(db, db.user(), db.password(), relay.port()));
    EXPECT_EQ(s->count("SELECT * FROM LINHAS"), 1);
    auto insert = s->prepareInsert("LINHAS", s->prepare("SELECT * FROM LINHAS")->columns());
    std::unique_ptr<Cursor> cursor;
    if (GetParam() == Call::Fetch) cursor = s->prepare(kEndlessSelect);
    if (GetParam() == Call::Commit) {
        s->beginInserts();
        insert->insert({std::int64_t{2}});
    }

    relay.stall();
    expectLost(stopWith(*s, Stop::CancelThenCut, [&] {
        switch (GetParam()) {
        case Call::Fetch: {
            cursor->execute();
            std::vector<Value> row;
            cursor->fetch(row);
            break;
        }
        case Call::Count: s->count("SELECT * FROM LINHAS"); break;
        case Call::Insert: insert->insert({std::int64_t{3}}); break;
        case Call::Commit: s->endInserts(); break;
        }
    }));
    insert.reset();
    cursor.reset();
    expectCutOff(s);
    EXPECT_EQ(db.queryInt("SELECT COUNT(*) FROM LINHAS"), 1) << "nothing of the cut transaction stays";
}

std::string callName(const ::testing::TestParamInfo<Call>& info) {
    switch (info.param) {
    case Call::Fetch: return "Fetch";
    case Call::Count: return "Count";
    case Call::Insert: return "Insert";
    case Call::Commit: return "Commit";
    }
    return "?";
}

INSTANTIATE_TEST_SUITE_P(Calls, FbSilentServer, ::testing::Values(Call::Fetch, Call::Count, Call::Insert, Call::Commit),
                         callName);

// ---- keepalive ---------------------------------------------------------------------

int socketOption(int fd, int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    getsockopt(fd, level, name, &value, &length);
    return value;
}

TEST(FbKeepAlive, everyServerConnectionProbesAnIdlePeer) {
    FirebirdTestDb db(FirebirdTestDb::Where::Server);
    const auto before = tcpSockets();
    auto s = openFirebirdSession(db.connectionString());
    s->count("SELECT * FROM RDB$DATABASE");  // the counting attachment
    int found = 0;
    for (const auto& [fd, inode] : tcpSockets()) {
        if (before.count(fd) && before.at(fd) == inode) continue;
        ++found;
        EXPECT_EQ(socketOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
        EXPECT_EQ(socketOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), kKeepAliveIdleSeconds);
        EXPECT_EQ(socketOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), kKeepAliveIntervalSeconds);
        EXPECT_EQ(socketOption(fd, IPPROTO_TCP, TCP_KEEPCNT), kKeepAliveCount);
    }
    EXPECT_EQ(found, 2) << "one connection per attachment";
}

// ---- a source that can be prepared but not read --------------------------------------

// The engine opens the source's query and counts it before it touches the
// target: the failure must come by then.
DatabaseError openAndCountFails(Connection& c, const std::string& table) {
    Query q(c, "QueryOrigem");
    q.SQL().Add("SELECT * FROM " + table);
    return expectDatabaseError([&] {
        q.Open();
        q.RecordCount();
        q.Eof();
    });
}

class FbUnreadableSource : public ::testing::Test {
protected:
    FbUnreadableSource() : db_(FirebirdTestDb::Where::Server) {
        db_.exec("CREATE TABLE CLIENTES (ID INTEGER)");
        db_.exec("INSERT INTO CLIENTES VALUES (1)");
    }
    ~FbUnreadableSource() override {
        try {
            setShutdown(db_, Shutdown::Online);
        } catch (const std::exception&) {
            // Dropped with its folder all the same.
        }
    }

    void open(Connection& c, const std::string& connectionString) {
        c.SetConnectionString(connectionString);
        c.SetLoginPrompt(false);
        c.Open();
    }

    FirebirdTestDb db_;
};

TEST_F(FbUnreadableSource, singleUserShutdownFailsAtTheCount) {
    // One attachment is let in: the session's own; the count's is refused.
    db_.detach();
    setShutdown(db_, Shutdown::Single);
    Connection c("BDOrigem");
    open(c, db_.connectionString());
    const DatabaseError e = openAndCountFails(c, "CLIENTES");
    EXPECT_NE(std::string(e.what()).find("shutdown"), std::string::npos) << e.what();
    EXPECT_NE(e.sqlstate(), "42S02");
    EXPECT_FALSE(e.connectionLost()) << "the session's own attachment stands: " << e.what();
    EXPECT_TRUE(c.Alive());
}

TEST_F(FbUnreadableSource, aDatabaseShutDownUnderTheSessionIsALostConnection) {
    Connection c("BDOrigem");
    open(c, db_.connectionString());
    Query q(c, "QueryOrigem");
    q.SQL().Add("SELECT * FROM CLIENTES");
    q.Open();  // prepared before the shutdown
    setShutdown(db_, Shutdown::Full);
    const DatabaseError e = expectDatabaseError([&] { q.RecordCount(); });
    EXPECT_TRUE(e.connectionLost()) << e.what();
    EXPECT_FALSE(c.Alive());
    q.Close();
    c.Close();
}

TEST_F(FbUnreadableSource, aTableTheLoginMayNotRead) {
    db_.exec("CREATE TABLE SEGREDO (ID INTEGER)");
    ServerLogin login(db_, "Leitor#1");
    db_.exec("GRANT SELECT ON CLIENTES TO USER \"" + login.name() + "\"");
    Connection c("BDOrigem");
    open(c, serverConnectionString(db_, login.name(), "Leitor#1"));
    const DatabaseError e = openAndCountFails(c, "SEGREDO");
    EXPECT_NE(std::string(e.what()).find("no permission for SELECT access to TABLE SEGREDO"), std::string::npos)
        << e.what();
    EXPECT_EQ(e.sqlstate(), "28000");
    EXPECT_FALSE(e.connectionLost());
    Query q(c, "QueryOrigem");
    q.SQL().Add("SELECT * FROM CLIENTES");
    q.Open();
    EXPECT_EQ(q.RecordCount(), 1) << "the tables it may read are read";
}

}  // namespace
}  // namespace tabrino::da::fbtest
