// The table copy on in-memory databases: the value rules, the record-failure
// sequences, the total line and what ends a table.

#include <gtest/gtest.h>

#include "conversorfalso.h"

namespace tabrino::conv {
namespace {

using da::FieldType;
using da::Value;
using teste::coluna;
using teste::mostra;

// What the log shows when a write or a post reaches a record that an earlier field failure has
// already ended.
const std::string NaoPendente = "QueryDestino: Dataset not in edit or insert mode";

// `nome` becomes part of the test's name through the generator at the end of the list, so it must
// be unique and made of letters, digits or underscores. `tamanhoDestino` is 0 where the type has
// no length.
struct CasoRegra {
    std::string nome;
    FieldType tipoOrigem;
    Value origem;
    FieldType tipoDestino;
    int tamanhoDestino;
    Value esperado;
};

// Uses WithParamInterface because ComConversorFalso already brings the test base class;
// TestWithParam would bring a second one.
class RegrasDeValor : public teste::ComConversorFalso, public ::testing::WithParamInterface<CasoRegra> {};

TEST_P(RegrasDeValor, WriteWhatTheSourceFieldsTypeChooses) {
    const auto& c = GetParam();
    // The column is "C" on one side and "c" on the other, so each case also depends on names
    // pairing without regard to case.
    origem.addTable("T", {coluna("C", c.tipoOrigem, 50)}, {{c.origem}});
    // The old row must disappear: if the copy didn't empty the target first, two rows would be
    // found below.
    destino.addTable("T", {coluna("c", c.tipoDestino, c.tamanhoDestino)}, {{Value{std::string("antiga")}}});
    preparaCopia();
    conv->CopiaTabela("T");
    // A single total line also proves that neither the field nor the post failed, since either
    // would add a line.
    EXPECT_EQ(linhasDoLog(), (std::vector<std::string>{"Tabela: T - Total Registros: 1 - Importados: 1"}));
    const auto& linhas = destino.tables["T"].rows;
    ASSERT_EQ(linhas.size(), 1u);
    // Compared through mostra, which puts the kind of value in front: empty text "s:" differs from
    // "<null>", and "i:7" from "n:7". Trailing zeros of decimals are dropped, so "-0.1250" equals
    // "-0.125".
    EXPECT_EQ(mostra(linhas[0][0]), mostra(c.esperado));
}

// Dates count in days, so a minute is 1/1440, about 0.00069. It is the nearest case above day
// zero, which isn't written.
const double UmMinuto = 1.0 / 1440;

// The source type picks the rule. ftString is trimmed, but ftFixedChar and ftWideString keep their
// blanks. A null ftInteger becomes empty text in a text column, a null ftSmallint stays null, a
// null ftFloat writes 0 and a null ftBoolean writes "N". Dates at or before day zero leave the
// target null. Halves round to the even neighbour: 2.5 gives 2 and 3.5 gives 4. The ftLargeint
// value is 2^53 + 1, which a double can't hold, so a detour through floating point would change it
// and fail the case.
INSTANTIATE_TEST_SUITE_P(
    Casos, RegrasDeValor,
    ::testing::Values(
        CasoRegra{"TextoAparado", FieldType::ftString, std::string("  abc \t"), FieldType::ftString, 50,
                  std::string("abc")},
        CasoRegra{"TextoNuloFicaVazio", FieldType::ftString, da::Null{}, FieldType::ftString, 50, std::string()},
        CasoRegra{"TextoBrancoEmNumeroENulo", FieldType::ftString, std::string("   "), FieldType::ftInteger, 0,
                  da::Null{}},
        CasoRegra{"TextoCortadoNoTamanho", FieldType::ftString, std::string(60, 'x'), FieldType::ftString, 10,
                  std::string(10, 'x')},
        CasoRegra{"TextoAcentuado", FieldType::ftString, std::string(" Ação € ü "), FieldType::ftString, 50,
                  std::string("Ação € ü")},
        CasoRegra{"InteiroComoTexto", FieldType::ftInteger, std::int64_t{42}, FieldType::ftString, 50,
                  std::string("42")},
        CasoRegra{"InteiroNegativoEmDecimal", FieldType::ftInteger, std::int64_t{-7}, FieldType::ftBCD, 0,
                  da::Decimal{"-7"}},
        CasoRegra{"InteiroNuloEmTextoFicaVazio", FieldType::ftInteger, da::Null{}, FieldType::ftString, 50,
                  std::string()},
        CasoRegra{"DecimalComoTexto", FieldType::ftBCD, da::Decimal{"1234.5000"}, FieldType::ftString, 50,
                  std::string("1234.5")},
        CasoRegra{"DecimalEmDecimal", FieldType::ftBCD, da::Decimal{"-0.1250"}, FieldType::ftBCD, 0,
                  da::Decimal{"-0.125"}},
        CasoRegra{"DecimalInteiroEmInteiro", FieldType::ftBCD, da::Decimal{"7.0000"}, FieldType::ftInteger, 0,
                  std::int64_t{7}},
        CasoRegra{"DataZeroNaoEscrita", FieldType::ftDate, da::DateTime{0}, FieldType::ftDate, 0, da::Null{}},
        CasoRegra{"DataNulaNaoEscrita", FieldType::ftDate, da::Null{}, FieldType::ftDate, 0, da::Null{}},
        CasoRegra{"DataAntesDe1899NaoEscrita", FieldType::ftDateTime, da::DateTime{-0.5}, FieldType::ftDateTime, 0,
                  da::Null{}},
        CasoRegra{"UmMinutoDepoisEscrito", FieldType::ftDateTime, da::DateTime{UmMinuto}, FieldType::ftDateTime, 0,
                  da::DateTime{UmMinuto}},
        CasoRegra{"DataEmDataHora", FieldType::ftDate, da::DateTime{45000}, FieldType::ftDateTime, 0,
                  da::DateTime{45000}},
        CasoRegra{"RealEmReal", FieldType::ftFloat, 2.5, FieldType::ftFloat, 0, 2.5},
        CasoRegra{"RealNuloEscreveZero", FieldType::ftFloat, da::Null{}, FieldType::ftFloat, 0, 0.0},
        CasoRegra{"RealMeioParaOPar", FieldType::ftFloat, 2.5, FieldType::ftInteger, 0, std::int64_t{2}},
        CasoRegra{"RealMeioParaOParAcima", FieldType::ftFloat, 3.5, FieldType::ftInteger, 0, std::int64_t{4}},
        CasoRegra{"LogicoVerdadeiroS", FieldType::ftBoolean, true, FieldType::ftString, 1, std::string("S")},
        CasoRegra{"LogicoFalsoN", FieldType::ftBoolean, false, FieldType::ftFixedChar, 1, std::string("N")},
        CasoRegra{"LogicoNuloN", FieldType::ftBoolean, da::Null{}, FieldType::ftString, 1, std::string("N")},
        CasoRegra{"FixoSemAparar", FieldType::ftFixedChar, std::string("ab  "), FieldType::ftString, 50,
                  std::string("ab  ")},
        CasoRegra{"NacionalSemAparar", FieldType::ftWideString, std::string("  ção "), FieldType::ftWideString, 50,
                  std::string("  ção ")},
        CasoRegra{"PequenoNuloFicaNulo", FieldType::ftSmallint, da::Null{}, FieldType::ftInteger, 0, da::Null{}},
        CasoRegra{"PequenoBruto", FieldType::ftSmallint, std::int64_t{5}, FieldType::ftSmallint, 0, std::int64_t{5}},
        CasoRegra{"GrandeBruto", FieldType::ftLargeint, std::int64_t{9007199254740993}, FieldType::ftLargeint, 0,
                  std::int64_t{9007199254740993}},
        CasoRegra{"HoraBruta", FieldType::ftTime, da::DateTime{0.5}, FieldType::ftTime, 0, da::DateTime{0.5}},
        CasoRegra{"MemoNuloFicaVazio", FieldType::ftMemo, da::Null{}, FieldType::ftMemo, 0, std::string()}),
    [](const auto& info) { return info.param.nome; });

struct CasoRecusa {
    std::string nome;
    FieldType tipoOrigem;
    Value origem;
    FieldType tipoDestino;
    std::string mensagem;  // exact when the text is fixed; empty: any non-empty message
};

class CamposRecusados : public teste::ComConversorFalso, public ::testing::WithParamInterface<CasoRecusa> {};

// One bad field gives three lines: the field's own error, the post that finds no pending record,
// and the total. The total still says "Importados: 1" although the target stays empty, so that
// number can't be read as rows stored.
TEST_P(CamposRecusados, CostTheRecordOneLineForTheFieldAndOneForThePost) {
    const auto& c = GetParam();
    origem.addTable("T", {coluna("C", c.tipoOrigem, 50)}, {{c.origem}});
    destino.addTable("T", {coluna("c", c.tipoDestino)});
    preparaCopia();
    conv->CopiaTabela("T");
    const auto linhas = linhasDoLog();
    ASSERT_EQ(linhas.size(), 3u);
    if (c.mensagem.empty()) {
        // The message isn't fixed for these cases, so only its frame is checked: the right start,
        // at least one character between the brackets, and the closing bracket.
        EXPECT_EQ(linhas[0].rfind("Tabela: T - Reg. 1 [", 0), 0u) << linhas[0];
        EXPECT_GT(linhas[0].size(), std::string("Tabela: T - Reg. 1 []").size()) << linhas[0];
        EXPECT_EQ(linhas[0].back(), ']');
    } else {
        EXPECT_EQ(linhas[0], "Tabela: T - Reg. 1 [" + c.mensagem + "]");
    }
    EXPECT_EQ(linhas[1], "Tabela: T - Reg. 1 [" + NaoPendente + "]");
    EXPECT_EQ(linhas[2], "Tabela: T - Total Registros: 1 - Importados: 1");
    EXPECT_TRUE(destino.tables["T"].rows.empty());
}

// The text " abc " is quoted as 'abc' in the message, because trimming comes before the
// conversion. The true value fails since a boolean source is written as the text "S", even into a
// boolean column. 1e20 is beyond the range of even a 64-bit integer, about 9.2e18.
INSTANTIATE_TEST_SUITE_P(
    Casos, CamposRecusados,
    ::testing::Values(CasoRecusa{"TextoQueNaoEInteiro", FieldType::ftString, std::string(" abc "), FieldType::ftInteger,
                                 "'abc' is not a valid integer value for field 'c'"},
                      CasoRecusa{"SNumLogico", FieldType::ftBoolean, true, FieldType::ftBoolean, ""},
                      CasoRecusa{"DataEmInteiro", FieldType::ftDate, da::DateTime{45000}, FieldType::ftInteger, ""},
                      CasoRecusa{"RealForaDaFaixa", FieldType::ftFloat, 1e20, FieldType::ftInteger, ""}),
    [](const auto& info) { return info.param.nome; });

class CopiaTabela : public teste::ComConversorFalso {};

TEST_F(CopiaTabela, AFailedFieldCostsTheRecordWithALineForEveryLaterWriteAndThePost) {
    // Three matched text fields of which the first fails; a null date between
    // them writes nothing and so does not fail.
    origem.addTable("T",
                    {coluna("A", FieldType::ftString, 10), coluna("D", FieldType::ftDate),
                     coluna("B", FieldType::ftString, 10), coluna("C", FieldType::ftString, 10)},
                    {{std::string("abc"), da::Null{}, std::string("b1"), std::string("c1")},
                     {std::string("5"), da::Null{}, std::string("b2"), std::string("c2")}});
    destino.addTable("T", {coluna("A", FieldType::ftInteger), coluna("D", FieldType::ftDate),
                           coluna("B", FieldType::ftString, 10), coluna("C", FieldType::ftString, 10)});
    preparaCopia();
    conv->CopiaTabela("T");
    // Record 1 gives four lines: the conversion error for A, then the same message for B, for C
    // and for the post. D adds none because a null date is never written. Record 2 converts "5"
    // and adds no line, so one row is stored while the total says 2.
    EXPECT_EQ(linhasDoLog(), (std::vector<std::string>{
                                 "Tabela: T - Reg. 1 ['abc' is not a valid integer value for field 'A']",
                                 "Tabela: T - Reg. 1 [" + NaoPendente + "]",
                                 "Tabela: T - Reg. 1 [" + NaoPendente + "]",
                                 "Tabela: T - Reg. 1 [" + NaoPendente + "]",
                                 "Tabela: T - Total Registros: 2 - Importados: 2",
                             }));
    const auto linhas = destino.rowsByName("T");
    ASSERT_EQ(linhas.size(), 1u);
    EXPECT_EQ(mostra(linhas[0].at("A")), "i:5");
    EXPECT_EQ(mostra(linhas[0].at("D")), "<null>");
    EXPECT_EQ(mostra(linhas[0].at("C")), "s:c2");
}

// All fields are accepted here and only the post fails, so there is one line, not the series that
// follows a failed field. Record numbers count source rows from 1, which makes "RUIM" number 2.
TEST_F(CopiaTabela, ARecordRefusedAtPostGivesOneLineAndTheWalkGoesOn) {
    origem.addTable("T", {coluna("ID", FieldType::ftString, 10)},
                    {{std::string("a")}, {std::string("RUIM")}, {std::string("c")}});
    destino.addTable("T", {coluna("ID", FieldType::ftString, 10)});
    destino.refuseWhere("ID", Value{std::string("RUIM")}, "Duplicate entry 'RUIM' for key 'PRIMARY'");
    preparaCopia();
    conv->CopiaTabela("T");
    EXPECT_EQ(linhasDoLog(), (std::vector<std::string>{
                                 "Tabela: T - Reg. 2 [Duplicate entry 'RUIM' for key 'PRIMARY']",
                                 "Tabela: T - Total Registros: 3 - Importados: 3",
                             }));
    ASSERT_EQ(destino.rowsByName("T").size(), 2u);
    // Index 1 is "c", the third source row: the refused one leaves no gap in the target.
    EXPECT_EQ(mostra(destino.rowsByName("T")[1].at("ID")), "s:c");
    // The bar advances for the refused record too. Its maximum is the row count plus one, 3 + 1 =
    // 4 here.
    EXPECT_EQ(janela.g2.Progress(), 3);
    EXPECT_EQ(janela.g2.MaxValue(), 4);
}

TEST_F(CopiaTabela, AnEmptySourceEmptiesTheTargetAndCountsNothing) {
    origem.addTable("T", {coluna("ID", FieldType::ftInteger)});
    // The target starts with two rows, so that an empty result shows the delete ran even with
    // nothing to copy.
    destino.addTable("T", {coluna("ID", FieldType::ftInteger)}, {{std::int64_t{1}}, {std::int64_t{2}}});
    preparaCopia();
    conv->CopiaTabela("T");
    EXPECT_EQ(linhasDoLog(), (std::vector<std::string>{"Tabela: T - Total Registros: 0 - Importados: 0"}));
    EXPECT_TRUE(destino.tables["T"].rows.empty());
    // The same row count plus one, 0 + 1, so the maximum isn't zero for an empty table.
    EXPECT_EQ(janela.g2.MaxValue(), 1);
    EXPECT_EQ(janela.g2.Progress(), 0);
}

// No field is written, yet each source row still adds and posts a record, so the target gets two
// rows of nulls.
TEST_F(CopiaTabela, WithoutCommonColumnsEveryRecordIsStillPosted) {
    origem.addTable("T", {coluna("X", FieldType::ftString, 5)}, {{std::string("1")}, {std::string("2")}});
    destino.addTable("T", {coluna("Y", FieldType::ftString, 5)});
    preparaCopia();
    conv->CopiaTabela("T");
    EXPECT_EQ(linhasDoLog(), (std::vector<std::string>{"Tabela: T - Total Registros: 2 - Importados: 2"}));
    ASSERT_EQ(destino.tables["T"].rows.size(), 2u);
    EXPECT_EQ(mostra(destino.tables["T"].rows[0][0]), "<null>");
}

TEST_F(CopiaTabela, DuplicateNamesPairEveryTimeAndBothSidesUseTheFirstFieldOfTheName) {
    // Source "d" (text) and "D" (fixed text); target "D" and "d". Every pair
    // writes the target's first field from the source's first field, by the
    // rule of the source field that made the pair: trimmed, then raw.
    origem.addTable("T", {coluna("d", FieldType::ftString, 10), coluna("D", FieldType::ftFixedChar, 10)},
                    {{std::string("  x "), std::string("  y ")}});
    destino.addTable("T", {coluna("D", FieldType::ftString, 10), coluna("d", FieldType::ftString, 10)});
    preparaCopia();
    conv->CopiaTabela("T");
    EXPECT_EQ(linhasDoLog(), (std::vector<std::string>{"Tabela: T - Total Registros: 1 - Importados: 1"}));
    const auto linhas = destino.rowsByName("T");
    ASSERT_EQ(linhas.size(), 1u);
    // The source value comes from "d", so "  y " never arrives. The blanks survive because the
    // pair made by the fixed-text column writes last and doesn't trim; the earlier trimmed "x" is
    // overwritten.
    EXPECT_EQ(mostra(linhas[0].at("D")), "s:  x ");
    EXPECT_EQ(mostra(linhas[0].at("d")), "<null>");
}

// Only the letters a to z fold. "ação" pairs with "AçãO", where just the first and last letters
// differ in case, but not with "AÇÃO", whose accented capitals are other bytes.
TEST_F(CopiaTabela, NamesPairByAsciiCaseOnly) {
    origem.addTable("T", {coluna("nome", FieldType::ftString, 10), coluna("ação", FieldType::ftString, 10)},
                    {{std::string("n"), std::string("a")}});
    destino.addTable("T", {coluna("NOME", FieldType::ftString, 10), coluna("AçãO", FieldType::ftString, 10),
                           coluna("AÇÃO", FieldType::ftString, 10)});
    preparaCopia();
    conv->CopiaTabela("T");
    const auto linhas = destino.rowsByName("T");
    ASSERT_EQ(linhas.size(), 1u);
    EXPECT_EQ(mostra(linhas[0].at("NOME")), "s:n");
    EXPECT_EQ(mostra(linhas[0].at("AçãO")), "s:a");
    EXPECT_EQ(mostra(linhas[0].at("AÇÃO")), "<null>");
}

// Three rows, the second not a date. The first is posted, the second raises ConvertError, which
// leaves CopiaTabela instead of being logged as a refused record, and the third is never reached.
// Hence one stored row, a progress of 2 and no total line.
TEST_F(CopiaTabela, AFailureThatIsNotADatabaseErrorEndsTheTableKeepingWhatWasPosted) {
    origem.addTable("T", {coluna("QUANDO", FieldType::ftString, 20)},
                    {{std::string("")}, {std::string("não é data")}, {std::string("")}});
    destino.addTable("T", {coluna("QUANDO", FieldType::ftDateTime)});
    preparaCopia();
    EXPECT_THROW(conv->CopiaTabela("T"), da::ConvertError);
    EXPECT_TRUE(linhasDoLog().empty());
    EXPECT_EQ(destino.tables["T"].rows.size(), 1u);
    EXPECT_EQ(janela.g2.Progress(), 2);
}

// Guards the order of the steps: the source is read before the target is emptied. If the DELETE
// came first, a table missing from the source would cost the target its rows.
TEST_F(CopiaTabela, ATableTheSourceLacksLeavesTheTargetUntouched) {
    destino.addTable("T", {coluna("ID", FieldType::ftInteger)}, {{std::int64_t{1}}});
    preparaCopia();
    EXPECT_THROW(conv->CopiaTabela("T"), da::DatabaseError);
    EXPECT_TRUE(linhasDoLog().empty());
    EXPECT_EQ(destino.tables["T"].rows.size(), 1u);
    EXPECT_TRUE(comandosQueComecam(destino, "DELETE").empty());
}

TEST_F(CopiaTabela, ATableTheTargetLacksEndsWithoutALine) {
    origem.addTable("T", {coluna("ID", FieldType::ftInteger)}, {{std::int64_t{1}}});
    preparaCopia();
    EXPECT_THROW(conv->CopiaTabela("T"), da::DatabaseError);
    EXPECT_TRUE(linhasDoLog().empty());
    // The source opened, so the DELETE was sent and is the statement that failed. The fake records
    // a statement even when it fails.
    EXPECT_EQ(comandosQueComecam(destino, "DELETE"), (std::vector<std::string>{"DELETE FROM T\r\n"}));
}

// The texts are compared with their final CR LF. The source must get exactly one statement; the
// target must begin with these two, in this order, and may get more after them.
TEST_F(CopiaTabela, SendsTheStatementsOfTheTableCopy) {
    origem.addTable("T", {coluna("ID", FieldType::ftInteger)}, {{std::int64_t{1}}});
    destino.addTable("T", {coluna("ID", FieldType::ftInteger)});
    preparaCopia();
    conv->CopiaTabela("T");
    EXPECT_EQ(origem.rawStatements, (std::vector<std::string>{"SELECT * FROM T\r\n"}));
    ASSERT_GE(destino.rawStatements.size(), 2u);
    EXPECT_EQ(destino.rawStatements[0], "DELETE FROM T\r\n");
    EXPECT_EQ(destino.rawStatements[1], "SELECT * FROM T\r\n");
}

// Turns each callback into one line of text, so a single comparison checks which calls came, in
// what order and with what numbers.
struct Espiao : Observador {
    std::vector<std::string> eventos;
    void InicioTabela(const std::string& nome, int ordem) override {
        eventos.push_back("inicio " + nome + " " + std::to_string(ordem));
    }
    void TabelaAberta(const std::string& nome, std::int64_t n) override {
        eventos.push_back("aberta " + nome + " " + std::to_string(n));
    }
    // The three numbers are running totals: visited, stored, refused.
    void Registro(const ResumoTabela& r) override {
        eventos.push_back("registro " + std::to_string(r.visitados) + " " + std::to_string(r.gravados) + " " +
                          std::to_string(r.recusados));
    }
    // The failure text is added only when the table didn't finish.
    void FimTabela(const ResumoTabela& r) override {
        eventos.push_back("fim " + r.nome + (r.concluida ? " ok" : " falha:" + r.falha) + " " +
                          std::to_string(r.registrosOrigem));
    }
};

TEST_F(CopiaTabela, TellsAnObserverWhatHappensToEachRecord) {
    origem.addTable("T", {coluna("ID", FieldType::ftString, 10)}, {{std::string("a")}, {std::string("RUIM")}});
    destino.addTable("T", {coluna("ID", FieldType::ftString, 10)});
    destino.refuseWhere("ID", Value{std::string("RUIM")}, "recusado");
    Espiao espiao;
    conv->SetObservador(&espiao);
    preparaCopia();
    conv->CopiaTabela("T");
    // A failing table is still closed with its end event before the exception goes on to the
    // caller.
    EXPECT_THROW(conv->CopiaTabela("FALTA"), da::DatabaseError);
    // "registro 2 1 1" means two visited, one stored, one refused. FALTA never opens, so it has no
    // "aberta" event and its source count is -1, which tells it from an empty table with 0. The
    // order number is 0 when CopiaTabela is called directly, as here.
    EXPECT_EQ(espiao.eventos,
              (std::vector<std::string>{"inicio T 0", "aberta T 2", "registro 1 1 0", "registro 2 1 1", "fim T ok 2",
                                        "inicio FALTA 0", "fim FALTA falha:Invalid object name 'FALTA'. -1"}));
}

}  // namespace
}  // namespace tabrino::conv
