// A process of its own for what only a fresh process shows: the data
// layer's first call into the Firebird client library, and signals as the
// program takes them. Run by fb_probe_test.cpp; prints one summary line.
//
//   fb_probe open          TABRINO_PROBE_CONNECTION: a FIREBIRD connection
//                          string; reads CLIENTES and prints "<count> <NOME>"
//   fb_probe signals WHERE N
//                          WHERE embedded|server. Blocks SIGINT, SIGTERM and
//                          SIGHUP in every thread as the program does, then
//                          copies a Firebird table into another over and over
//                          (open, count, walk, batches, commits). A thread of
//                          its own takes the signals (sigwait): each one
//                          cancels both connections' waits, every second one
//                          cuts them; a failed round closes both and opens
//                          them again. Ends after N signals.
//   fb_probe unblocked     signals left unblocked, as in a process that does
//                          not take them itself: SIGINT reaches the client's
//                          own handler while a session is open.

#include <ibase.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <map>
#include <string>
#include <thread>

#include "common/firebirddb.h"
#include "dataaccess/batch.h"
#include "dataaccess/connection.h"
#include "dataaccess/errors.h"
#include "dataaccess/query.h"

namespace {

using tabrino::da::Batch;
using tabrino::da::Connection;
using tabrino::da::DatabaseError;
using tabrino::da::Query;
using tabrino::testkit::FirebirdTestDb;

// Every shutdown the client library starts for a signal, whoever refuses it.
std::atomic<int> signalShutdowns{0};

int observeShutdown(const int reason, const int, void*) {
    if (reason == fb_shutrsn_signal) ++signalShutdowns;
    return 0;  // never refuses: that is the data layer's business
}

void observeClient() {
    ISC_STATUS_ARRAY st;
    fb_shutdown_callback(st, observeShutdown, fb_shut_confirmation, nullptr);
}

// Whether SIGINT has a handler other than the default: the client's.
bool clientHandlerInstalled() {
    struct sigaction now {};
    sigaction(SIGINT, nullptr, &now);
    return now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN;
}

void open(Connection& c, const std::string& connectionString) {
    c.SetConnectionString(connectionString);
    c.SetLoginPrompt(false);
    c.Open();
}

int probeOpen() {
    const char* cs = std::getenv("TABRINO_PROBE_CONNECTION");
    if (!cs) return 2;
    try {
        Connection c("BDOrigem");
        open(c, cs);
        Query q(c, "QueryOrigem");
        q.SQL().Add("SELECT * FROM CLIENTES");
        q.Open();
        std::printf("%lld %s\n", static_cast<long long>(q.RecordCount()), q.FieldByName("NOME").AsString().c_str());
        return 0;
    } catch (const std::exception& e) {
        std::printf("failed: %s\n", e.what());
        return 1;
    }
}

// One copy of ORIGEM into DESTINO, as a table copy does it.
void copy(Connection& origem, Connection& destino, long long& rows) {
    Query qd(destino, "QueryDestino");
    qd.SQL().Add("DELETE FROM DESTINO");
    qd.ExecSQL();
    Query qo(origem, "QueryOrigem");
    qo.SQL().Add("SELECT * FROM ORIGEM");
    qo.Open();
    qo.RecordCount();
    qd.SQL().Clear();
    qd.SQL().Add("SELECT * FROM DESTINO");
    qd.Open();
    Batch lote(
        qd, 500, [](std::int64_t) {}, [](std::int64_t, const DatabaseError& e) { throw e; });
    std::int64_t n = 0;
    while (!qo.Eof()) {
        qd.Append();
        qd.FieldByName("ID").SetValue(qo.FieldByName("ID").GetValue());
        qd.FieldByName("NOME").SetAsString(qo.FieldByName("NOME").AsString());
        lote.Post(++n);
        qo.Next();
        ++rows;
    }
    lote.Flush();
}

void noteFailure(std::map<std::string, int>& failures, const DatabaseError& e) {
    std::string text = e.what();
    text = text.substr(0, text.find('\n'));
    ++failures[(e.connectionLost() ? "lost: " : "") + text];
}

int probeSignals(const std::string& where, int wanted) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    observeClient();
    std::printf("ready\n");
    std::fflush(stdout);

