#pragma once
// The run report (--report FILE.json): the settings (never a password),
// start and end, exit status, and what became of every table the run was to
// copy. Collected as an observer of the run; written at once at the end
// (also after an interrupt), by GravaAtomicamente.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "conversion/observador.h"
#include "opcoes.h"

namespace tabrino::cli {

// What a table's entry says became of it.
enum class Situacao {
    Copiada,           // "copied": the walk reached the end of the source
    AntesDoFim,        // "ended_early": the copy stopped at a failure
    AusenteNaOrigem,   // "absent_from_source"
    AusenteNoDestino,  // "absent_from_target"
    NaoCopiada,        // "not_copied": a failure before the walk, or never reached
    Interrompida,      // "interrupted": the run was stopped in this table
};

const char* NomeSituacao(Situacao s);

// The situation of a table whose copy ended, from what the run said.
Situacao SituacaoDe(const conv::ResumoTabela& r);

class Relatorio : public conv::Observador {
public:
    // `tabelas`: the tables the run is to copy (excluded names left out),
    // in order; the run's `ordem` numbers them from 1.
    Relatorio(std::string caminho, const Opcoes& opcoes, std::vector<std::string> tabelas, std::string log);

    // Counts a table's rows in the target after its copy (one SELECT
    // COUNT(*)); without it, the report has no such counts.
    using Contagem = std::function<std::int64_t(const conv::ResumoTabela&)>;
    void SetContagemDestino(Contagem c) { contagem_ = std::move(c); }

    void FalhaDeRegistro(const conv::ResumoTabela& tabela, std::int64_t registro, const std::string& mensagem) override;
    void FimTabela(const conv::ResumoTabela& resumo) override;
    void RestantesNaoCopiadas(int quantas, const std::string& motivo) override;

    // How the run ended, for the report's head and for the tables it never
    // reached: `resultado` as in the report ("completed", ...), `mensagem`
    // the reason when it did not complete.
    void Fim(int codigoSaida, const std::string& resultado, const std::string& mensagem);

    nlohmann::json Json() const;
    // Writes the report; throws std::system_error.
    void Grava() const;
    const std::string& Caminho() const { return caminho_; }

private:
    struct Recusa {
        std::int64_t registro;
        std::vector<std::string> mensagens;
    };
    struct Tabela {
        std::string nome;
        std::optional<conv::ResumoTabela> resumo;  // once its copy ended
        std::vector<Recusa> recusas;
        std::optional<std::int64_t> linhasDestino;
        std::string motivo;  // why it was not reached
    };
    Tabela* daOrdem(int ordem);

    std::string caminho_;
    Opcoes opcoes_;
    std::string log_;
    std::vector<Tabela> tabelas_;
    Contagem contagem_;
    std::chrono::system_clock::time_point inicio_;
    std::chrono::system_clock::time_point fim_;
    int codigoSaida_ = -1;
    std::string resultado_;
    std::string mensagem_;
    std::string motivoRestantes_;  // the lost connection that could not be opened again
};

// The names of a report's tables that were not copied (status other than
// "copied"), in its order: what a rerun has to do. Throws ErroUso when the
// file cannot be read or is not such a report.
std::vector<std::string> TabelasARefazer(const std::string& arquivo);

// The report's "settings": the options as given (never a password).
nlohmann::json Configuracao(const Opcoes& opcoes, const std::string& caminho);

// A moment as local time in ISO 8601 with the offset: 2024-05-02T09:15:02-03:00.
std::string HoraIso(std::chrono::system_clock::time_point t);

}  // namespace tabrino::cli
