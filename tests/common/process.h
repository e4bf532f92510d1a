#pragma once
// Programs run as child processes, with their output captured: the built
// tabrino-cli as users run it (through pipes, standard input /dev/null and
// no terminal at all, or on a pseudo-terminal that answers its questions),
// or a script that starts a server. A Child runs while the test acts on it
// (signals, servers killed under it).

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tabrino::testkit {

// The built tabrino-cli.
std::filesystem::path tabrinoCli();

struct Command {
    std::vector<std::string> args;
    std::filesystem::path folder;  // working directory (where the log goes)
    // Environment changes over the test's own environment: a value sets the
    // variable, nullopt removes it. The password variables of tabrino-cli
    // are removed unless set here.
    std::map<std::string, std::optional<std::string>> environment;
    // Standard output goes to a pipe nobody reads any more (`| head`).
    bool closedOutput = false;
    // Standard input: this text (small: it is written whole before the
    // output is read), else /dev/null.
    std::optional<std::string> input{};
    std::filesystem::path program = tabrinoCli();
};

struct Outcome {
    int status = -1;  // exit status, or 128 + signal as a shell tells it
    int signal = 0;   // the signal that ended the process; 0 when it exited
    bool core = false;
    std::string out;
    std::string err;  // on a terminal both streams arrive in `out`
};

Outcome run(const Command& c);

// Each answer is typed once its question has appeared; a question beyond the
// answers gets end of input (Ctrl-D).
Outcome runOnTerminal(const Command& c, const std::vector<std::pair<std::string, std::string>>& answers);

// A child started through pipes like run(), left running: the test signals
// it and waits for it. A child still running at the end is killed (SIGKILL)
// and waited for.
class Child {
public:
    explicit Child(const Command& c);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // Sends `signal`; false when the child has already been waited for.
    bool signal(int signal);
    // Its outcome once it has ended, or nullopt when it is still running
    // after `limit`.
    std::optional<Outcome> wait(std::chrono::milliseconds limit);
    // Its output so far.
    std::string out() const;

private:
    struct Pipes;
    pid_t pid_ = -1;
    std::optional<Outcome> outcome_;
    std::unique_ptr<Pipes> pipes_;
};

}  // namespace tabrino::testkit
