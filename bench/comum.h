#pragma once
// What every measurement of tabrino-bench shares: the settings handed to the
// children, the children themselves (one process per measurement, so its
// peak memory is its own), raw unixODBC for the MariaDB baselines, values as
// the text a server loads, and a window stub for the program's runs.

#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "conversion/conversor.h"
#include "dataaccess/backend.h"

namespace tabrino::bench {

namespace fs = std::filesystem;
using Relogio = std::chrono::steady_clock;

inline constexpr const char* TabelaBench = "BENCH";

// What the children need, handed over in the environment (never argv: the
// passwords are among it).
struct Config {
    std::int64_t linhas = 1000000;
    std::vector<std::int64_t> tamanhosMemoria{10000, 100000, 1000000};
    // MariaDB
    std::string host, porta, usuario, senha, banco;
    // The Firebird server of --target firebird
    std::string fbHost, fbPorta, fbUsuario, fbSenha;
    fs::path fbPasta;  // the target's folder on that server
    fs::path pasta;    // work folder: the Firebird source, the load files, the log
    bool manter = false;
    bool andar = true;             // measure (b); it takes minutes at a million records
    std::int64_t linhasAndar = 0;  // (b) walks only these first records; 0: all
    // --erp
    std::int64_t linhasErp = 2000000;
    int repeticoes = 200;  // tables of each fixed-cost case
    // --mssql-read: SQL Server (the TDS test server) as the source.
    std::int64_t linhasMssql = 0;
    std::string mssqlHost, mssqlPorta, mssqlUsuario, mssqlSenha, mssqlBanco;

    std::string servidorMysql() const { return host + "," + porta; }
    std::string servidorMssql() const { return mssqlHost + "," + mssqlPorta; }
    // The Servidor field of the Firebird target: host/port:folder.
    std::string servidorFirebird() const { return fbHost + "/" + fbPorta + ":" + fbPasta.string(); }
    fs::path arquivoFirebird() const { return pasta / "BENCH.FDB"; }
    fs::path arquivoCarga() const { return pasta / "bench.tsv"; }
};

[[noreturn]] inline void Falha(const std::string& m) { throw std::runtime_error(m); }

std::string Ambiente(const char* nome);

// Into the environment the children inherit, and back.
void ExportaConfig(const Config& c);
Config ConfigDoAmbiente();

// The 1-, 5- and 15-minute load averages of the machine, as /proc/loadavg says.
std::string CargaMedia();

// ---------------------------------------------------------------- children

struct Resultado {
    double segundos = 0;
    long picoKb = 0;
    std::string carga;                // load average when it started
    std::vector<std::string> linhas;  // what the child printed after its seconds
};

// Runs `tabrino-bench --measure KIND ARG` and waits for it: its first line of
// output is the seconds measured, the rest is kept.
Resultado Filho(const std::string& tipo, const std::string& arg);

// Runs a command line (no password in it) with its output in `saida`;
// fails with that output unless it ends well.
void Executa(const std::string& comando, const fs::path& saida);

std::string Mb(long kb);
std::string Por(double linhas, double segundos);

// ---------------------------------------------------------------- ODBC, straight to the driver

// The baselines measure the server, not the program's data layer, so they
// call unixODBC themselves.

// One unixODBC handle, freed quietly; an environment speaks ODBC 3.
class HandleOdbc {
public:
    HandleOdbc(SQLSMALLINT tipo, SQLHANDLE pai);
    ~HandleOdbc();
    HandleOdbc(const HandleOdbc&) = delete;
    HandleOdbc& operator=(const HandleOdbc&) = delete;
    SQLHANDLE get() const { return h_; }

private:
    SQLSMALLINT tipo_;
    SQLHANDLE h_ = SQL_NULL_HANDLE;
};

// Fails with every diagnostic record of the handle unless rc is a success.
void Confere(SQLRETURN rc, SQLSMALLINT tipo, SQLHANDLE h, const std::string& oque);

class Mysql {
public:
    // `banco` empty: the one of the settings.
    explicit Mysql(const Config& c, const std::string& banco = {});
    void executa(const std::string& sql);
    std::int64_t conta(const std::string& tabela);
    SQLHANDLE dbc() const { return dbc_.get(); }

private:
    HandleOdbc env_;
    HandleOdbc dbc_;
};

// A MariaDB database of the benchmark's own, made in the one of the
// settings' server and dropped at the end unless --keep: from then on
// c.banco names it, here and in the children.
class BancoProprio {
public:
    explicit BancoProprio(Config& c);
    ~BancoProprio();
    BancoProprio(const BancoProprio&) = delete;
    BancoProprio& operator=(const BancoProprio&) = delete;

private:
    const Config& c_;
    Mysql admin_;
};

// ---------------------------------------------------------------- values as text

// Days since 1899-12-30 -> "YYYY-MM-DD" or "YYYY-MM-DD HH:MM:SS" (civil calendar).
std::string TextoData(double dias, bool comHora);

// The text a server takes for a value; nullopt for NULL. Logical values as
// the program writes them.
std::optional<std::string> Texto(const da::Value& v, da::FieldType tipo);

// Appends `t` to a LOAD DATA line with its default escapes.
void AcrescentaEscapado(std::string& linha, std::string_view t);

// ---------------------------------------------------------------- the program's side

// A Firebird database file through the embedded engine.
std::unique_ptr<da::Session> AbreArquivoFirebird(const fs::path& arquivo);

// The window of a run nobody watches: settings and table list given.
class JanelaMuda : public conv::Janela {
public:
    conv::DadosConexao origem, destino;
    std::vector<std::string> lista;

    conv::DadosConexao Origem() const override { return origem; }
    conv::DadosConexao Destino() const override { return destino; }
    std::vector<std::string> ListaTabelas() const override { return lista; }
    conv::Gauge& ProgressoGeral() override { return g1_; }
    conv::Gauge& ProgressoTabela() override { return g2_; }
    void LegendaTabela(const std::string&) override {}
    void ProcessaMensagens() override {}
    void MessageBox(const std::string&, const std::string&) override {}
    void MostraErro(const std::string& m) override;

private:
    conv::Gauge g1_, g2_;
};

// Every table's summary, in the order the run ended them.
class Resumos : public conv::Observador {
public:
    void FimTabela(const conv::ResumoTabela& r) override { tabelas.push_back(r); }
    std::vector<conv::ResumoTabela> tabelas;
};

// The settings of the source file made by the bench, as the window holds them.
conv::DadosConexao OrigemArquivo(const Config& c, const std::string& arquivo);

}  // namespace tabrino::bench
