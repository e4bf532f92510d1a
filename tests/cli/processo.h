#pragma once
// Runs the built tabrino-cli as a child process, with its output captured:
// either through pipes (standard input /dev/null, no terminal at all) or on
// a pseudo-terminal that answers the password questions.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tabrino::teste {

struct Comando {
    std::vector<std::string> args;
    std::filesystem::path diretorio;  // working directory (where the log goes)
    // Environment changes over the test's own environment: a value sets the
    // variable, nullopt removes it. The password variables are removed
    // unless set here.
    std::map<std::string, std::optional<std::string>> ambiente;
    // Standard output goes to a pipe nobody reads any more (`| head`).
    bool saidaFechada = false;
    // Once standard output shows this text (on a terminal: after the last
    // question answered), the child gets `sinal`, once.
    std::string sinalAoVer{};
    int sinal = 0;
};

struct Execucao {
    int status = -1;  // exit status, or 128 + signal
    std::string saida;
    std::string erros;  // on a terminal both streams arrive in `saida`
};

Execucao Roda(const Comando& c);

// Each answer is typed once its question has appeared; a question beyond the
// answers gets end of input (Ctrl-D).
Execucao RodaNoTerminal(const Comando& c, const std::vector<std::pair<std::string, std::string>>& respostas);

// The lines of a text, split at `fim` (a last line without it included).
std::vector<std::string> Linhas(const std::string& texto, const std::string& fim = "\n");

// Text of a file, or "" when it cannot be read.
std::string LeArquivo(const std::filesystem::path& p);
void GravaArquivo(const std::filesystem::path& p, const std::string& conteudo);

}  // namespace tabrino::teste
