#pragma once
// What the failure tests share: a MariaDB server of the test's own (so it may
// be killed, stopped or restarted while other tests run), the source and
// target tables every case copies, the checks of a log's form, and the
// command line of a run.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/firebirddb.h"
#include "common/process.h"
#include "common/tempfolder.h"

namespace tabrino::teste {

// A private MariaDB (scripts/mariadb-start.sh) in a folder of the test's
// own, on a free port of 127.0.0.1, with a fresh password. It is killed by
// its pid at the end, whatever happened (also when the test left it
// stopped). Fails loudly, with the script's output, when it cannot start.
class MariaDbPropria {
public:
    explicit MariaDbPropria(const std::filesystem::path& pasta);
    ~MariaDbPropria();
    MariaDbPropria(const MariaDbPropria&) = delete;
    MariaDbPropria& operator=(const MariaDbPropria&) = delete;

    // "127.0.0.1,PORT": the Servidor field of a run into it.
    std::string Servidor() const;
    int Porta() const { return porta_; }
    static std::string Usuario() { return "tabrino"; }
    const std::string& Senha() const { return senha_; }
    pid_t Pid() const { return pid_; }

    void Sinal(int sinal) const;
    // kill -9, and waits until the process is gone.
    void Mata();
    // Starts it again on the same folder and port.
    void Inicia();

    // Statements run as root through the server's socket (stdin of the
    // mariadb client, so nothing in them reaches a process list).
    void Sql(const std::string& comandos) const;
    // The rows of one query, each row's columns joined by tabs.
    std::vector<std::string> Consulta(const std::string& sql) const;

private:
    std::filesystem::path pasta_;
    int porta_ = 0;
    std::string senha_;
    pid_t pid_ = -1;
};

// The source: four tables of the program's list, in list order BANCOS,
// CLIENTES (the large one, `clientes` records), PRODUTOS and VENDEDOR, with
// accents, NULLs and decimals. Every table's key CODIGO runs from 1.
void CriaOrigem(testkit::FirebirdTestDb& banco, int clientes);
// The same tables in a MariaDB database, each holding one row of an earlier
// load (CODIGO -1): a table that still has it was not emptied.
std::vector<std::string> TabelasDestino();
inline const std::vector<std::string> NomesTabelas = {"BANCOS", "CLIENTES", "PRODUTOS", "VENDEDOR"};

// The command line of a run from a Firebird source into MariaDB; the
// passwords go in the environment.
std::vector<std::string> ArgsExecucao(const testkit::FirebirdTestDb& origem, const std::string& usuarioOrigem,
                                      const std::string& servidorDestino, const std::string& usuarioDestino,
                                      const std::string& dataBaseDestino);

// The log's entries (each line but the empty ones after them), or a failure
// that says what is wrong with its form: every line ends in CR LF, every
// entry is followed by one empty line, the first entry is the start line,
// the others are failure or total lines of a table, and the end line is
// last (when `comFim`; without it, the last complete entry may be any).
::testing::AssertionResult LogBemFormado(const std::string& texto, bool comFim = true);
std::vector<std::string> Entradas(const std::string& texto);
// The entries that start with `prefixo`.
std::vector<std::string> EntradasCom(const std::string& texto, const std::string& prefixo);

// The first few of many entries, for a failure's message.
std::string Primeiras(const std::vector<std::string>& entradas, std::size_t quantas = 3);

// The run's output without the lines of tables absent from a side (the
// list names 218, the tests' databases hold four), for a failure's message.
std::string SaidaUtil(const std::string& saida);

// The process ended by itself (no signal, no core) with `status`.
::testing::AssertionResult TerminouCom(const testkit::Outcome& r, int status);

// None of `senhas` in the output, the errors or the log.
::testing::AssertionResult SemSenhas(const testkit::Outcome& r, const std::string& log,
                                     const std::vector<std::string>& senhas);

// Waits until `condicao` holds, asking every `passo`; false after `limite`.
bool Aguarda(const std::function<bool()>& condicao, std::chrono::milliseconds limite,
             std::chrono::milliseconds passo = std::chrono::milliseconds(50));

// The number of the plain per-table line's field, e.g. "gravados" in
// "Tabela 48 de 218: CLIENTES - origem 9, gravados 7, ..."; -1 when absent.
std::int64_t NumeroNaLinha(const std::string& saida, const std::string& tabela, const std::string& campo);

// Seconds since `inicio`, for the times the tests print.
double Segundos(std::chrono::steady_clock::time_point inicio);

// Prints how long the test took, whatever became of it.
class Cronometro {
public:
    Cronometro() = default;
    ~Cronometro();
    Cronometro(const Cronometro&) = delete;
    Cronometro& operator=(const Cronometro&) = delete;

private:
    std::chrono::steady_clock::time_point inicio_ = std::chrono::steady_clock::now();
};

// A run's stand-in for waiting: the whole test is stopped, not just a
// check, when a child outlives its limit (it is killed by the Child).
testkit::Outcome EsperaOuFalha(testkit::Child& filho, std::chrono::seconds limite, const std::string& oQue);

// Lists the tables of the program that the run copies after `tabela`.
int TabelasDepoisDe(const std::string& tabela);

}  // namespace tabrino::teste
