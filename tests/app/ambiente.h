/*
 * Each class changes something on construction and undoes it in its destructor, so a test leaves
 * the process as it found it even when it ends early. Working directory and environment belong to
 * the whole process; nested objects must end in reverse order to restore properly.
 */
#pragma once
// Scoped changes to the process for tests: a temporary folder, an
// environment variable, the working directory.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include <unistd.h>

namespace tabrino::app {

class PastaTemporaria {
public:
    explicit PastaTemporaria(std::filesystem::path dentroDe = std::filesystem::temp_directory_path()) {
        std::string modelo = (dentroDe / "tabrino-app-XXXXXX").string();
        // mkdtemp replaces the six X in place, hence the writable string, and creates the folder.
        if (::mkdtemp(modelo.data()) == nullptr) throw std::runtime_error("mkdtemp failed in " + dentroDe.string());
        caminho_ = modelo;
    }
    ~PastaTemporaria() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(caminho_, ec);
    }
    // A copy would remove the same folder a second time.
    PastaTemporaria(const PastaTemporaria&) = delete;
    PastaTemporaria& operator=(const PastaTemporaria&) = delete;
    const std::filesystem::path& caminho() const { return caminho_; }

private:
    std::filesystem::path caminho_;
};

class VariavelDeAmbiente {
public:
    VariavelDeAmbiente(std::string nome, const std::string& valor) : nome_(std::move(nome)) {
        // Copied before setenv, which may invalidate the pointer. An empty optional means the
        // variable was unset, as distinct from set to empty text.
        if (const char* v = std::getenv(nome_.c_str())) antes_ = v;
        ::setenv(nome_.c_str(), valor.c_str(), 1);
    }
    ~VariavelDeAmbiente() {
        if (antes_)
            ::setenv(nome_.c_str(), antes_->c_str(), 1);
        else
            ::unsetenv(nome_.c_str());
    }
    VariavelDeAmbiente(const VariavelDeAmbiente&) = delete;
    VariavelDeAmbiente& operator=(const VariavelDeAmbiente&) = delete;

private:
    std::string nome_;
    std::optional<std::string> antes_;
};

// Declare it after the PastaTemporaria it enters, so that the process leaves the folder before it
// is removed.
class DiretorioAtual {
public:
    explicit DiretorioAtual(const std::filesystem::path& novo) : antes_(std::filesystem::current_path()) {
        std::filesystem::current_path(novo);
    }
    ~DiretorioAtual() {
        std::error_code ec;
        std::filesystem::current_path(antes_, ec);
    }
    DiretorioAtual(const DiretorioAtual&) = delete;
    DiretorioAtual& operator=(const DiretorioAtual&) = delete;

private:
    std::filesystem::path antes_;
};

}  // namespace tabrino::app
