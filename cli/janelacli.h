#pragma once
// The conversion's window on a terminal: the settings come from the command
// line, the boxes go to standard error, and the progress is either redrawn in
// place (a terminal) or written as one plain line per table.

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "conversion/janela.h"
#include "conversion/observador.h"
#include "opcoes.h"

namespace tabrino::cli {

class JanelaCli : public conv::Janela, public conv::Observador {
public:
    // `tabelas`: the list the run walks (the whole list or the part the
    // options chose); `aoVivo`: redraw one line in place; `largura`: the
    // terminal's columns.
    JanelaCli(const Opcoes& opcoes, std::vector<std::string> tabelas, std::string senhaOrigem, std::string senhaDestino,
              std::ostream& saida, std::ostream& erros, bool aoVivo, int largura);

    // Janela
    conv::DadosConexao Origem() const override;
    conv::DadosConexao Destino() const override;
    std::vector<std::string> ListaTabelas() const override;
    conv::Gauge& ProgressoGeral() override { return geral_; }
    conv::Gauge& ProgressoTabela() override { return tabela_; }
    void LegendaTabela(const std::string& texto) override { legenda_ = texto; }
    void ProcessaMensagens() override {}
    void MessageBox(const std::string& texto, const std::string& titulo) override;
    void MostraErro(const std::string& mensagem) override;

    // Observador
    void InicioExecucao(int tabelasACopiar) override;
    void InicioTabela(const std::string& nome, int ordem) override;
    void TabelaAberta(const std::string& nome, std::int64_t registrosOrigem) override;
    void Registro(const conv::ResumoTabela& ate) override;
    void FimTabela(const conv::ResumoTabela& resumo) override;
    void Reconexao(const std::string& lado, bool conseguiu, const std::string& mensagem) override;
    void RestantesNaoCopiadas(int quantas, const std::string& motivo) override;

    // Whether a record was refused, a table ended early or a table present
    // on both sides was not copied (a table absent from a side is not).
    bool HouvePerdas() const { return houvePerdas_; }

    // The per-table summary, the tables not copied and the closing table;
    // nothing when no table was started.
    void EscreveResumo();

    const std::string& Legenda() const { return legenda_; }
    // The message of the failure that ended the run outside the table
    // guards (MostraErro's), if one did.
    const std::string& UltimoErro() const { return ultimoErro_; }

private:
    using Relogio = std::chrono::steady_clock;

    void desenha(const conv::ResumoTabela& ate, bool forcar);
    void limpaLinha();
    std::string segundos(Relogio::duration d) const;
    std::string linhaDaTabela(const conv::ResumoTabela& r) const;
    void escreveNaoCopiadas();
    void escreveQuadroFinal();

    Opcoes opcoes_;
    std::vector<std::string> tabelas_;
    std::string senhaOrigem_;
    std::string senhaDestino_;
    std::ostream& saida_;
    std::ostream& erros_;
    bool aoVivo_;
    int largura_;
    char separadorDecimal_;

    conv::Gauge geral_;
    conv::Gauge tabela_;
    std::string legenda_ = "Conversão da Tabela:";

    int tabelasACopiar_ = 0;
    Relogio::time_point inicioExecucao_{};
    Relogio::time_point inicioTabela_{};
    Relogio::time_point ultimoDesenho_{};
    std::int64_t registrosOrigem_ = -1;
    bool linhaAberta_ = false;  // the live line is on screen
    std::vector<conv::ResumoTabela> resumos_;
    bool houvePerdas_ = false;
    std::string ultimoErro_;
};

// Columns of the terminal on `fd`, or 80.
int LarguraTerminal(int fd);

}  // namespace tabrino::cli
