// What only a fresh process shows, through the fb_probe program
// (probe/fb_probe.cpp): the data layer's first call into the client library
// names a database with accents in the C locale, and SIGINT and SIGTERM at
// random moments of copies from a Firebird source never reach the client's
// own handler: each one cancels or cuts a wait, which ends in a DatabaseError,
// and the sessions are closed and opened again.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "fb_server.h"
#include "fb_support.h"

extern char** environ;

namespace tabrino::da::fbtest {
namespace {

struct Outcome {
    int status = -1;  // as waitpid gives it
    std::string output;
};

// A running fb_probe with its standard output on a pipe.
class Probe {
public:
    explicit Probe(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {}) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        // The probe starts as any program does: nothing blocked, default handlers.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none, signals;
        sigemptyset(&none);
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &signals);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        std::vector<std::string> all{TABRINO_FB_PROBE};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env(extraEnv);
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const int r = posix_spawn(&pid_, TABRINO_FB_PROBE, &actions, &attr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        close(fds[1]);
        out_ = fds[0];
        if (r != 0) throw std::runtime_error("cannot start " TABRINO_FB_PROBE);
    }
    ~Probe() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
    }

    void signal(int s) { kill(pid_, s); }

    // The output up to its first line end (or its end).
    std::string firstLine() {
        while (output_.find('\n') == std::string::npos && read()) {
        }
        return output_.substr(0, output_.find('\n'));
    }

    // Waits until the output holds `text`; false when it ended without.
    bool waitFor(const std::string& text) {
        while (output_.find(text) == std::string::npos)
            if (!read()) return false;
        return true;
    }

    // Waits for the end, a few minutes at most (then kills it).
    Outcome finish() {
        while (read()) {
        }
        Outcome o;
        if (waitpid(pid_, &o.status, WNOHANG) == 0) kill(pid_, SIGKILL);
        waitpid(pid_, &o.status, 0);
        pid_ = -1;
        o.output = output_;
        return o;
    }

private:
    bool read() {
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, 180000) <= 0) return false;
        char buf[4096];
        const ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0) return false;
        output_.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    std::string output_;
};

bool exitedWith(const Outcome& o, int code) { return WIFEXITED(o.status) && WEXITSTATUS(o.status) == code; }

std::string describe(const Outcome& o) {
    std::ostringstream s;
    if (WIFSIGNALED(o.status))
        s << "killed by signal " << WTERMSIG(o.status);
    else
        s << "exit status " << WEXITSTATUS(o.status);
    return s.str() + "; output:\n" + o.output;
}

// ---- the first call -----------------------------------------------------------------

TEST(FbFirstCall, aFreshProcessInTheCLocaleOpensAPathAndLoginWithAccents) {
    for (const auto where : {FirebirdTestDb::Where::Embedded, FirebirdTestDb::Where::Server}) {
        const bool server = where == FirebirdTestDb::Where::Server;
        SCOPED_TRACE(server ? "server" : "embedded");
        FirebirdTestDb db(where, "UTF8", "Açúcar e ção/loja_açaí.fdb");
        db.exec("CREATE TABLE CLIENTES (NOME VARCHAR(20))");
        db.exec("INSERT INTO CLIENTES VALUES ('Conceição')");
        const std::string password = "Sénha çã €1";
        std::optional<ServerLogin> login;
        if (server) {
            login.emplace(db, password, "JOSÉ");
            db.exec("GRANT SELECT ON CLIENTES TO USER \"" + login->name() + "\"");
        }
        db.detach();  // the embedded engine lets one process hold the file
        const std::string cs =
            firebirdTemplate(db.server(), server ? login->name() : "SYSDBA", password, db.database());
        Probe probe({"open"}, {"TABRINO_PROBE_CONNECTION=" + cs, "LC_ALL=C", "LANG=C"});
        const Outcome o = probe.finish();
        EXPECT_TRUE(exitedWith(o, 0)) << describe(o);
        EXPECT_EQ(o.output, "1 Conceição\n");
    }
}

// ---- signals --------------------------------------------------------------------------

// Twenty runs, each taking three signals, SIGINT or SIGTERM, at random moments:
// while the databases are made, while connecting, reading, counting, sending
// batches and committing.
TEST(FbSignals, atRandomMomentsNeverReachTheClientLibrary) {
    std::random_device device;
    const unsigned seed = device();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pause(20, 1500);
    std::bernoulli_distribution term(0.5);
    int rowsCopied = 0;
    for (int run = 0; run < 20; ++run) {
        const bool server = run % 2 == 1;
        SCOPED_TRACE(std::string("run ") + std::to_string(run) + (server ? ", server" : ", embedded"));
        Probe probe({"signals", server ? "server" : "embedded", "3"});
        ASSERT_EQ(probe.firstLine(), "ready");
        for (int k = 0; k < 3; ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
            probe.signal(term(random) ? SIGTERM : SIGINT);
            ASSERT_TRUE(probe.waitFor("got " + std::to_string(k + 1) + "\n"));
        }
        const Outcome o = probe.finish();
        ASSERT_TRUE(exitedWith(o, 0)) << describe(o);
        EXPECT_NE(o.output.find("signals=3 shutdowns=0 handler=installed"), std::string::npos) << o.output;
        // Every failure is a cancelled or cut call.
        std::istringstream lines(o.output);
        for (std::string line; std::getline(lines, line);) {
            if (!line.starts_with("failure ")) continue;
            const bool cancelled = line.find("operation was cancelled") != std::string::npos;
            const bool cut = line.find("lost: ") != std::string::npos;
            EXPECT_TRUE(cancelled || cut) << line;
        }
        if (o.output.find("rows=0") == std::string::npos) ++rowsCopied;
    }
    EXPECT_GT(rowsCopied, 0) << "the signals never came while rows were copied";
}

TEST(FbSignals, aShutdownTheClientStartsForASignalIsRefused) {
    // Where SIGINT is not blocked the client's handler runs; the sessions
    // must come through it.
    // The client's shutdown thread sometimes never wakes on a busy machine;
    // the session must come through every try, and one try must see it.
    bool sawShutdown = false;
    for (int attempt = 0; attempt < 3 && !sawShutdown; ++attempt) {
        Probe probe({"unblocked"});
        const Outcome o = probe.finish();
        EXPECT_TRUE(exitedWith(o, 0)) << describe(o);
        EXPECT_TRUE(o.output == "shutdowns=1 read=Ana\n" || o.output == "shutdowns=0 read=Ana\n") << o.output;
        sawShutdown = o.output == "shutdowns=1 read=Ana\n";
    }
    EXPECT_TRUE(sawShutdown) << "the client library never started a shutdown for the signal";
}

}  // namespace
}  // namespace tabrino::da::fbtest
