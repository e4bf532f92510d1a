/*
 * Starts the command-line program as a child process, collects what it prints and returns how it
 * ended. Both runners build the arguments and environment in Preparado, fork, and let the child
 * become the program through executa. The parent reads until the output ends and only then
 * collects the status with Espera. One runner polls two pipes; the other reads a pseudo-terminal
 * and types answers as questions appear. Either can send one signal when a given text shows up.
 */
#include "processo.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace tabrino::teste {

namespace {

// Everything the child needs, built before fork: the child only calls
// async-signal-safe functions.
struct Preparado {
    std::string programa = TABRINO_CLI;
    std::string diretorio;
    std::vector<std::string> args;
    std::vector<std::string> amb;
    // These point into programa, args and amb, so those strings must not change or move once the
    // constructor has finished.
    std::vector<char*> argv;
    std::vector<char*> envp;

    explicit Preparado(const Comando& c) : diretorio(c.diretorio.string()), args(c.args) {
        // The password variables start out as removals, and the caller's changes are laid over
        // them, so a password exported in the tester's shell reaches the child only if the test
        // sets it.
        std::map<std::string, std::optional<std::string>> mudancas = {
            {"TABRINO_SOURCE_PASSWORD", std::nullopt},
            {"TABRINO_TARGET_PASSWORD", std::nullopt},
        };
        for (const auto& [k, v] : c.ambiente) mudancas[k] = v;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string par = *e;
            // A variable named in mudancas is dropped here and added again below if it has a
            // value: an inherited TERM=dumb gives way to TERM=xterm instead of appearing twice.
            if (mudancas.count(par.substr(0, par.find('='))) == 0) amb.push_back(par);
        }
        for (const auto& [k, v] : mudancas) {
            if (v) amb.push_back(k + "=" + *v);
        }
        argv.push_back(programa.data());
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // Pointers are taken only now that amb is complete, since a growing vector may move its
        // strings.
        for (auto& e : amb) envp.push_back(e.data());
        envp.push_back(nullptr);
    }
    // A copy would hold pointers into the strings of the original.
    Preparado(const Preparado&) = delete;
    Preparado& operator=(const Preparado&) = delete;

    // Runs in the child and never returns. It leaves with _exit so that the test process's exit
    // handlers and buffered output are not run a second time; 126 means the folder could not be
    // entered, 127 that the program could not be started.
    [[noreturn]] void executa() const {
        // As a shell starts a program, whatever the test runner ignores.
        signal(SIGPIPE, SIG_DFL);
        if (!diretorio.empty() && chdir(diretorio.c_str()) != 0) _exit(126);
        execve(programa.c_str(), argv.data(), envp.data());
        _exit(127);
    }
};

int Espera(pid_t pid) {
    int st = 0;
    while (waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
    }
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    // As in a shell, a child ended by SIGINT (2) gives 130.
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return -1;
}

}  // namespace

Execucao Roda(const Comando& c) {
    const Preparado p(c);
    const bool fechada = c.saidaFechada;
    int saida[2], erros[2];
    // Close-on-exec removes the child's original descriptors at execve; the copies dup2 makes on 1
    // and 2 stay open.
    if (pipe2(saida, O_CLOEXEC) != 0 || pipe2(erros, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        setsid();  // no controlling terminal: nothing can be asked
        const int nulo = open("/dev/null", O_RDONLY);
        dup2(nulo, STDIN_FILENO);
        // With the read end closed, output written to this pipe raises SIGPIPE in the child.
        if (fechada) {
            int morto[2];
            if (pipe(morto) != 0) _exit(125);
            close(morto[0]);
            dup2(morto[1], STDOUT_FILENO);
        } else {
            dup2(saida[1], STDOUT_FILENO);
        }
        dup2(erros[1], STDERR_FILENO);
        p.executa();
    }
    // While the parent held the write ends, read would never report the end and the loop below
    // would not finish.
    close(saida[1]);
    close(erros[1]);
    Execucao r;
    // Both pipes are watched together, so a child that fills one is not stuck while the parent
    // waits on the other.
    pollfd fds[2] = {{saida[0], POLLIN, 0}, {erros[0], POLLIN, 0}};
    std::string* destinos[2] = {&r.saida, &r.erros};
    int abertos = 2;
    bool sinalizado = false;
    while (abertos > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[8192];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                destinos[i]->append(buf, static_cast<std::size_t>(n));
                // Searching all the output so far finds a text split between two reads.
                if (c.sinal != 0 && !sinalizado && r.saida.find(c.sinalAoVer) != std::string::npos) {
                    ::kill(pid, c.sinal);
                    sinalizado = true;
                }
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                // poll skips negative descriptors, so the other stream can go on alone.
                fds[i].fd = -1;
                --abertos;
            }
        }
    }
    r.status = Espera(pid);
    return r;
}

