// The choice of tables: --tables, --tables-from, --tables-from-report and
// --exclude pick a part of the fixed list, walked in the list's order; a
// name outside the list is refused with the closest listed names.

#include <gtest/gtest.h>

#include <filesystem>

#include "conversao.h"
#include "conversion/tabelas.h"
#include "selecao.h"

namespace tabrino::teste {
namespace {

// Only the chosen tables are touched, in the list's order, however they were
// given: a file with comments, blank lines, CR LF ends, lower case and a
// name twice, less --exclude.
TEST_F(ConversaoReal, SoAsTabelasEscolhidasNaOrdemDaLista) {
    destino_->exec("INSERT INTO CIDADES VALUES (9, 'não escolhida', NULL)");
    writeFile(pasta_.path() / "tabelas.txt",
              "# tabelas a refazer\r\n"
              "vendregi   # a última da lista\r\n"
              "\r\n"
              "   \r\n"
              "  Contatos\r\n"
              "VENDEDOR\n"
              "contatos");
    const Outcome r = run(Com({"--tables-from", "tabelas.txt", "--exclude=vendedor"}));
    ASSERT_EQ(r.status, 5) << r.err << r.out;
    const auto saida = lines(r.out);
    ASSERT_GE(saida.size(), 2u) << r.out;
    EXPECT_EQ(saida[0].rfind("Tabela 1 de 2: CONTATOS - origem 5, gravados 4, recusados 1, ", 0), 0u) << r.out;
    EXPECT_EQ(saida[1].rfind("Tabela 2 de 2: VENDREGI - origem 2, gravados 2, recusados 0, ", 0), 0u) << r.out;
    const auto log = lines(Log(), "\r\n");
    ASSERT_EQ(log.size(), 10u) << Log();
    EXPECT_EQ(log[2].rfind("Tabela: CONTATOS - Reg. 3 [", 0), 0u) << log[2];
    EXPECT_EQ(log[4], "Tabela: CONTATOS - Total Registros: 5 - Importados: 5");
    EXPECT_EQ(log[6], "Tabela: VENDREGI - Total Registros: 2 - Importados: 2");
    // The tables not chosen keep their rows.
    EXPECT_EQ(Coluna("SELECT nome FROM CIDADES"), std::vector<std::string>{"não escolhida"});
    EXPECT_EQ(Coluna("SELECT COUNT(*) FROM USUARIOS"), std::vector<std::string>{"1"});
}

// Names given wrong anywhere: status 64 before anything is opened, every
// wrong name with where it came from and the closest listed names.
TEST_F(ConversaoReal, NomesForaDaListaSaoRecusadosComSugestoes) {
    writeFile(pasta_.path() / "tabelas.txt", "CONTATOS\n# comentário\nclientess\n");
    const Outcome r = run(Com({"--tables", "CONTATOS,PRODUTO", "--tables-from", "tabelas.txt", "--exclude",
                               "vendedores", "--report", "relatorio.json"}));
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("tabelas fora da lista: PRODUTO (--tables); as mais parecidas: PRODUTOR, PRODUTOS\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("\n  clientess (tabelas.txt, linha 3); a mais parecida: CLIENTES\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("\n  vendedores (--exclude); a mais parecida: VENDEDOR\n"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(pasta_.path() / "Tabrino.ERR"));
    EXPECT_FALSE(std::filesystem::exists(pasta_.path() / "relatorio.json"));
}

// The choice itself, without a run: the edge cases of the list.
struct CasoEscolha {
    const char* nome;
    cli::Opcoes opcoes;
    std::vector<std::string> tabelas;
    std::vector<std::string> semCopia;
};

std::ostream& operator<<(std::ostream& os, const CasoEscolha& c) { return os << c.nome; }

cli::Opcoes Tabelas(std::vector<std::string> t, std::vector<std::string> fora = {}) {
    cli::Opcoes o;
    o.tabelas = std::move(t);
    o.excluidas = std::move(fora);
    return o;
}

class CasosDeEscolha : public ::testing::TestWithParam<CasoEscolha> {};

TEST_P(CasosDeEscolha, DaAsEntradasDaListaNaOrdem) {
    const CasoEscolha& c = GetParam();
    const cli::Escolha e = cli::EscolheTabelas(c.opcoes, conv::ListaTabelas());
    if (c.tabelas.empty()) {
        EXPECT_EQ(e.tabelas, conv::ListaTabelas());
    } else {
        EXPECT_EQ(e.tabelas, c.tabelas);
    }
    EXPECT_EQ(e.semCopia, c.semCopia);
}

INSTANTIATE_TEST_SUITE_P(
    Tabela, CasosDeEscolha,
    ::testing::Values(
        CasoEscolha{"NenhumaOpcaoALista", {}, {}, {}},
        CasoEscolha{"OrdemDaLista", Tabelas({"VENDREGI,AGENDA", "bancos"}), {"AGENDA", "BANCOS", "VENDREGI"}, {}},
        CasoEscolha{"RepetidaUmaVez", Tabelas({"OS,os, OS "}), {"OS"}, {}},
        CasoEscolha{"CupofiscDuasVezes", Tabelas({"cupofisc"}), {"CUPOFISC", "CUPOFISC"}, {}},
        CasoEscolha{"ExcluiDasEscolhidas", Tabelas({"AGENDA,BANCOS"}, {"agenda"}), {"BANCOS"}, {}},
        CasoEscolha{"ExcluidaPeloProgramaFicaDeFora", Tabelas({"LOG,BANCOS"}), {"BANCOS", "LOG"}, {"LOG"}}),
    [](const ::testing::TestParamInfo<CasoEscolha>& i) { return std::string(i.param.nome); });

TEST(EscolhaDeTabelas, SoExcluirTiraDaListaInteira) {
    cli::Opcoes o;
    o.excluidas = {"AGENDA,cupofisc", "VENDREGI"};
    const auto e = cli::EscolheTabelas(o, conv::ListaTabelas());
    EXPECT_EQ(e.tabelas.size(), conv::ListaTabelas().size() - 4);
    EXPECT_EQ(e.tabelas.front(), "AGENDACONF");
    EXPECT_EQ(e.tabelas.back(), "VENDOBSE");
    EXPECT_TRUE(e.semCopia.empty());
}

TEST(EscolhaDeTabelas, SugereOsNomesMaisParecidos) {
    struct Caso {
        const char* nome;
        std::vector<std::string> parecidas;
    };
    for (const Caso& c : std::vector<Caso>{
             {"CLIENTE", {"CLIENTES"}},
             {"PRODUTO", {"PRODUTOR", "PRODUTOS"}},
             {"NOTAFISCAL", {"NOTAFISC"}},
             {"CUPOFISCAL", {"CUPOFISC"}},
             {"VENDEDORES", {"VENDEDOR"}},
             {"ANIMPROCX", {"ANIMPROC", "ANIMPROCA", "ANIMPROCB"}},  // at most three, in list order
         }) {
        EXPECT_EQ(cli::MaisParecidas(c.nome, conv::ListaTabelas()), c.parecidas) << c.nome;
    }
    EXPECT_EQ(cli::DistanciaDeEdicao("", "ABC"), 3u);
    EXPECT_EQ(cli::DistanciaDeEdicao("KITTEN", "SITTING"), 3u);
    EXPECT_EQ(cli::DistanciaDeEdicao("OS", "OS"), 0u);
}

}  // namespace
}  // namespace tabrino::teste
