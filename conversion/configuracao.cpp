/*
 * Collects default passwords from a list of small key=value files. For each path, one helper opens
 * the file, checks it and loads it whole, and another applies its lines to a single SenhasPadrao
 * shared by all files, so a later file replaces only the keys it sets. A problem with a file or a
 * line becomes a warning on `avisos` and reading goes on with the next one.
 */
#include "configuracao.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tabrino::conv {

namespace {

// Closes the descriptor on every way out.
class Descritor {
public:
    // Takes ownership of fd. A negative value, from a failed open, is accepted and never closed.
    explicit Descritor(int fd) : fd_(fd) {}
    ~Descritor() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor twice, and by then the number might belong to another
    // file.
    Descritor(const Descritor&) = delete;
    Descritor& operator=(const Descritor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::string_view semBrancos(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The whole file, or false with a warning. The mode is checked on the opened
// descriptor so a file swapped after the check cannot slip through.
bool leArquivo(const std::filesystem::path& caminho, std::string& conteudo, std::ostream& avisos) {
    Descritor fd(::open(caminho.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        // Copied at once because the stream calls below may change errno. A missing file or
        // directory is normal here and gives no warning.
        const int erro = errno;
        if (erro != ENOENT && erro != ENOTDIR)
            avisos << "tabrino: " << caminho.string() << ": " << std::strerror(erro) << "; ignorado\n";
        return false;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        avisos << "tabrino: " << caminho.string() << ": " << std::strerror(errno) << "; ignorado\n";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        avisos << "tabrino: " << caminho.string() << ": não é um arquivo comum; ignorado\n";
        return false;
    }
    // Tested before the first read, so nothing of a refused file is loaded. Mode 0640 is refused
    // for its group read bit; 0600 passes.
    if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        avisos << "tabrino: " << caminho.string()
               << ": legível por outros usuários (use chmod 600); senhas ignoradas\n";
        return false;
    }
    char bloco[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), bloco, sizeof bloco);
        if (n == 0) break;
        if (n < 0) {
            // A signal interrupted the read before any data came; try again. Other errors give up,
            // and the caller then ignores whatever `conteudo` already holds.
            if (errno == EINTR) continue;
            avisos << "tabrino: " << caminho.string() << ": " << std::strerror(errno) << "; ignorado\n";
            return false;
        }
        conteudo.append(bloco, static_cast<std::size_t>(n));
    }
    return true;
}

// Blanks around the key are dropped but those in the value are kept: "origem = abc" sets origem to
// " abc", with its leading blank.
void aplica(std::string_view conteudo, const std::filesystem::path& caminho, SenhasPadrao& senhas,
            std::ostream& avisos) {
    std::size_t numero = 0;
    while (!conteudo.empty()) {
        ++numero;
        const std::size_t fim = conteudo.find('\n');
        std::string_view linha = conteudo.substr(0, fim);
        // The last line may lack a line feed; it then takes all that is left, which ends the loop.
        conteudo.remove_prefix(fim == std::string_view::npos ? conteudo.size() : fim + 1);
        if (!linha.empty() && linha.back() == '\r') linha.remove_suffix(1);

        // Used only to spot blank lines and comments, so an indented '#' also starts a comment.
        // These lines still count in `numero`.
        const std::string_view inicio = semBrancos(linha);
        if (inicio.empty() || inicio.front() == '#') continue;
        const std::size_t igual = linha.find('=');
        if (igual == std::string_view::npos) {
            avisos << "tabrino: " << caminho.string() << ":" << numero << ": linha sem '='; ignorada\n";
            continue;
        }
        const std::string_view chave = semBrancos(linha.substr(0, igual));
        // Split at the first '=' only: "destino=a=b" gives "a=b".
        const std::string_view valor = linha.substr(igual + 1);
        if (chave == "origem")
            senhas.origem.assign(valor);
        else if (chave == "destino")
            senhas.destino.assign(valor);
        else
            avisos << "tabrino: " << caminho.string() << ":" << numero << ": chave desconhecida; ignorada\n";
    }
}

}  // namespace

std::vector<std::filesystem::path> ArquivosDeSenhas() {
    std::vector<std::filesystem::path> arquivos{"/etc/tabrino/senhas.conf"};
    // XDG: a relative XDG_CONFIG_HOME is invalid and is ignored.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // HOME is consulted only when XDG_CONFIG_HOME is unset or not absolute. With neither usable,
    // the list holds just the system file.
    if (xdg != nullptr && xdg[0] == '/') {
        arquivos.emplace_back(std::filesystem::path(xdg) / "tabrino" / "senhas.conf");
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        arquivos.emplace_back(std::filesystem::path(home) / ".config" / "tabrino" / "senhas.conf");
    }
    return arquivos;
}

SenhasPadrao LeSenhasPadrao(const std::vector<std::filesystem::path>& arquivos, std::ostream& avisos) {
    SenhasPadrao senhas;
    for (const auto& caminho : arquivos) {
        // A fresh buffer for each file, since leArquivo appends to it.
        std::string conteudo;
        if (leArquivo(caminho, conteudo, avisos)) aplica(conteudo, caminho, senhas, avisos);
    }
    return senhas;
}

SenhasPadrao LeSenhasPadrao() { return LeSenhasPadrao(ArquivosDeSenhas(), std::cerr); }

}  // namespace tabrino::conv