    const auto kind = where == "server" ? FirebirdTestDb::Where::Server : FirebirdTestDb::Where::Embedded;
    FirebirdTestDb source(kind), target(kind);
    source.exec("CREATE TABLE ORIGEM (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(40))");
    source.exec(
        "EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= 20000) DO BEGIN "
        "INSERT INTO ORIGEM VALUES (:i, 'nome ' || :i); i = i + 1; END END");
    target.exec("CREATE TABLE DESTINO (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(40))");

    Connection origem("BDOrigem"), destino("BDDestino");
    std::atomic<int> received{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> finished{false};
    std::thread watcher([&] {
        const timespec step{0, 100 * 1000 * 1000};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (received < wanted && std::chrono::steady_clock::now() < deadline) {
            if (sigtimedwait(&set, nullptr, &step) <= 0) continue;
            if (++received % 2 == 1) {
                origem.Cancel();
                destino.Cancel();
            } else {
                origem.Abort();
                destino.Abort();
            }
            // The test sends the next signal only after this: two pending
            // ones of a kind would be one.
            std::printf("got %d\n", received.load());
            std::fflush(stdout);
        }
        stop = true;
        // As the run does: a cancel that found no call under way can leave
        // the next one waiting for an answer that never comes, so what has
        // not ended 2 s after the last signal is cut.
        const auto cut = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!finished && std::chrono::steady_clock::now() < cut)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!finished) {
            origem.Abort();
            destino.Abort();
        }
    });

    long long rounds = 0, rows = 0;
    std::map<std::string, int> failures;
    bool handler = false;
    while (!stop) {
        try {
            open(origem, source.connectionString());
            open(destino, target.connectionString());
            handler = handler || clientHandlerInstalled();
            copy(origem, destino, rows);
            ++rounds;
        } catch (const DatabaseError& e) {
            noteFailure(failures, e);
            origem.Close();
            destino.Close();
        } catch (const tabrino::da::SendError& e) {
            // A cut that came while a batch was being sent.
            noteFailure(failures, e.cause());
            origem.Close();
            destino.Close();
        }
    }
    finished = true;
    watcher.join();
    origem.Close();
    destino.Close();

    std::printf("signals=%d shutdowns=%d handler=%s rounds=%lld rows=%lld\n", received.load(), signalShutdowns.load(),
                handler ? "installed" : "none", rounds, rows);
    for (const auto& [text, n] : failures) std::printf("failure %dx: %s\n", n, text.c_str());
    return 0;
}

int probeUnblocked() {
    observeClient();
    FirebirdTestDb db;
    db.exec("CREATE TABLE CLIENTES (NOME VARCHAR(20))");
    db.exec("INSERT INTO CLIENTES VALUES ('Ana')");
    try {
        Connection c("BDOrigem");
        open(c, db.connectionString());
        std::raise(SIGINT);
        // The client's handler only wakes its shutdown thread, which a busy
        // machine may run late.
        for (int i = 0; i < 200 && signalShutdowns == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Query q(c, "QueryOrigem");
        q.SQL().Add("SELECT * FROM CLIENTES");
        q.Open();
        std::printf("shutdowns=%d read=%s\n", signalShutdowns.load(), q.FieldByName("NOME").AsString().c_str());
        return 0;
    } catch (const std::exception& e) {
        std::printf("shutdowns=%d failed: %s\n", signalShutdowns.load(), e.what());
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "open") return probeOpen();
    if (mode == "signals" && argc == 4) return probeSignals(argv[2], std::atoi(argv[3]));
    if (mode == "unblocked") return probeUnblocked();
    std::fprintf(stderr, "usage: fb_probe open | signals embedded|server N | unblocked\n");
    return 2;
}
