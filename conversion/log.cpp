#include "log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <ctime>

namespace tabrino::conv {

// errno -> number of the original platform, where one means the same thing:
//   ENOENT 2; ENOTDIR, ENAMETOOLONG, ELOOP, EINVAL 3; EMFILE, ENFILE 4;
//   EACCES, EPERM, EISDIR, EROFS, ETXTBSY 5; EWOULDBLOCK (lock held) 32;
//   ENOSPC, EDQUOT 112; EIO 29 (write fault); EBADF 6.
// Any other errno keeps its own value ("I/O error <errno>").
int CodigoIo(int err) noexcept {
    switch (err) {
    case ENOENT: return 2;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
    case EINVAL: return 3;
    case EMFILE:
    case ENFILE: return 4;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY: return 5;
    case EWOULDBLOCK: return 32;
    case ENOSPC:
    case EDQUOT: return 112;
    case EIO: return 29;
    case EBADF: return 6;
    default: return err;
    }
}

std::string MensagemIo(int code) {
    switch (code) {
    case 2: return "File not found";
    case 3: return "Invalid filename";
    case 4: return "Too many open files";
    case 5: return "File access denied";
    case 101: return "Disk full";
    default: return "I/O error " + std::to_string(code);
    }
}

IoError::IoError(int code, int sistema) : std::runtime_error(MensagemIo(code)), code_(code), sistema_(sistema) {}

namespace {
constexpr int CodigoDiscoCheio = 101;
}

ArquivoLog::ArquivoLog(std::string nome) : nome_(std::move(nome)) {}

ArquivoLog::~ArquivoLog() { FechaSemFalhas(); }

void ArquivoLog::Abre() {
    if (fd_ >= 0) throw IoError(32);
    // No O_TRUNC: the file may only be emptied once the lock is ours.
    const int fd = ::open(nome_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) throw IoError(CodigoIo(errno), errno);
    // Only a regular file can be emptied; a device (a test's /dev/full)
    // is written as it is.
    struct stat info {};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || (regular && ::ftruncate(fd, 0) != 0)) {
        const int err = errno;
        ::close(fd);
        throw IoError(CodigoIo(err), err);
    }
    fd_ = fd;
    usado_ = 0;
}

void ArquivoLog::EscreveLinha(std::string_view texto) {
    escreve(texto);
    escreve("\r\n");
}

void ArquivoLog::Descarrega() {
    if (fd_ < 0) throw IoError(103);
    descarrega();
}

void ArquivoLog::escreve(std::string_view bytes) {
    if (fd_ < 0) throw IoError(103);  // "file not open", as the platform numbers it
    while (!bytes.empty()) {
        const std::size_t n = std::min(bytes.size(), TamanhoBuffer - usado_);
        bytes.copy(buffer_.data() + usado_, n);
        usado_ += n;
        bytes.remove_prefix(n);
        if (usado_ == TamanhoBuffer) descarrega();
    }
}

// The block is dropped from the buffer whether or not it reached the file.
// A write that stores fewer bytes than asked is "Disk full", as on the
// original platform; a write the system refuses gives the errno's number.
void ArquivoLog::descarrega() {
    const std::size_t total = usado_;
    usado_ = 0;
    if (total == 0) return;
    ssize_t n;
    do {
        n = ::write(fd_, buffer_.data(), total);
    } while (n < 0 && errno == EINTR);
    if (n < 0) throw IoError(CodigoIo(errno), errno);
    if (static_cast<std::size_t>(n) < total) throw IoError(CodigoDiscoCheio);
}

void ArquivoLog::Fecha() {
    if (fd_ < 0) throw IoError(103);
    int falha = 0;
    try {
        descarrega();
    } catch (const IoError& e) {
        falha = e.code();
    }
    if (::close(fd_) != 0 && falha == 0) falha = CodigoIo(errno);
    fd_ = -1;
    if (falha != 0) throw IoError(falha);
}

void ArquivoLog::FechaSemFalhas() noexcept {
    if (fd_ < 0) return;
    try {
        Fecha();
    } catch (...) {
    }
}

HoraDoDia HoraLocal() {
    const std::time_t agora = std::time(nullptr);
    std::tm t{};
    localtime_r(&agora, &t);
    return HoraDoDia{t.tm_hour, t.tm_min, t.tm_sec};
}

std::string FormataHora(const HoraDoDia& h, char separador) {
    auto dois = [](int v) {
        std::string s(2, '0');
        s[0] = static_cast<char>('0' + (v / 10) % 10);
        s[1] = static_cast<char>('0' + v % 10);
        return s;
    };
    return dois(h.hora) + separador + dois(h.minuto) + separador + dois(h.segundo);
}

}  // namespace tabrino::conv
