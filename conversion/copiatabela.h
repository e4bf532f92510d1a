#pragma once
// The copy of one table: the target table emptied and refilled from the
// source, record by record, with a log line for each refused record and a
// total line when the walk reaches the end of the source.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "dataaccess/batch.h"
#include "dataaccess/errors.h"
#include "gauge.h"
#include "observador.h"
#include "regras.h"

namespace tabrino::conv {

class Conversor;

// Runs `comando` + the listed table's name on `q` ("SELECT * FROM "
// opens it, anything else runs as a statement), trying the catalogue's name
// in another letter case when the listed one is unknown there. Gives the
// name the statements use on that side; `noCatalogoDoLado` gets the name as
// that side knows it. Throws what the query throws (SQLSTATE 42S02: absent).
std::string NoCatalogo(da::Query& q, da::Connection& conexao, const std::string& nomeListado,
                       const std::string& comando, std::string& noCatalogoDoLado);

class CopiaDeTabela {
public:
    CopiaDeTabela(Conversor& conversor, std::string nomeTabela, int ordem);

    // May throw anything; the run swallows it. The observer hears of the
    // table's end in every case.
    void Executa();

private:
    void abreTabelas();
    void mostraTamanho();
    void percorre();
    void caminha(da::Query& origem, Gauge& g2, const std::vector<Par>& pares, da::Batch& lote);
    void copiaRegistro(const std::vector<Par>& pares, da::Batch& lote);
    void escreveTotal();
    void anotaCortes(const std::vector<Par>& pares);

    // The outcome of a posted record, as the batch reports it.
    void aceito(std::int64_t numero);
    void recusado(std::int64_t numero, const da::DatabaseError& erro);
    // A database error of the record being walked (field or record guard).
    void falhaDoRegistro(da::Batch& lote, const da::DatabaseError& erro);
    void linhaDeFalha(std::int64_t numero, const std::string& mensagem);
    void anuncia(std::int64_t numero, bool gravado);

    Conversor& conversor_;
    std::string nome_;
    std::int64_t registroAtual_ = 0;  // RegistroAtual
    std::int64_t contagemOrigem_ = -1;
    ResumoTabela resumo_;
    std::chrono::steady_clock::time_point inicio_;
    // Cut values: each target field's count as last seen (by index), and
    // the cut columns of records posted whose outcome is not known yet.
    std::vector<std::int64_t> cortesVistos_;
    std::map<std::int64_t, std::vector<int>> cortesPendentes_;
};

}  // namespace tabrino::conv
