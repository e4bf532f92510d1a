#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tabrino::testkit {

std::filesystem::path tabrinoCli() { return TABRINO_CLI; }

namespace {

// Everything the child needs, built before fork: the child only calls
// async-signal-safe functions.
struct Prepared {
    std::string program;
    std::string folder;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::vector<char*> argv;
    std::vector<char*> envp;

    explicit Prepared(const Command& c) : program(c.program.string()), folder(c.folder.string()), args(c.args) {
        std::map<std::string, std::optional<std::string>> changes = {
            {"TABRINO_SOURCE_PASSWORD", std::nullopt},
            {"TABRINO_TARGET_PASSWORD", std::nullopt},
        };
        for (const auto& [k, v] : c.environment) changes[k] = v;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string pair = *e;
            if (changes.count(pair.substr(0, pair.find('='))) == 0) env.push_back(pair);
        }
        for (const auto& [k, v] : changes) {
            if (v) env.push_back(k + "=" + *v);
        }
        argv.push_back(program.data());
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
    }
    Prepared(const Prepared&) = delete;
    Prepared& operator=(const Prepared&) = delete;

    [[noreturn]] void exec() const {
        // As a shell starts a program: default dispositions and nothing
        // blocked, whatever the test runner set.
        for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(s, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(126);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
};

Outcome decode(int st) {
    Outcome r;
    if (WIFEXITED(st)) {
        r.status = WEXITSTATUS(st);
    } else if (WIFSIGNALED(st)) {
        r.signal = WTERMSIG(st);
        r.status = 128 + r.signal;
        r.core = WCOREDUMP(st);
    }
    return r;
}

int waitFor(pid_t pid) {
    int st = 0;
    while (waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
    }
    return st;
}

}  // namespace

// Both streams, read on a thread of their own so that a child that writes a
// lot never blocks on a full pipe while the test waits or acts.
struct Child::Pipes {
    int fds[2] = {-1, -1};
    mutable std::mutex mutex;
    std::string text[2];
    // Steady-clock ticks after which the reader gives up; 0: never.
    std::atomic<std::chrono::steady_clock::rep> giveUpAt{0};
    std::thread reader;

    void read() {
        pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        int open = 2;
        while (open > 0) {
            const auto limit = giveUpAt.load();
            if (limit != 0 && std::chrono::steady_clock::now().time_since_epoch().count() > limit) break;
            if (poll(p, 2, 100) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            for (int i = 0; i < 2; ++i) {
                if (p[i].fd < 0 || p[i].revents == 0) continue;
                char buf[8192];
                const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
                if (n > 0) {
                    const std::lock_guard<std::mutex> lock(mutex);
                    text[i].append(buf, static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    p[i].fd = -1;
                    --open;
                }
            }
        }
    }

    // After the child has ended: what is left in the pipes, unless some
    // process it started still holds them after a while.
    void finish(std::chrono::milliseconds grace) {
        if (!reader.joinable()) return;
        giveUpAt = (std::chrono::steady_clock::now() + grace).time_since_epoch().count();
        reader.join();
    }

    ~Pipes() {
        finish(std::chrono::milliseconds(0));
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
};

Child::Child(const Command& c) : pipes_(std::make_unique<Pipes>()) {
    const Prepared p(c);
    const bool closed = c.closedOutput;
    int out[2], err[2], in[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 ||
        (c.input && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0))
        throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        setsid();  // no controlling terminal: nothing can be asked
        if (in[0] >= 0) {
            dup2(in[0], STDIN_FILENO);
        } else {
            const int null = open("/dev/null", O_RDONLY);
            dup2(null, STDIN_FILENO);
        }
        if (closed) {
            int dead[2];
            if (pipe(dead) != 0) _exit(125);
            ::close(dead[0]);
            dup2(dead[1], STDOUT_FILENO);
        } else {
            dup2(out[1], STDOUT_FILENO);
        }
        dup2(err[1], STDERR_FILENO);
        p.exec();
    }
    ::close(out[1]);
    ::close(err[1]);
    if (in[0] >= 0) {
        ::close(in[0]);
        // A socket rather than a pipe: a child that ends without reading
        // it must not take the test down with SIGPIPE.
        const std::string& text = *c.input;
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::send(in[1], text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(in[1]);
    }
    pipes_->fds[0] = out[0];
    pipes_->fds[1] = err[0];
    pipes_->reader = std::thread([this] { pipes_->read(); });
}

Child::~Child() {
    if (!outcome_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        try {
            waitFor(pid_);
        } catch (...) {
        }
    }
}

bool Child::signal(int signal) { return !outcome_ && ::kill(pid_, signal) == 0; }

std::optional<Outcome> Child::wait(std::chrono::milliseconds limit) {
    if (outcome_) return outcome_;
    const auto until = std::chrono::steady_clock::now() + limit;
    int st = 0;
    for (;;) {
        const pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) break;
        if (r < 0 && errno != EINTR) throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
        if (std::chrono::steady_clock::now() >= until) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pipes_->finish(std::chrono::seconds(2));
    Outcome o = decode(st);
    const std::lock_guard<std::mutex> lock(pipes_->mutex);
    o.out = pipes_->text[0];
    o.err = pipes_->text[1];
    outcome_ = o;
    return outcome_;
}

std::string Child::out() const {
    const std::lock_guard<std::mutex> lock(pipes_->mutex);
    return pipes_->text[0];
}

Outcome run(const Command& c) {
    Child child(c);
    // Far beyond any test's length, and no overflow of the clock.
    return *child.wait(std::chrono::hours(24 * 365));
}

// The start of every password question of tabrino-cli.
constexpr const char* UnexpectedQuestion = "Senha do banco";

Outcome runOnTerminal(const Command& c, const std::vector<std::pair<std::string, std::string>>& answers) {
    const Prepared p(c);
    int master = -1;
    struct winsize size {};
    size.ws_col = 100;
    size.ws_row = 30;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) throw std::runtime_error("forkpty");
    if (pid == 0) p.exec();

    std::string out;
    std::size_t next = 0;
    std::size_t seenUpTo = 0;  // answers match only output after the previous one
    for (;;) {
        char buf[8192];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // EIO: the child has closed the terminal
        out.append(buf, static_cast<std::size_t>(n));
        if (next < answers.size()) {
            const auto found = out.find(answers[next].first, seenUpTo);
            if (found != std::string::npos) {
                const std::string line = answers[next].second + "\n";
                if (write(master, line.data(), line.size()) != static_cast<ssize_t>(line.size())) break;
                seenUpTo = found + answers[next].first.size();
                ++next;
            }
        } else if (const auto extra = out.find(UnexpectedQuestion, seenUpTo); extra != std::string::npos) {
            // A question nobody expected: end of input (Ctrl-D), never a hang.
            if (write(master, "\x04", 1) != 1) break;
            seenUpTo = extra + std::strlen(UnexpectedQuestion);
        }
    }
    close(master);
    Outcome r = decode(waitFor(pid));
    r.out = std::move(out);
    return r;
}

}  // namespace tabrino::testkit
