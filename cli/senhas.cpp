/*
 * Obtains a password from the first source that has one, and handles the terminal while a person
 * types it. SenhaDada looks at the sources that need no question; SenhaPerguntadaOuPadrao is the
 * fallback when it returns nothing. Echo is governed by a guard object and a signal handler that
 * share the saved terminal settings, so only one guard may exist at a time.
 */
#include "senhas.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

#include "opcoes.h"

namespace tabrino::cli {

namespace {

// The terminal settings to put back if the user interrupts the question.
struct termios g_original;
// Shared with the signal handler, hence this type; it is set only while the saved settings still
// have to be put back.
volatile sig_atomic_t g_ecoDesligado = 0;

extern "C" void RestauraEInterrompe(int sinal) {
    if (g_ecoDesligado) {
        tcsetattr(STDIN_FILENO, TCSANOW, &g_original);
    }
    // With the default action back in place, raising the signal again ends the process as if it
    // had never been caught, and the parent sees the true cause.
    std::signal(sinal, SIG_DFL);
    std::raise(sinal);
}

// Echo off for its lifetime; the terminal is restored on every way out.
class SemEco {
public:
    SemEco() {
        if (tcgetattr(STDIN_FILENO, &g_original) != 0) return;
        struct termios t = g_original;
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // The final Enter is still shown, so later output starts on a new line.
        t.c_lflag |= ECHONL;
        anterior_[0] = std::signal(SIGINT, RestauraEInterrompe);
        anterior_[1] = std::signal(SIGTERM, RestauraEInterrompe);
        anterior_[2] = std::signal(SIGHUP, RestauraEInterrompe);
        // TCSAFLUSH also discards input typed before the question.
        if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &t) == 0) {
            g_ecoDesligado = 1;
        }
    }
    ~SemEco() {
        // The terminal is restored while the handlers are still installed; the previous ones
        // return afterwards.
        if (g_ecoDesligado) {
            tcsetattr(STDIN_FILENO, TCSANOW, &g_original);
            g_ecoDesligado = 0;
        }
        std::signal(SIGINT, anterior_[0]);
        std::signal(SIGTERM, anterior_[1]);
        std::signal(SIGHUP, anterior_[2]);
    }
    SemEco(const SemEco&) = delete;
    SemEco& operator=(const SemEco&) = delete;

private:
    void (*anterior_[3])(int) = {SIG_DFL, SIG_DFL, SIG_DFL};
};

}  // namespace

std::string LeArquivoSenha(const std::string& caminho) {
    std::ifstream in(caminho, std::ios::binary);
    if (!in) {
        throw ErroUso("não foi possível ler o arquivo de senha " + caminho + ": " + std::strerror(errno));
    }
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        throw ErroUso("não foi possível ler o arquivo de senha " + caminho);
    }
    // Removes a single line end: "abc\r\n" gives "abc", "abc\n\n" keeps one "\n", and a lone final
    // "\r" stays.
    if (!s.empty() && s.back() == '\n') {
        s.pop_back();
        if (!s.empty() && s.back() == '\r') s.pop_back();
    }
    return s;
}

std::optional<std::string> PerguntaSenha(const std::string& pergunta) {
    if (!isatty(STDIN_FILENO)) return std::nullopt;
    std::string linha;
    bool lida = false;
    {
        // Echo goes off before the question shows, so nothing typed after
        // it can reach the screen.
        SemEco guarda;
        std::cerr << pergunta << std::flush;
        // Byte by byte from the descriptor: no stream buffer keeps a copy.
        char c;
        for (;;) {
            const ssize_t n = ::read(STDIN_FILENO, &c, 1);
            // A signal that merely interrupts the read must not cut the answer short.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            lida = true;
            if (c == '\n') break;
            linha.push_back(c);
        }
    }
    if (!linha.empty() && linha.back() == '\r') linha.pop_back();
    // Nothing was read, not even Enter. A bare Enter instead returns an empty password, which is
    // an answer.
    if (!lida) {
        std::cerr << '\n';
        return std::nullopt;
    }
    return linha;
}

std::optional<std::string> SenhaDada(const FontesSenha& fontes) {
    if (fontes.variavel != nullptr) {
        // A variable that is set but empty counts as given, and the file is then not read.
        if (const char* v = std::getenv(fontes.variavel)) return std::string(v);
    }
    if (fontes.arquivo) return LeArquivoSenha(*fontes.arquivo);
    return std::nullopt;
}

std::string SenhaPerguntadaOuPadrao(const FontesSenha& fontes) {
    // An empty answer is accepted here too, so the installation setting is used only when no
    // answer could be had.
    if (auto s = PerguntaSenha(fontes.pergunta)) return *s;
    if (fontes.padraoInstalacao) {
        if (auto s = fontes.padraoInstalacao()) return *s;
    }
    return {};
}

}  // namespace tabrino::cli
