/*
 * Reads whole files, replaces a file in one step, and tests whether a folder accepts new files.
 * Replacement and test share one routine that creates a uniquely named temporary file beside the
 * target, since a rename is atomic only within one file system. Replacing runs in a fixed order:
 * write, sync, close, rename; a failure before the rename succeeds leaves the old file in place
 * and removes the temporary one.
 */
#include "arquivos.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace tabrino::cli {

namespace {

// errno is read here, so this has to be called straight after the call that failed.
[[noreturn]] void Falha(const std::string& oQue) { throw std::system_error(errno, std::generic_category(), oQue); }

// "a.txt" gives ".", "/a.txt" gives "/", and "/x/a.txt" gives "/x".
std::string Pasta(const std::string& caminho) {
    const auto barra = caminho.rfind('/');
    if (barra == std::string::npos) return ".";
    if (barra == 0) return "/";
    return caminho.substr(0, barra);
}

// A new file beside `caminho`, created with the mode a new file gets (0666
// less the umask); its name goes to `nome`.
int CriaTemporario(const std::string& caminho, std::string& nome) {
    const auto barra = caminho.rfind('/');
    const std::string base = barra == std::string::npos ? caminho : caminho.substr(barra + 1);
    const std::string prefixo = Pasta(caminho) + "/." + base + "." + std::to_string(::getpid()) + ".";
    for (int i = 0;; ++i) {
        std::string candidato = prefixo + std::to_string(i);
        // O_EXCL makes the open fail if the name is taken, so an existing file is never written
        // over.
        const int fd = ::open(candidato.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            nome = std::move(candidato);
            return fd;
        }
        // Only a taken name is worth another number; other errors end at once, with errno left for
        // the caller.
        if (errno != EEXIST || i >= 100) return -1;
    }
}

class Descritor {
public:
    explicit Descritor(int fd) : fd_(fd) {}
    ~Descritor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descritor(const Descritor&) = delete;
    Descritor& operator=(const Descritor&) = delete;
    int get() const { return fd_; }
    // Closes now, reporting the failure (a full disk may show only here).
    bool fecha() {
        // Forgotten before closing, so the destructor cannot close the same number twice, even
        // when close fails.
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

}  // namespace

std::string LeArquivoInteiro(const std::string& caminho) {
    Descritor fd(::open(caminho.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) Falha(caminho);
    std::string r;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Falha(caminho);
        if (n == 0) break;
        r.append(buf, static_cast<std::size_t>(n));
    }
    return r;
}

void GravaAtomicamente(const std::string& caminho, const std::string& conteudo) {
    std::string temporario;
    Descritor fd(CriaTemporario(caminho, temporario));
    if (fd.get() < 0) Falha(Pasta(caminho));
    // Built only after the temporary file exists. Until feito is set, leaving the function deletes
    // that file.
    struct Remove {
        std::string& nome;
        bool feito = false;
        ~Remove() {
            if (!feito) ::unlink(nome.c_str());
        }
    } remove{temporario};

    const char* p = conteudo.data();
    std::size_t falta = conteudo.size();
    while (falta > 0) {
        const ssize_t n = ::write(fd.get(), p, falta);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Falha(caminho);
        // write may take fewer bytes than asked; the loop goes on from the first one not taken.
        p += n;
        falta -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0 || !fd.fecha()) Falha(caminho);
    if (::rename(temporario.c_str(), caminho.c_str()) != 0) Falha(caminho);
    remove.feito = true;
}

std::string PastaSemEscrita(const std::string& caminho) {
    std::string temporario;
    const int fd = CriaTemporario(caminho, temporario);
    if (fd < 0) return std::strerror(errno);
    ::close(fd);
    ::unlink(temporario.c_str());
    return {};
}

}  // namespace tabrino::cli
