#pragma once
// The command line of tabrino-cli: the eight settings fields, the two
// password files and --help. Passwords themselves are never options.

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tabrino::cli {

// Exit status of a usage error (sysexits' EX_USAGE).
inline constexpr int SaidaUso = 64;

class ErroUso : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Opcoes {
    // The fields of the window, taken exactly as given.
    std::string bancoOrigem;
    std::string servidorOrigem;
    std::string usuarioOrigem;
    std::string dataBaseOrigem;
    std::string bancoDestino;
    std::string servidorDestino;
    std::string usuarioDestino;
    std::string dataBaseDestino;
    std::optional<std::string> arquivoSenhaOrigem;
    std::optional<std::string> arquivoSenhaDestino;
    bool ajuda = false;
};

// Parses the arguments (without the program name). Every option left out
// takes the window's starting value. Throws ErroUso.
Opcoes LeOpcoes(const std::vector<std::string>& args);

std::string TextoAjuda();

}  // namespace tabrino::cli