// The start of every password question of tabrino-cli.
constexpr const char* PerguntaInesperada = "Senha do banco";

Execucao RodaNoTerminal(const Comando& c, const std::vector<std::pair<std::string, std::string>>& respostas) {
    const Preparado p(c);
    int mestre = -1;
    // A fixed size keeps the layout independent of the terminal the tests run in.
    struct winsize tamanho {};
    tamanho.ws_col = 100;
    tamanho.ws_row = 30;
    const pid_t pid = forkpty(&mestre, nullptr, nullptr, &tamanho);
    if (pid < 0) throw std::runtime_error("forkpty");
    if (pid == 0) p.executa();

    Execucao r;
    std::size_t proxima = 0;
    std::size_t vistoAte = 0;  // answers match only output after the previous one
    bool sinalizado = false;
    for (;;) {
        char buf[8192];
        const ssize_t n = read(mestre, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // EIO: the child has closed the terminal
        r.saida.append(buf, static_cast<std::size_t>(n));
        if (c.sinal != 0 && !sinalizado && r.saida.find(c.sinalAoVer, vistoAte) != std::string::npos) {
            ::kill(pid, c.sinal);
            sinalizado = true;
        }
        if (proxima < respostas.size()) {
            const auto achou = r.saida.find(respostas[proxima].first, vistoAte);
            if (achou != std::string::npos) {
                const std::string linha = respostas[proxima].second + "\n";
                if (write(mestre, linha.data(), linha.size()) != static_cast<ssize_t>(linha.size())) break;
                // The search resumes right after the question, not at the end of the output, so
                // text that arrived in the same read can still match.
                vistoAte = achou + respostas[proxima].first.size();
                ++proxima;
            }
        } else if (const auto extra = r.saida.find(PerguntaInesperada, vistoAte); extra != std::string::npos) {
            // A question nobody expected: end of input (Ctrl-D), never a hang.
            if (write(mestre, "\x04", 1) != 1) break;
            vistoAte = extra + std::strlen(PerguntaInesperada);
        }
    }
    close(mestre);
    r.status = Espera(pid);
    return r;
}

// Empty lines in between are kept, but a final separator adds none: "a\n\nb\n" gives "a", "" and
// "b", and an empty text gives no lines. The separator must not be empty, or ini would not
// advance.
std::vector<std::string> Linhas(const std::string& texto, const std::string& fim) {
    std::vector<std::string> linhas;
    std::size_t ini = 0;
    for (std::size_t p; (p = texto.find(fim, ini)) != std::string::npos; ini = p + fim.size()) {
        linhas.push_back(texto.substr(ini, p - ini));
    }
    if (ini < texto.size()) linhas.push_back(texto.substr(ini));
    return linhas;
}

std::string LeArquivo(const std::filesystem::path& p) {
    // Binary mode keeps CR LF as it stands, for callers that split on it.
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

void GravaArquivo(const std::filesystem::path& p, const std::string& conteudo) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << conteudo;
    if (!f) throw std::runtime_error("cannot write " + p.string());
}

}  // namespace tabrino::teste
