#pragma once
// The check before a run (tabrino-cli --check): both sides opened and read,
// nothing written. For each table, what a run would find there: where the
// table is, how many rows it would copy and delete, how the columns pair,
// and which pairs would refuse, cut or lose values under the value rules.
// Only SELECTs are sent; the target's fields take values into a pending
// record that is always dropped, never posted.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dataaccess/connection.h"

namespace tabrino::conv {

// What a pair of columns would do with the source's values.
enum class Risco {
    TextoEmNumero,   // text into a numeric column
    TextoEmData,     // text into a date column
    MenosDecimais,   // decimals into fewer decimal places
    ForaDaFaixa,     // numbers beyond what the target column holds
    LogicoRecusado,  // logical values ("S"/"N") into a column that refuses text
    DataEmTexto,     // dates into text, in the local format
    TextoLongo,      // text longer than the target column (cut)
    Outro,           // values the target's type does not take
};

// The report's name of a risk ("text_into_number", ...).
const char* NomeRisco(Risco r);

struct ParVerificado {
    std::string origem;  // column names as each side reports them
    std::string destino;
    std::string tipoOrigem;  // the data layer's type, with size or precision
    std::string tipoDestino;
    Risco risco = Risco::Outro;
    // Over the source's records, as the run would write them:
    std::int64_t recusados = 0;    // values the target field refuses (the record is refused)
    std::int64_t cortados = 0;     // text cut to the column's size
    std::int64_t decimais = 0;     // values with more decimal places than the column keeps
    std::int64_t foraDaFaixa = 0;  // values beyond the column's precision (the database refuses the record)
    std::int64_t primeiro = 0;     // first record with any of them; 0 when none
    bool terminaACopia = false;    // a value of `primeiro` ends the table's copy
    std::int64_t perdas() const { return recusados + cortados + decimais + foraDaFaixa + (terminaACopia ? 1 : 0); }
};

struct TabelaVerificada {
    std::string nome;  // as listed
    // The name each side knows it by; nullopt when absent there.
    std::optional<std::string> nomeOrigem;
    std::optional<std::string> nomeDestino;
    // A side that could not be read for another reason than absence.
    std::string falhaOrigem;
    std::string falhaDestino;
    std::int64_t registrosOrigem = -1;   // -1: not counted
    std::int64_t registrosDestino = -1;  // what the run would delete
    std::vector<std::string> pareadas;   // target column names, in pairing order
    std::vector<std::string> soOrigem;   // not copied
    std::vector<std::string> soDestino;
    // Target-only columns that take no NULL and have no default: every
    // record would be refused. nullopt when the target cannot tell defaults.
    std::optional<std::vector<std::string>> obrigatorias;
    std::vector<ParVerificado> pares;  // the pairs at risk only
    // Records whose values were walked (0 when no pair was at risk), and the
    // records the run would refuse (all of them for a required column).
    std::int64_t percorridos = 0;
    std::int64_t registrosRecusados = 0;
    // The run would end the table at this record (a value that ends the
    // copy, or a source that cannot be read on); 0 when it would not.
    std::int64_t terminaEm = 0;
    std::string motivoFim;

    bool presente() const { return nomeOrigem && nomeDestino; }
    // Whether the run would refuse, cut or lose anything in this table.
    bool perdas() const;
};

struct Verificacao {
    std::vector<TabelaVerificada> tabelas;
    // For a SQL Server target: the foreign keys the run would switch off.
    std::optional<std::int64_t> chavesEstrangeiras;
    std::string falhaChaves;  // why they could not be counted
    bool perdas() const;
};

// Checks `tabelas` (listed names; the excluded ones are skipped) between
// two open connections. `destinoMssql`: the run would switch foreign keys
// off first. `aoComecar` hears of each table before it is read.
Verificacao Verifica(da::Connection& origem, da::Connection& destino, bool destinoMssql,
                     const std::vector<std::string>& tabelas,
                     const std::function<void(const std::string&, int, int)>& aoComecar = {});

}  // namespace tabrino::conv
