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

// The password given without asking: the environment variable, else the
// file; nullopt when neither is there. Throws ErroUso when the named file
// cannot be read. Both sides are settled this way before any question, so a
// bad file is reported before anyone types anything.
std::optional<std::string> SenhaDada(const FontesSenha& fontes);

// The question on the terminal, else the installation setting, else empty.
std::string SenhaPerguntadaOuPadrao(const FontesSenha& fontes);

// The whole file, less one final line end ("\n" or "\r\n").
std::string LeArquivoSenha(const std::string& caminho);

// Asks on the terminal of standard input with echo off; nullopt when
// standard input is not a terminal or the answer cannot be read.
std::optional<std::string> PerguntaSenha(const std::string& pergunta);

}  // namespace tabrino::cli
