// The pairing of columns and the choice of rule, without a run: a table of
// source and target column lists and the pairs the record walk meets.

#include <gtest/gtest.h>

#include "common/fakesession.h"
#include "conversion/regras.h"
#include "dataaccess/connection.h"
#include "dataaccess/query.h"

namespace tabrino::conv {
namespace {

using da::FieldType;

struct CasoPares {
    std::string nome;
    std::vector<std::string> origem;
    std::vector<std::string> destino;
    // Each pair as "source field index > target field index".
    std::vector<std::string> pares;
};

class Emparelha : public ::testing::TestWithParam<CasoPares> {};

// Both sides reach their fields by name, so a pair always joins the first
// field of that name on each side, once for every matching pair of names.
TEST_P(Emparelha, PairsEveryMatchingNameInTheWalksOrder) {
    const CasoPares& c = GetParam();
    da::fake::FakeState origem, destino;
    std::vector<da::ColumnInfo> co, cd;
    for (const auto& n : c.origem) co.push_back(da::fake::column(n, FieldType::ftString, 10));
    for (const auto& n : c.destino) cd.push_back(da::fake::column(n, FieldType::ftString, 10));
    origem.addTable("T", co);
    destino.addTable("T", cd);
    da::Connection bo("BDOrigem"), bd("BDDestino");
    bo.OpenWith(std::make_unique<da::fake::FakeSession>(origem));
    bd.OpenWith(std::make_unique<da::fake::FakeSession>(destino));
    da::Query qo(bo, "QueryOrigem"), qd(bd, "QueryDestino");
    qo.SQL().Add("SELECT * FROM T");
    qd.SQL().Add("SELECT * FROM T");
    qo.Open();
    qd.Open();

    std::vector<std::string> pares;
    for (const Par& p : emparelha(qo, qd))
        pares.push_back(std::to_string(p.origem->Index()) + ">" + std::to_string(p.destino->Index()));
    EXPECT_EQ(pares, c.pares);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, Emparelha,
    ::testing::Values(CasoPares{"MesmosNomes", {"A", "B"}, {"B", "A"}, {"0>1", "1>0"}},
                      CasoPares{"SoCaixaAscii", {"nome", "Ação"}, {"NOME", "AçãO", "AÇÃO"}, {"0>0", "1>1"}},
                      CasoPares{"OrigemSemPar", {"X", "A"}, {"A"}, {"1>0"}},
                      CasoPares{"NenhumEmComum", {"X"}, {"Y"}, {}},
                      // "d" and "D" both match "D" and "d": four pairs, each
                      // joining the first field of the name on both sides.
                      CasoPares{"Duplicados", {"d", "D"}, {"D", "d"}, {"0>0", "0>0", "0>0", "0>0"}},
                      CasoPares{"DestinoRepetido", {"A"}, {"A", "a"}, {"0>0", "0>0"}}),
    [](const auto& info) { return info.param.nome; });

// The rule comes from the source field that made the pair, even when the
// value is read from the first field of that name.
TEST(Transfere, TheRuleIsTheSourceFieldsOwnEvenWhenAnotherFieldOfTheNameIsRead) {
    da::fake::FakeState origem, destino;
    origem.addTable("T",
                    {da::fake::column("v", FieldType::ftFixedChar, 10), da::fake::column("V", FieldType::ftString, 10)},
                    {{da::Value{std::string("  x ")}, da::Value{std::string("  y ")}}});
    destino.addTable("T", {da::fake::column("V", FieldType::ftString, 10)});
    da::Connection bo("BDOrigem"), bd("BDDestino");
    bo.OpenWith(std::make_unique<da::fake::FakeSession>(origem));
    bd.OpenWith(std::make_unique<da::fake::FakeSession>(destino));
    da::Query qo(bo, "QueryOrigem"), qd(bd, "QueryDestino");
    qo.SQL().Add("SELECT * FROM T");
    qd.SQL().Add("SELECT * FROM T");
    qo.Open();
    qd.Open();
    const auto pares = emparelha(qo, qd);
    ASSERT_EQ(pares.size(), 2u);
    EXPECT_EQ(pares[0].regra, FieldType::ftFixedChar);  // raw: blanks kept
    EXPECT_EQ(pares[1].regra, FieldType::ftString);     // trimmed
    qd.Append();
    transfere(pares[0]);
    EXPECT_EQ(qd.Fields(0).AsString(), "  x ");
    transfere(pares[1]);
    EXPECT_EQ(qd.Fields(0).AsString(), "x");
}

}  // namespace
}  // namespace tabrino::conv
