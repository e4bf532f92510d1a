#pragma once
// The command line of tabrino-cli: the eight settings fields, the two
// password files, the choice of tables, the report, --check, --verbose and
// --help.
// Passwords themselves are never options.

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
    // The choice of tables, each value as given (names separated by
    // commas); every list option may be repeated. Read by EscolheTabelas.
    std::vector<std::string> tabelas;            // --tables
    std::vector<std::string> arquivosTabelas;    // --tables-from
    std::vector<std::string> relatoriosTabelas;  // --tables-from-report
    std::vector<std::string> excluidas;          // --exclude
    std::optional<std::string> relatorio;        // --report
    bool detalhado = false;                      // --verbose
    bool verificacao = false;                    // --check: read both sides, touch nothing
    bool ajuda = false;

    // Whether any option chooses tables (else the whole list is walked).
    bool escolheTabelas() const {
        return !tabelas.empty() || !arquivosTabelas.empty() || !relatoriosTabelas.empty() || !excluidas.empty();
    }
};

// Parses the arguments (without the program name). Every option left out
// takes the window's starting value. Throws ErroUso.
Opcoes LeOpcoes(const std::vector<std::string>& args);

std::string TextoAjuda();

}  // namespace tabrino::cli
