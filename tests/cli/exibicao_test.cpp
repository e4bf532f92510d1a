// What tabrino-cli shows of a run: off a terminal one line per table copied
// or failed, the tables absent from a side summed up (--verbose lists
// them), the per-table summary with its cut values, and the closing table;
// on a terminal the redrawn progress line instead of the per-table lines.

#include <gtest/gtest.h>

#include <regex>

#include "conversao.h"
#include "conversion/conversor.h"

namespace tabrino::teste {
namespace {

class Exibicao : public ConversaoReal {};

bool Tem(const std::string& saida, const std::string& padrao) { return std::regex_search(saida, std::regex(padrao)); }

const std::string LinhaCidades =
    "\nTabela 3 de 7: CIDADES - origem 3, gravados 1, recusados 0, [0-9.,]+ s - interrompida: "
    "'amanhã' is not a valid date and time\n";
const std::string LinhaContatos =
    "\nTabela 4 de 7: CONTATOS - origem 5, gravados 4, recusados 1, cortados 2, [0-9.,]+ s\n";
const std::string LinhaVendregi = "\nTabela 7 de 7: VENDREGI - origem 2, gravados 2, recusados 0, [0-9.,]+ s\n";

// The summaries at the end, the same on a terminal or not.
void ConfereResumos(const std::string& saida) {
    EXPECT_TRUE(Tem(saida,
                    "\nCONTATOS +5 +4 +1 +[0-9.,]+ s\n"
                    "    valores cortados: nome 2 \\(o primeiro no registro 1\\)\n"))
        << saida;
    EXPECT_TRUE(Tem(saida, "\nCIDADES +3 +1 +0 +[0-9.,]+ s\n    interrompida: 'amanhã'")) << saida;
    EXPECT_TRUE(Tem(saida, "\nTotal \\(4 tabelas\\) +10 +7 +1 +[0-9.,]+ s\n")) << saida;
    EXPECT_TRUE(Tem(saida,
                    "\nResumo da conversão:\n"
                    "  Tabelas copiadas +3\n"
                    "  Terminadas antes do fim +1\n"
                    "  Não copiadas +0\n"
                    "  Ausentes +3\n"
                    "  Registros recusados +1\n"
                    "  Valores cortados +2\n"
                    "  Tempo +[0-9.,]+ s\n"))
        << saida;
}

TEST_F(Exibicao, ForaDoTerminalAsAusentesSaoSomadas) {
    const Outcome r = run(Com({"--tables", Escolhidas()}));
    ASSERT_EQ(r.status, 5) << r.err << r.out;
    EXPECT_EQ(r.err, std::string(conv::TextoFim) + "\n");
    const std::string saida = "\n" + r.out;
    // One plain line per table copied or failed, in the list's order...
    EXPECT_TRUE(Tem(saida, LinhaCidades.substr(1) + LinhaContatos.substr(1) +
                               "Tabela 6 de 7: VENDEDOR - origem 0, gravados 0, recusados 0, [0-9.,]+ s" +
                               LinhaVendregi))
        << saida;
    // ...none for the absent ones, summed up in one line.
    EXPECT_EQ(r.out.find("não copiada"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("AGENDA"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nNão copiadas (3): 2 ausentes da origem e 1 do destino (--verbose os lista)\n"),
              std::string::npos)
        << r.out;
    ConfereResumos(saida);
    EXPECT_EQ(r.out.find('\r'), std::string::npos);
}

TEST_F(Exibicao, VerboseListaAsAusentes) {
    const Outcome r = run(Com({"--tables", Escolhidas(), "--verbose"}));
    ASSERT_EQ(r.status, 5) << r.err << r.out;
    for (const char* linha : {"\nTabela 1 de 7: AGENDA - não copiada: ", "\nTabela 2 de 7: BANCOS - não copiada: ",
                              "\nTabela 5 de 7: USUARIOS - não copiada: "})
        EXPECT_NE(("\n" + r.out).find(linha), std::string::npos) << linha << r.out;
    EXPECT_TRUE(Tem(r.out, LinhaContatos)) << r.out;
    EXPECT_NE(r.out.find("\nNão copiadas (3): AGENDA, BANCOS, USUARIOS\n"), std::string::npos) << r.out;
    ConfereResumos(r.out);
}

// On a terminal: the progress line redrawn in place, a table that failed
// kept on its own line above it, no line for the others, and the same
// summaries.
TEST_F(Exibicao, NoTerminalUmaLinhaRedesenhada) {
    Command c = Com({"--tables", Escolhidas()});
    c.environment["TERM"] = "xterm";
    c.environment["XDG_CONFIG_HOME"] = (pasta_.path() / "c").string();
    const Outcome r = runOnTerminal(c, {{"Senha do banco origem (FIREBIRD, usuário SYSDBA): ", ""}});
    ASSERT_EQ(r.status, 5) << r.out;
    // The terminal turns each line end into CR LF.
    std::string saida;
    for (std::size_t i = 0; i < r.out.size(); ++i)
        if (!(r.out[i] == '\r' && i + 1 < r.out.size() && r.out[i + 1] == '\n')) saida += r.out[i];
    EXPECT_TRUE(Tem(saida, "\rTabela 4 de 7 CONTATOS: 5/5 registros")) << saida;
    EXPECT_TRUE(Tem(saida, "\rTabela 7 de 7 VENDREGI: 2/2 registros")) << saida;
    EXPECT_TRUE(Tem(saida, "\r\x1b\\[K" + LinhaCidades.substr(1))) << saida;
    EXPECT_FALSE(Tem(saida, LinhaContatos)) << saida;
    EXPECT_EQ(saida.find("não copiada"), std::string::npos) << saida;
    EXPECT_NE(saida.find("\nNão copiadas (3): 2 ausentes da origem e 1 do destino (--verbose os lista)\n"),
              std::string::npos)
        << saida;
    ConfereResumos(saida);
}

}  // namespace
}  // namespace tabrino::teste
