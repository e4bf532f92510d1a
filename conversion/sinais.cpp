#include "sinais.h"

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <ctime>

#include "conversor.h"

namespace tabrino::conv {

namespace {

sigset_t conjunto() {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGINT);
    sigaddset(&s, SIGTERM);
    sigaddset(&s, SIGHUP);
    return s;
}

// The next of the three signals within `limite`; 0 when none came.
int espera(std::chrono::milliseconds limite) {
    const sigset_t s = conjunto();
    timespec t{};
    t.tv_sec = static_cast<time_t>(limite.count() / 1000);
    t.tv_nsec = static_cast<long>(limite.count() % 1000) * 1000000L;
    const int sinal = ::sigtimedwait(&s, nullptr, &t);
    return sinal > 0 ? sinal : 0;
}

}  // namespace

void VigiaSinais::Bloqueia() noexcept {
    const sigset_t s = conjunto();
    ::pthread_sigmask(SIG_BLOCK, &s, nullptr);
}

VigiaSinais::VigiaSinais(Conversor& conversor, std::function<void(int)> aoSinal, std::chrono::milliseconds espera)
    : conversor_(conversor), aoSinal_(std::move(aoSinal)), espera_(espera), thread_([this] { vigia(); }) {}

VigiaSinais::~VigiaSinais() {
    parar_ = true;
    thread_.join();
}

void VigiaSinais::vigia() {
    constexpr auto passo = std::chrono::milliseconds(100);
    int sinal = 0;
    while (!parar_ && sinal == 0) sinal = espera(passo);
    if (sinal == 0) return;
    sinal_ = sinal;
    aoSinal_(sinal);

    // The run stops by itself at its next record; a server that does not
    // answer is first asked to stop, then cut off.
    auto desde = std::chrono::steady_clock::now();
    int passos = 0;
    while (!parar_) {
        if (const int outro = espera(passo)) ::_exit(128 + outro);
        if (!conversor_.Executando() || passos >= 2) continue;
        if (std::chrono::steady_clock::now() - desde < espera_) continue;
        desde = std::chrono::steady_clock::now();
        if (passos++ == 0)
            conversor_.CancelaEsperas();
        else
            conversor_.CortaConexoes();
    }
}

}  // namespace tabrino::conv
