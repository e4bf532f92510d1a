#pragma once
// The choice of tables: --tables, --tables-from, --tables-from-report and
// --exclude pick a part of the fixed list, which the run then walks in the
// list's order.

#include <stdexcept>
#include <string>
#include <vector>

#include "opcoes.h"

namespace tabrino::cli {

struct Escolha {
    // The entries of the list that were chosen, in the list's order (an
    // entry that stands twice, CUPOFISC, stays twice).
    std::vector<std::string> tabelas;
    // Chosen names the program never copies (LOG, ...): they stay out.
    std::vector<std::string> semCopia;
};

// A report whose every table was copied leaves nothing to redo: not a
// usage error, and nothing to run.
class NadaARefazer : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The tables of `lista` the options choose; the whole list when none
// does. Names are compared upper-cased, as the run compares them; a name
// outside the list is a usage error that names the closest listed ones.
// Throws ErroUso (also when nothing is left to copy) or NadaARefazer.
Escolha EscolheTabelas(const Opcoes& opcoes, const std::vector<std::string>& lista);

// The names of a --tables-from file: one a line; "#" starts a comment;
// blanks around a name and blank lines do not count. Each name with its
// line number. Throws ErroUso when the file cannot be read.
struct NomeDoArquivo {
    std::string nome;
    int linha;
};
std::vector<NomeDoArquivo> LeArquivoDeTabelas(const std::string& caminho);

// The listed names closest to `nome` by edit distance (at most three, the
// closest first, ties in list order).
std::vector<std::string> MaisParecidas(const std::string& nome, const std::vector<std::string>& lista);

// Edit distance (insertions, deletions, substitutions) between two names.
std::size_t DistanciaDeEdicao(const std::string& a, const std::string& b);

}  // namespace tabrino::cli
