#pragma once
// The conversion run: both connections, the log, the table copy and the
// foreign-key step. The window and the command line start it with Converte
// and show it through the Janela interface.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "dataaccess/connection.h"
#include "dataaccess/formatsettings.h"
#include "dataaccess/query.h"
#include "janela.h"
#include "log.h"
#include "observador.h"

namespace tabrino::conv {

// Texts of the run's boxes (UTF-8).
inline constexpr std::string_view TituloAtencao = "ATENÇÃO !!!";
inline constexpr std::string_view TextoErroOrigem = "ERRO DE CONEXÃO COM O BANCO DE DADOS ORIGEM.";
inline constexpr std::string_view TextoErroDestino = "ERRO DE CONEXÃO COM O BANCO DE DADOS DESTINO.";
inline constexpr std::string_view TextoFim = "FIM DA CONVERSÃO.";
inline constexpr std::string_view PrefixoLegenda = "Conversão da Tabela: ";

// How a run ended.
enum class Resultado {
    Concluido,            // reached its closing box
    FalhaOrigem,          // the source could not be opened
    FalhaDestino,         // the target could not be opened
    FalhaForaDasGuardas,  // a failure outside the table guards ended it (shown by MostraErro)
    Recusado,             // a run was already in progress; nothing was touched
    Interrompido,         // stopped on request: end line written, log closed, no closing box
};

// The connection string of a kind, every value passed through ODBC's brace
// quoting where it needs it; nullopt for a kind the program does not know.
std::optional<std::string> TextoConexao(std::string_view banco, std::string_view servidor, std::string_view usuario,
                                        std::string_view senha, std::string_view dataBase);

// A SQL Server identifier: [name] with "]" doubled.
std::string Colchetes(std::string_view nome);

// The message of a failure that escapes the run, as its box shows it: a full
// stop added when the text is not empty and its last byte is above '.'.
std::string ComPontoFinal(std::string message);

// The foreign keys of a SQL Server target, one row each (TABELA, INDICE):
// the foreign-key step's catalogue query, opened on `q`.
void AbreChavesEstrangeiras(da::Query& q);

// A message on one line: each CR, LF or CR LF becomes one blank (drivers
// write messages of several lines; the log and the boxes hold one).
std::string UmaLinha(std::string_view texto);

class Conversor {
public:
    // `nomeLog`: the log's file name; tests give one that cannot be written.
    explicit Conversor(Janela& janela, const da::FormatSettings& formato = da::FormatSettings::process(),
                       Relogio relogio = HoraLocal, std::string nomeLog = "Tabrino.ERR");
    Conversor(const Conversor&) = delete;
    Conversor& operator=(const Conversor&) = delete;

    // The run. Never throws: failures outside the table guards go to
    // Janela::MostraErro.
    Resultado Converte();
    bool Executando() const { return executando_; }

    // Asks the run to stop (a signal; `sinal` is kept for the caller). Safe
    // from any thread. The walk stops at the next record boundary, sends
    // the records it posted, writes the end line and closes the log; a run
    // that has not opened the log yet touches nothing more.
    void Interrompe(int sinal) noexcept;
    int SinalRecebido() const noexcept { return sinal_.load(); }
    // The table being copied when the run stopped; empty when none was.
    const std::string& TabelaInterrompida() const { return tabelaInterrompida_; }
    // For a run that does not stop by itself (a server that no longer
    // answers), from another thread: ask both servers to stop what they are
    // doing, then, if that is not enough, cut both connections.
    void CancelaEsperas() noexcept;
    void CortaConexoes() noexcept;

    // The driver's message of the last connection that could not be opened
    // (never holds a password); the boxes do not show it.
    const std::string& UltimaFalhaConexao() const { return ultimaFalhaConexao_; }
    // The log's failure that ended the last run outside the table guards,
    // if that is what ended it.
    const std::optional<IoError>& FalhaDoLog() const { return falhaDoLog_; }

    // Closes Conexao and opens it for the kind; false on any failure, with
    // nothing shown or logged.
    bool ConectaBanco(da::Connection& Conexao, const std::string& Banco, const std::string& Servidor,
                      const std::string& Usuario, const std::string& Senha, const std::string& DataBase);

    // Writes LinhaLog (on one line) and an empty line, and sends the entry
    // to the file at once: a crash loses nothing written, and a log that
    // cannot be written stops the run at its first line.
    void GravaLog();

    // The copy of one table; may throw anything (the run swallows it).
    void CopiaTabela(const std::string& NomeTabela);

    // Switches off every foreign key of a SQL Server target.
    void SuspendeChaves();

    // The rows a table of the target holds now (one SELECT COUNT(*)), by
    // the name its copy used there; for an observer that reports a table
    // after its end. The run itself never calls it. Throws what the query
    // throws.
    std::int64_t RegistrosNoDestino(const ResumoTabela& tabela);

    void SetObservador(Observador* o) { observador_ = o ? o : &semObservador_; }

    // Records the table copy sends to the target together; 1 sends each
    // record as it is posted. The log, the rows written and what the
    // observer is told are the same for every size.
    void SetTamanhoLote(int n) { tamanhoLote_ = n < 1 ? 1 : n; }
    int TamanhoLote() const { return tamanhoLote_; }

    // What ConectaBanco's last step does with the connection it has set up;
    // Connection::Open unless replaced (tests open stand-in sessions).
    using Abridor = std::function<void(da::Connection&)>;
    void SetAbridor(Abridor a) { abridor_ = std::move(a); }

    // The two connections; the run opens both through ConectaBanco.
    da::Connection BDOrigem;
    da::Connection BDDestino;
    ArquivoLog Log;
    std::string LinhaLog;

private:
    friend class CopiaDeTabela;
    Resultado executa();
    std::string hora() const;
    bool interrompido() const noexcept { return sinal_.load() != 0; }
    // Opens again a side whose connection was lost; false when one cannot be.
    bool reconecta(const DadosConexao& origem, const DadosConexao& destino);
    void fechaLog();

    da::Query QueryOrigem{BDOrigem, "QueryOrigem"};     // the source table
    da::Query QueryDestino{BDDestino, "QueryDestino"};  // the target table
    da::Query qpesq{BDDestino, "qpesq"};                // the target's foreign keys
    da::Query qpesq2{BDDestino, "qpesq2"};              // the statement that switches one off

    Janela& janela_;
    da::FormatSettings formato_;
    Relogio relogio_;
    std::atomic<bool> executando_ = false;
    int ordemTabela_ = 0;
    Observador semObservador_;
    Observador* observador_ = &semObservador_;
    Abridor abridor_;
    int tamanhoLote_ = 4000;
    std::atomic<int> sinal_{0};
    std::string tabelaInterrompida_;
    std::string ultimaFalhaConexao_;
    std::optional<IoError> falhaDoLog_;
};

}  // namespace tabrino::conv
