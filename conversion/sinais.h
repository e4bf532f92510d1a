#pragma once
// A run stopped cleanly by SIGINT, SIGTERM and SIGHUP.
//
// The signals are blocked in every thread and taken by a thread of their
// own (sigwait), so no handler ever runs inside a library: the Firebird
// client installs handlers for SIGINT and SIGTERM that are not safe to run
// in the middle of a call.

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace tabrino::conv {

class Conversor;

class VigiaSinais {
public:
    // Blocks the three signals in the calling thread; every thread started
    // from it afterwards inherits that. Call it before anything starts a
    // thread (the window toolkit, a database client).
    static void Bloqueia() noexcept;

    // Watches for the signals from now on. The first one calls `aoSinal`
    // (which asks `conversor` to stop, and whatever the front needs); while
    // the run then goes on, its waits on the servers are cancelled after
    // `espera` and its connections cut after twice that. A second signal
    // ends the process at once with status 128 + signal (the log's entries
    // are already on disk).
    VigiaSinais(Conversor& conversor, std::function<void(int sinal)> aoSinal,
                std::chrono::milliseconds espera = std::chrono::seconds(2));
    ~VigiaSinais();
    VigiaSinais(const VigiaSinais&) = delete;
    VigiaSinais& operator=(const VigiaSinais&) = delete;

    // The first signal received, 0 when none.
    int Sinal() const noexcept { return sinal_.load(); }

private:
    void vigia();

    Conversor& conversor_;
    std::function<void(int)> aoSinal_;
    std::chrono::milliseconds espera_;
    std::atomic<bool> parar_{false};
    std::atomic<int> sinal_{0};
    std::thread thread_;  // last: started after everything it uses
};

}  // namespace tabrino::conv
