#pragma once
// Where the two passwords come from: the environment, a file, the terminal
// (without echo), the installation setting, else empty. A password is never
// written anywhere by this code.

#include <functional>
#include <optional>
#include <string>

namespace tabrino::cli {

struct FontesSenha {
    // Name of the environment variable (TABRINO_SOURCE_PASSWORD, ...).
    const char* variavel = nullptr;
    // --source-password-file / --target-password-file, when given.
    std::optional<std::string> arquivo;
    // Question shown on the terminal.
    std::string pergunta;
    // The installation's default password, when one is configured.
    std::function<std::optional<std::string>()> padraoInstalacao;
};

// Throws ErroUso when the named file cannot be read.
std::string ObtemSenha(const FontesSenha& fontes);

// The whole file, less one final line end ("\n" or "\r\n").
std::string LeArquivoSenha(const std::string& caminho);

// Asks on the terminal of standard input with echo off; nullopt when
// standard input is not a terminal or the answer cannot be read.
std::optional<std::string> PerguntaSenha(const std::string& pergunta);

}  // namespace tabrino::cli
