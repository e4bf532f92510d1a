#pragma once
// A window for the tests: settings texts, the table list, two gauges, and a
// record of every caption, box and pass through pending events.

#include <functional>
#include <string>
#include <vector>

#include "conversion/janela.h"
#include "conversion/tabelas.h"

namespace tabrino::teste {

struct Instantaneo {
    int g1Progresso, g1Max, g2Progresso, g2Max;
    bool operator==(const Instantaneo&) const = default;
};

class JanelaTeste : public conv::Janela {
public:
    conv::DadosConexao origem{"FIREBIRD", "", "u1", "p1", "db1"};
    conv::DadosConexao destino{"MYSQL", "127.0.0.1", "u2", "p2", "db2"};
    std::vector<std::string> lista = conv::ListaTabelas();
    conv::Gauge g1, g2;

    std::vector<std::string> legendas;
    std::vector<std::string> caixas;  // "texto|titulo"
    std::vector<std::string> erros;
    std::vector<Instantaneo> passagens;  // gauges at each pass through events
    std::function<void()> aoProcessar;

    conv::DadosConexao Origem() const override { return origem; }
    conv::DadosConexao Destino() const override { return destino; }
    std::vector<std::string> ListaTabelas() const override { return lista; }
    conv::Gauge& ProgressoGeral() override { return g1; }
    conv::Gauge& ProgressoTabela() override { return g2; }
    void LegendaTabela(const std::string& texto) override { legendas.push_back(texto); }
    void ProcessaMensagens() override {
        passagens.push_back({g1.Progress(), g1.MaxValue(), g2.Progress(), g2.MaxValue()});
        if (aoProcessar) aoProcessar();
    }
    void MessageBox(const std::string& texto, const std::string& titulo) override {
        caixas.push_back(texto + "|" + titulo);
    }
    void MostraErro(const std::string& mensagem) override { erros.push_back(mensagem); }
};

}  // namespace tabrino::teste
