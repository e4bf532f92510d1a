#pragma once
// The conversion log: a text file in the working directory, written through
// a 128-byte buffer, CR LF line ends, held with an exclusive lock while open.

#include <array>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tabrino::conv {

// An I/O failure of the log, numbered like the original platform's:
//   2 "File not found", 3 "Invalid filename", 4 "Too many open files",
//   5 "File access denied", 101 "Disk full" (a write that stored fewer bytes
//   than asked), any other number "I/O error <n>" (32: the file is held by
//   another opening; 112: the system reports a full disk).
class IoError : public std::runtime_error {
public:
    // `sistema`: the errno behind it, 0 when there is none.
    explicit IoError(int code, int sistema = 0);
    int code() const noexcept { return code_; }
    int sistema() const noexcept { return sistema_; }

private:
    int code_;
    int sistema_;
};

// The number an errno becomes (see log.cpp for the table).
int CodigoIo(int err) noexcept;
// The message for a number, as IoError gives it.
std::string MensagemIo(int code);

class ArquivoLog {
public:
    static constexpr std::size_t TamanhoBuffer = 128;

    explicit ArquivoLog(std::string nome = "Tabrino.ERR");
    // Closes quietly: flushes what it can and releases the file.
    ~ArquivoLog();
    ArquivoLog(const ArquivoLog&) = delete;
    ArquivoLog& operator=(const ArquivoLog&) = delete;

    const std::string& Nome() const { return nome_; }
    bool Aberto() const { return fd_ >= 0; }

    // Creates the file or empties it. The lock is taken before emptying, so
    // an opening that finds the file held (I/O error 32) leaves it as it was.
    // Opening an object that is already open fails the same way. A symbolic
    // link of that name is not followed: "Invalid filename" (3), and the
    // file it points to is left alone.
    void Abre();
    // The text and CR LF into the buffer; a full buffer goes to the file.
    void EscreveLinha(std::string_view texto);
    // What the buffer holds goes to the file now.
    void Descarrega();
    // Writes what the buffer holds and releases the file; the file is
    // released even when the last write fails.
    void Fecha();
    // Fecha without failures, for ways out that already carry one.
    void FechaSemFalhas() noexcept;

private:
    void escreve(std::string_view bytes);
    void descarrega();

    std::string nome_;
    int fd_ = -1;
    std::array<char, TamanhoBuffer> buffer_{};
    std::size_t usado_ = 0;
};

// The time of day the log writes.
struct HoraDoDia {
    int hora = 0;
    int minuto = 0;
    int segundo = 0;
};
using Relogio = std::function<HoraDoDia()>;

// The system's local time.
HoraDoDia HoraLocal();

// "hh:mm:ss" with the given separator.
std::string FormataHora(const HoraDoDia& h, char separador);

}  // namespace tabrino::conv
