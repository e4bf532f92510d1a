#pragma once
// Optional watcher of a run, for displays and summaries (the command line).
// Every hook does nothing by default; hooks must not throw.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tabrino::conv {

// Values of one target column that were cut to the column's size (text
// longer than the column holds is cut without a failure), counted in the
// records written.
struct ValoresCortados {
    std::string coluna;                 // the target's column name
    std::int64_t valores = 0;           // records written with this column's value cut
    std::int64_t primeiroRegistro = 0;  // record number of the first of them
};

struct ResumoTabela {
    std::string nome;
    int ordem = 0;                      // 1-based among the tables copied in this run
    std::int64_t registrosOrigem = -1;  // the source's record count; -1 when never opened
    std::int64_t visitados = 0;         // source records walked (RegistroAtual)
    std::int64_t gravados = 0;          // records posted
    std::int64_t recusados = 0;         // records not posted (at least one failure line)
    bool concluida = false;             // the walk reached its total line
    std::string falha;                  // message of the failure that ended the copy early
    bool ausente = false;               // ended because a side lacks the table (SQLSTATE 42S02)
    bool interrompida = false;          // stopped by an interruption of the run
    bool conexaoPerdida = false;        // ended by a lost connection
    std::chrono::steady_clock::duration duracao{};
    // The name the table goes by on each side, as its statements used it
    // (the catalogue's letter case when the listed name was not found);
    // empty until that side's table was reached.
    std::string nomeOrigem;
    std::string nomeDestino;
    std::vector<ValoresCortados> cortes;  // in the order the columns were first cut
};

class Observador {
public:
    virtual ~Observador() = default;
    // After both connections and the log are open: how many tables the
    // walk will copy.
    virtual void InicioExecucao(int /*tabelasACopiar*/) {}
    // A table's copy starts (after the gauge step and the caption).
    virtual void InicioTabela(const std::string& /*nome*/, int /*ordem*/) {}
    // Both sides are open and the source's count is known.
    virtual void TabelaAberta(const std::string& /*nome*/, std::int64_t /*registrosOrigem*/) {}
    // After each source record.
    virtual void Registro(const ResumoTabela& /*ate*/) {}
    // A record-failure line went to the log: the record number and the
    // message as the data layer gave it (the log writes it on one line).
    virtual void FalhaDeRegistro(const ResumoTabela& /*tabela*/, std::int64_t /*registro*/,
                                 const std::string& /*mensagem*/) {}
    // The table's copy is over, normally or not.
    virtual void FimTabela(const ResumoTabela& /*resumo*/) {}
    // A connection lost during a table was opened again before the next
    // one ("origem" or "destino"); `mensagem` is the driver's when it failed.
    virtual void Reconexao(const std::string& /*lado*/, bool /*conseguiu*/, const std::string& /*mensagem*/) {}
    // The run goes to its end without copying the `quantas` tables left
    // (a lost connection could not be opened again).
    virtual void RestantesNaoCopiadas(int /*quantas*/, const std::string& /*motivo*/) {}
};

}  // namespace tabrino::conv
