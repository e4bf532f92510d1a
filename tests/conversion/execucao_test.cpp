// Whole runs on in-memory databases: the order of the steps, the boxes, the
// gauges and caption, the log, the foreign-key step and the failures outside
// the table guards.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <filesystem>

#include "common/machine.h"
#include "conversion/tabelas.h"
#include "conversorfalso.h"

namespace tabrino::conv {
namespace {

using da::FieldType;
using da::Value;
using teste::coluna;
using teste::mostra;

// Tests compare these strings whole with the entries of janela.caixas, so the part after the bar
// has to match as well as the message before it.
const std::string Origem = "ERRO DE CONEXÃO COM O BANCO DE DADOS ORIGEM.|ATENÇÃO !!!";
const std::string Destino = "ERRO DE CONEXÃO COM O BANCO DE DADOS DESTINO.|ATENÇÃO !!!";
const std::string Fim = "FIM DA CONVERSÃO.|ATENÇÃO !!!";

// Adds only the database contents to the shared fixture. Each test calls populaBancos itself, so a
// test that leaves it out runs against databases without these tables.
class Execucao : public teste::ComConversorFalso {
protected:
    // A few listed tables on both sides, one only in the target, one only in
    // the source, and an excluded one everywhere.
    void populaBancos() {
        // The column names differ from the target's only in letter case (CODIGO and codigo, Nome
        // and NOME), so the copied rows show that columns are matched without regard to case. The
        // blanks around " Ana " are there to show trimming: the target must end up with "Ana".
        origem.addTable("CLIENTES", {coluna("CODIGO", FieldType::ftInteger), coluna("Nome", FieldType::ftString, 20)},
                        {{std::int64_t{1}, std::string(" Ana ")},
                         {std::int64_t{2}, std::string("RUIM")},
                         {std::int64_t{3}, std::string("Caio")}});
        // The old row 99 has to disappear. If the copy stopped emptying the target first, the row
        // count checked after the run would be 3 instead of 2.
        destino.addTable("CLIENTES", {coluna("codigo", FieldType::ftInteger), coluna("NOME", FieldType::ftString, 20)},
                         {{std::int64_t{99}, std::string("velho")}});
        // Refuses the second source row, which gives the log its "Reg. 2" line and leaves rows 1
        // and 3 in the target.
        destino.refuseWhere("NOME", Value{std::string("RUIM")}, "Duplicate entry");
        origem.addTable("CUPOFISC", {coluna("N", FieldType::ftInteger)}, {{std::int64_t{10}}, {std::int64_t{11}}});
        destino.addTable("CUPOFISC", {coluna("N", FieldType::ftInteger)});
        // The value 1 here and 7 in the target let a test tell an untouched LOG from a copied one,
        // since both sides hold one row either way.
        origem.addTable("LOG", {coluna("X", FieldType::ftInteger)}, {{std::int64_t{1}}});
        destino.addTable("LOG", {coluna("X", FieldType::ftInteger)}, {{std::int64_t{7}}});
        // Has no counterpart in the source. The surviving row 8 shows that a source table that
        // fails to open ends that table before its DELETE is sent.
        destino.addTable("PRODUTOS", {coluna("X", FieldType::ftInteger)}, {{std::int64_t{8}}});
        // Has no counterpart in the target. The DELETE is still sent for it, because the source
        // side opens first, and the table then ends without a log line.
        origem.addTable("VENDREGI", {coluna("X", FieldType::ftInteger)}, {{std::int64_t{1}}});
    }
};

TEST_F(Execucao, CopiesTheListedTablesAndWritesTheLog) {
    populaBancos();
    EXPECT_EQ(conv->Converte(), Resultado::Concluido);

    // The refused row is logged before its table's total. Importados is 3 although two rows are
    // stored, so that figure is not a count of stored rows. CUPOFISC has two totals because the
    // default list names it twice.
    EXPECT_EQ(conteudoLog(),
              "Hora inicial:09:05:03\r\n\r\n"
              "Tabela: CLIENTES - Reg. 2 [Duplicate entry]\r\n\r\n"
              "Tabela: CLIENTES - Total Registros: 3 - Importados: 3\r\n\r\n"
              "Tabela: CUPOFISC - Total Registros: 2 - Importados: 2\r\n\r\n"
              "Tabela: CUPOFISC - Total Registros: 2 - Importados: 2\r\n\r\n"
              "Hora final..:10:11:12\r\n\r\n");
    EXPECT_EQ(janela.caixas, (std::vector<std::string>{Fim}));
    EXPECT_TRUE(janela.erros.empty());
    EXPECT_EQ(aberturas, (std::vector<std::string>{"BDOrigem", "BDDestino"}));

    // Rows: CLIENTES refilled, CUPOFISC filled twice over, the excluded table
    // and a table the source lacks untouched.
    const auto clientes = destino.rowsByName("CLIENTES");
    // An ASSERT rather than an EXPECT, because the next lines index the rows and must not run on a
    // shorter result.
    ASSERT_EQ(clientes.size(), 2u);
    EXPECT_EQ(mostra(clientes[0].at("NOME")), "s:Ana");
    EXPECT_EQ(mostra(clientes[1].at("codigo")), "i:3");
    // Two fills leave 2 rows, not 4, because each pass over CUPOFISC starts with its own DELETE.
    EXPECT_EQ(destino.tables["CUPOFISC"].rows.size(), 2u);
    EXPECT_EQ(mostra(destino.tables["LOG"].rows.at(0).at(0)), "i:7");
    EXPECT_EQ(destino.tables["PRODUTOS"].rows.size(), 1u);
    EXPECT_EQ(comandosQueComecam(destino, "DELETE"),
              (std::vector<std::string>{"DELETE FROM CLIENTES\r\n", "DELETE FROM CUPOFISC\r\n",
                                        "DELETE FROM CUPOFISC\r\n", "DELETE FROM VENDREGI\r\n"}));
    // The \r ends the searched name, so a table whose name merely begins with LOG does not match.
    for (const auto& c : origem.rawStatements) EXPECT_EQ(c.find("FROM LOG\r"), std::string::npos) << c;

    // Caption and gauges: one caption and one pass per copied table, another
    // pass once a table's sides are open.
    ASSERT_EQ(janela.legendas.size(), 218u);
    // Captions exist only for copied tables, so an index here is the position among those, not in
    // the full list. CUPOFISC at 66 and 67 is the 67th and 68th table copied.
    EXPECT_EQ(janela.legendas.front(), "Conversão da Tabela: AGENDA");
    EXPECT_EQ(janela.legendas[66], "Conversão da Tabela: CUPOFISC");
    EXPECT_EQ(janela.legendas[67], "Conversão da Tabela: CUPOFISC");
    EXPECT_EQ(janela.legendas[68], "Conversão da Tabela: CUSTOS");
    EXPECT_EQ(janela.legendas.back(), "Conversão da Tabela: VENDREGI");
    // The three extra passes come from the tables whose two sides both open: CLIENTES once and
    // CUPOFISC twice.
    ASSERT_EQ(janela.passagens.size(), 218u + 3u);
    EXPECT_EQ(janela.passagens[0], (teste::Instantaneo{1, 223, 0, 100}));
    // CLIENTES is the 48th table copied: its two passes.
    EXPECT_EQ(janela.passagens[47], (teste::Instantaneo{48, 223, 0, 100}));
    // The second gauge's maximum is one more than the row count: 3 source rows give 4. It keeps
    // that value until another table's sides are open, which is why the 49th table's first pass
    // still shows 4.
    EXPECT_EQ(janela.passagens[48], (teste::Instantaneo{48, 223, 0, 4}));
    EXPECT_EQ(janela.passagens[49], (teste::Instantaneo{49, 223, 0, 4}));
    // The 3 was left by CUPOFISC, 2 rows plus one. The last table never got far enough to set a
    // maximum of its own.
    EXPECT_EQ(janela.passagens.back(), (teste::Instantaneo{218, 223, 0, 3}));
    // The gauge counts copied tables and reaches 218 by itself. The final 223 comes from filling
    // it up after the last table.
    EXPECT_EQ(janela.g1.Progress(), 223);
    EXPECT_EQ(janela.g1.PercentDone(), 100);
    // The last table failed before its walk: Gauge2 back at 0.
    EXPECT_EQ(janela.g2.Progress(), 0);
}

TEST_F(Execucao, TheRunGaugeClimbsTo218AndIsFilledOnlyAfterTheLastTable) {
    std::vector<int> percentuais;
    // Records the percentage at each change of the gauge, so the jump at the end can be seen: 218
    // of 223 is 97.7 and is cut to 97, then the fill brings 100.
    janela.g1.onChange = [&] { percentuais.push_back(janela.g1.PercentDone()); };
    EXPECT_EQ(conv->Converte(), Resultado::Concluido);
    ASSERT_GE(percentuais.size(), 2u);
    EXPECT_EQ(percentuais[percentuais.size() - 2], 97);
    EXPECT_EQ(percentuais.back(), 100);
    EXPECT_EQ(janela.passagens.back().g1Progresso, 218);
    // Nothing exists anywhere: no table line.
    EXPECT_EQ(conteudoLog(), "Hora inicial:09:05:03\r\n\r\nHora final..:10:11:12\r\n\r\n");
}

TEST_F(Execucao, EntriesAreUpperCasedBeforeUseAndExcludedNamesAreSkippedSilently) {
    // Only the first entry is copied. The other three are written in lower or mixed case, so they
    // are recognised as excluded only if the upper-casing comes before that check.
    janela.lista = {"clientes", "log", "Dtproperties", "prodfoto"};
    populaBancos();
    EXPECT_EQ(conv->Converte(), Resultado::Concluido);
    EXPECT_EQ(janela.legendas, (std::vector<std::string>{"Conversão da Tabela: CLIENTES"}));
    // The maximum is one less than the list's length, here 4 entries and 3, and it includes the
    // skipped names. With a single table copied, the gauge reaches 3 only through the final fill.
    EXPECT_EQ(janela.g1.MaxValue(), 3);
    EXPECT_EQ(janela.g1.Progress(), 3);
    EXPECT_EQ(mostra(destino.tables["LOG"].rows.at(0).at(0)), "i:7");
    EXPECT_NE(conteudoLog().find("Tabela: CLIENTES - Total Registros: 3"), std::string::npos);
}

TEST_F(Execucao, TwoRunsInARowLeaveOnlyTheSecondRunsLog) {
    populaBancos();
    EXPECT_EQ(conv->Converte(), Resultado::Concluido);
    // The clock hands out the entries of horas in turn, so the index has to go back to 0 for the
    // second run to start at 00:01:02.
    horas = {{0, 1, 2}, {0, 3, 4}};
    proximaHora = 0;
    // Lifts the refusal of RUIM, so the second log has no "Reg. 2" line. A line of that kind could
    // only be left over from the first run.
    destino.refuse = nullptr;
    EXPECT_EQ(conv->Converte(), Resultado::Concluido);
    EXPECT_EQ(entradas(conteudoLog()), (std::vector<std::string>{
                                           "Hora inicial:00:01:02",
                                           "Tabela: CLIENTES - Total Registros: 3 - Importados: 3",
                                           "Tabela: CUPOFISC - Total Registros: 2 - Importados: 2",
                                           "Tabela: CUPOFISC - Total Registros: 2 - Importados: 2",
                                           "Hora final..:00:03:04",
                                       }));
    EXPECT_EQ(aberturas.size(), 4u);  // both reopened
    EXPECT_EQ(janela.caixas, (std::vector<std::string>{Fim, Fim}));
}

TEST_F(Execucao, ASourceThatCannotBeOpenedShowsOneBoxAndTouchesNothingElse) {
    // An earlier log is planted to show that the file is recreated only after both databases are
    // open. A run that fails on opening must leave it as it was.
    grava("Tabrino.ERR", "log anterior\r\n");
    falhaOrigem = true;
    EXPECT_EQ(conv->Converte(), Resultado::FalhaOrigem);
    EXPECT_EQ(janela.caixas, (std::vector<std::string>{Origem}));
    EXPECT_EQ(aberturas, (std::vector<std::string>{"BDOrigem"}));
    EXPECT_EQ(conteudoLog(), "log anterior\r\n");
    EXPECT_TRUE(janela.legendas.empty());
    EXPECT_TRUE(janela.passagens.empty());
    // Still the gauge's initial maximum: the range is set after the openings, so a failed opening
    // never gets there.
    EXPECT_EQ(janela.g1.MaxValue(), 100);
}

TEST_F(Execucao, ATargetThatCannotBeOpenedShowsOneBoxAndLeavesTheLog) {
    grava("Tabrino.ERR", "log anterior\r\n");
    falhaDestino = true;
    EXPECT_EQ(conv->Converte(), Resultado::FalhaDestino);
    EXPECT_EQ(janela.caixas, (std::vector<std::string>{Destino}));
    EXPECT_EQ(conteudoLog(), "log anterior\r\n");
    // The source was opened first and is not closed again when the target fails.
    EXPECT_TRUE(conv->BDOrigem.Connected());
    EXPECT_FALSE(conv->BDDestino.Connected());
    EXPECT_TRUE(destino.rawStatements.empty());
}

TEST_F(Execucao, AnSqlServerTargetHasEveryForeignKeySwitchedOffBeforeTheFirstTable) {
    janela.destino.Banco = "MSSQL";
    janela.lista = {"CLIENTES"};
    populaBancos();
    // The third pair has a blank in the table name and a closing bracket in the key name. Without
    // quoting, the key's text would end the identifier early and the rest would be read as SQL.
    chaves({{"CLIENTES", "FK_CLIENTES_CIDADES"},
            {"CLIENTES", "FK_CLIENTES_REGIOES"},
            {"Item Nota", "FK]x; DROP TABLE y"}});
    EXPECT_EQ(conv->Converte(), Resultado::Concluido);
    // Guards the fixed indexes below: one catalogue query, three ALTER statements and the first
    // DELETE.
    ASSERT_GE(destino.rawStatements.size(), 5u);
    EXPECT_EQ(destino.rawStatements[0],
              "SELECT b.NAME as TABELA, a.NAME AS INDICE, a.TYPE\r\n"
              "FROM sysobjects a , (SELECT * FROM sysobjects WHERE TYPE='U') b\r\n"
              "WHERE a.PARENT_OBJ=b.ID\r\n"
              "AND b.NAME <> 'dtproperties'\r\n"
              "AND a.TYPE = 'F'\r\n"
              "order by tabela\r\n");
    EXPECT_EQ(destino.rawStatements[1], "ALTER TABLE [CLIENTES] NOCHECK CONSTRAINT [FK_CLIENTES_CIDADES]\r\n");
    EXPECT_EQ(destino.rawStatements[2], "ALTER TABLE [CLIENTES] NOCHECK CONSTRAINT [FK_CLIENTES_REGIOES]\r\n");
    // The bracket inside the name is doubled, so "FK]x" becomes "[FK]]x" and the whole text
    // remains one identifier.
    EXPECT_EQ(destino.rawStatements[3], "ALTER TABLE [Item Nota] NOCHECK CONSTRAINT [FK]]x; DROP TABLE y]\r\n");
    EXPECT_EQ(destino.rawStatements[4], "DELETE FROM CLIENTES\r\n");
}

TEST_F(Execucao, ATargetWithoutForeignKeysGetsOnlyTheCatalogueQuery) {
    // No keys are registered with chaves here, so the query returns nothing and no ALTER may
    // follow. The query itself is still sent first.
    janela.destino.Banco = "MSSQL";
    janela.lista = {};
    janela.lista.push_back("CUPOFISC");
    populaBancos();
    EXPECT_EQ(conv->Converte(), Resultado::Concluido);
    EXPECT_EQ(comandosQueComecam(destino, "ALTER").size(), 0u);
    EXPECT_NE(destino.rawStatements.at(0).find("sysobjects"), std::string::npos);
}

TEST_F(Execucao, OtherTargetKindsSendNoForeignKeyStatement) {
    for (const char* kind : {"MYSQL", "FIREBIRD"}) {
        destino.rawStatements.clear();
        // Keys are present for these kinds as well, so the absence of ALTER comes from the kind
        // and not from an empty catalogue.
        chaves({{"CLIENTES", "FK_X"}});
        janela.destino.Banco = kind;
        janela.lista = {"CLIENTES"};
        populaBancos();
        EXPECT_EQ(conv->Converte(), Resultado::Concluido) << kind;
        for (const auto& c : destino.rawStatements) {
            EXPECT_EQ(c.find("sysobjects"), std::string::npos) << kind;
            EXPECT_EQ(c.find("ALTER"), std::string::npos) << kind;
        }
    }
    // The kind is read again for this step: a text that is not exactly
    // "MSSQL" by then skips it.
    destino.rawStatements.clear();
    janela.destino.Banco = "MSSQL";
    // The opener is called within Converte, which makes it a way to change the kind in mid-run.
    // The run starts with "MSSQL", and by the time the target is open the text has a trailing
    // blank.
    conv->SetAbridor([this](da::Connection& c) {
        if (&c == &conv->BDDestino) janela.destino.Banco = "MSSQL ";
        c.OpenWith(teste::abreSessao(&c == &conv->BDOrigem ? origem : destino));
    });
    EXPECT_EQ(conv->Converte(), Resultado::Concluido);
    for (const auto& c : destino.rawStatements) EXPECT_EQ(c.find("sysobjects"), std::string::npos);
}

TEST_F(Execucao, AFailedForeignKeyStatementEndsTheRunButTheStartLineReachesTheLog) {
    janela.destino.Banco = "MSSQL";
    populaBancos();
    chaves({{"CLIENTES", "FK_A"}});
    // The message has no final full stop, but the box is expected to show one, so the text passes
    // through the same rule that the PontoFinal cases check.
    destino.failOn("ALTER TABLE [CLIENTES] NOCHECK CONSTRAINT [FK_A]",
                   "[FreeTDS][SQL Server]Cannot find the object 'CLIENTES' because it does not exist");
    EXPECT_EQ(conv->Converte(), Resultado::FalhaForaDasGuardas);
    EXPECT_EQ(janela.erros, (std::vector<std::string>{
                                "[FreeTDS][SQL Server]Cannot find the object 'CLIENTES' because it does not exist."}));
    EXPECT_TRUE(janela.caixas.empty());
    EXPECT_TRUE(janela.legendas.empty());
    EXPECT_TRUE(comandosQueComecam(destino, "DELETE").empty());
    EXPECT_EQ(conteudoLog(), "Hora inicial:09:05:03\r\n\r\n");
    // The log must be closed on this path too, or the next run could not recreate the file.
    EXPECT_FALSE(conv->Log.Aberto());

    // The next run recreates the log and works.
    destino.failStatements.clear();
    EXPECT_EQ(conv->Converte(), Resultado::Concluido);
    // The failed run read the clock once, for its start line, and never wrote an end line. The
    // second reading, 10:11:12, therefore becomes the start of this run.
    EXPECT_EQ(entradas(conteudoLog()).front(), "Hora inicial:10:11:12");
    EXPECT_EQ(janela.caixas, (std::vector<std::string>{Fim}));
}

TEST_F(Execucao, ALogThatCannotBeCreatedReachesTheErrorBoxAndTheNextRunWorks) {
    // A folder with the log's name keeps a file from being created there, whatever rights the user
    // running the tests has.
    std::filesystem::create_directory("Tabrino.ERR");
    populaBancos();
    EXPECT_EQ(conv->Converte(), Resultado::FalhaForaDasGuardas);
    EXPECT_EQ(janela.erros, (std::vector<std::string>{"File access denied."}));
    EXPECT_TRUE(janela.caixas.empty());
    EXPECT_TRUE(comandosQueComecam(destino, "DELETE").empty());
    EXPECT_FALSE(conv->Executando());

    std::filesystem::remove("Tabrino.ERR");
    EXPECT_EQ(conv->Converte(), Resultado::Concluido);
    EXPECT_EQ(janela.caixas, (std::vector<std::string>{Fim}));
    // The start line, the refused row, one total for CLIENTES, two for CUPOFISC and the end line.
    EXPECT_EQ(entradas(conteudoLog()).size(), 6u);
}

// Each entry reaches the file when it is complete: a log that cannot be
// written stops the run at its start line, before any table is touched,
// and a run that dies leaves every entry written so far.
TEST_F(Execucao, EachEntryReachesTheFileAtOnce) {
    populaBancos();
    // At the end of each table the file already holds that table's total.
    struct Olha : Observador {
        std::vector<std::pair<ResumoTabela, std::string>> fins;
        // Reads the file through a handle of its own while the run still has the log open, so it
        // sees only what has really left the converter's buffer.
        void FimTabela(const ResumoTabela& r) override {
            std::ifstream f("Tabrino.ERR", std::ios::binary);
            fins.emplace_back(r, std::string(std::istreambuf_iterator<char>(f), {}));
        }
    } olha;
    conv->SetObservador(&olha);
    EXPECT_EQ(conv->Converte(), Resultado::Concluido);
    // The converter holds a plain pointer to the local olha, so it is detached before the test
    // goes on with other runs.
    conv->SetObservador(nullptr);
    const std::string log = conteudoLog();
    int copiadas = 0;
    for (const auto& [resumo, arquivo] : olha.fins) {
        // Searching backwards from position 0 can match only at the start, so this checks that
        // each snapshot is a prefix of the finished log: entries are appended and never rewritten.
        EXPECT_EQ(log.rfind(arquivo, 0), 0u) << resumo.nome;
        // Tables that did not complete also report their end, but they have no total line to look
        // for.
        if (!resumo.concluida) continue;
        ++copiadas;
        const std::string total = "Tabela: " + resumo.nome + " - Total Registros: ";
        EXPECT_NE(arquivo.rfind(total), std::string::npos) << resumo.nome << ": not on disk yet";
        EXPECT_TRUE(arquivo.ends_with("\r\n\r\n")) << resumo.nome;
    }
    // Without this count the loop would pass even if no table had completed.
    EXPECT_GT(copiadas, 0);

    testkit::FullFile cheio(std::filesystem::current_path() / "cheio");
    conv.reset();
    // The last argument replaces the default log path with a file that refuses writes. The new
    // converter needs the opener set again, because the one given by the fixture went with the old
    // object.
    conv = std::make_unique<Conversor>(
        janela, da::FormatSettings{},
        [] {
            return HoraDoDia{9, 5, 3};
        },
        cheio.path().string());
    conv->SetAbridor(
        [this](da::Connection& c) { c.OpenWith(teste::abreSessao(&c == &conv->BDOrigem ? origem : destino)); });
    destino.rawStatements.clear();
    EXPECT_EQ(conv->Converte(), Resultado::FalhaForaDasGuardas);
    EXPECT_EQ(janela.erros.back(), "I/O error 112.");
    EXPECT_TRUE(comandosQueComecam(destino, "DELETE").empty()) << "a table was emptied";
}

TEST_F(Execucao, ALogHeldByAnotherOpeningGivesIoError32AndStaysAsItWas) {
    ArquivoLog outro;
    outro.Abre();
    // Of the 130 characters only 128 are on disk; the rest is still held by outro. The exact
    // content checked below shows that the refused run neither truncated the file nor wrote to it.
    outro.EscreveLinha(std::string(130, 'o'));  // 128 bytes in the file
    EXPECT_EQ(conv->Converte(), Resultado::FalhaForaDasGuardas);
    EXPECT_EQ(janela.erros, (std::vector<std::string>{"I/O error 32."}));
    EXPECT_EQ(conteudoLog(), std::string(128, 'o'));
}

TEST_F(Execucao, AnEmptyTableListFailsOnTheRunGaugesRange) {
    // The gauge's maximum is the list's length less one, so an empty list asks for -1, which the
    // gauge rejects. The log is already open by then, hence a start line without an end line.
    janela.lista.clear();
    EXPECT_EQ(conv->Converte(), Resultado::FalhaForaDasGuardas);
    EXPECT_EQ(janela.erros, (std::vector<std::string>{"Value must be between 0 and 2147483647."}));
    EXPECT_EQ(conteudoLog(), "Hora inicial:09:05:03\r\n\r\n");
}

TEST_F(Execucao, AClickDuringARunIsRefusedAndTheRunGoesOn) {
    populaBancos();
    janela.lista = {"CLIENTES", "CUPOFISC"};
    std::vector<Resultado> segundos;
    std::vector<bool> executando;
    // Called at each pass of the window's events, which is where a second click would arrive. The
    // inner Converte must return at once, otherwise it would recurse through this same callback.
    janela.aoProcessar = [&] {
        executando.push_back(conv->Executando());
        segundos.push_back(conv->Converte());
    };
    EXPECT_EQ(conv->Converte(), Resultado::Concluido);
    // Two tables with two passes each give four attempts. The unchanged counts of openings, boxes
    // and log entries below show that the refusals had no side effects.
    EXPECT_EQ(segundos, std::vector<Resultado>(4, Resultado::Recusado));
    EXPECT_EQ(executando, std::vector<bool>(4, true));
    EXPECT_FALSE(conv->Executando());
    EXPECT_EQ(aberturas.size(), 2u);
    EXPECT_EQ(janela.caixas, (std::vector<std::string>{Fim}));
    EXPECT_EQ(entradas(conteudoLog()).size(), 5u);
}

TEST_F(Execucao, FailuresOfATablesCopyAreSwallowedAndTheOthersAreCopied) {
    populaBancos();
    janela.lista = {"CLIENTES", "CUPOFISC"};
    // Events handled inside the first table's copy fail (the second pass of
    // CLIENTES): only that table ends.
    int passagem = 0;
    janela.aoProcessar = [&] {
        // The first pass comes before the sides are open and the second after the DELETE but
        // before any row is copied. That is why CLIENTES ends up empty and without a total line.
        if (++passagem == 2) throw std::runtime_error("janela fechada");
    };
    EXPECT_EQ(conv->Converte(), Resultado::Concluido);
    EXPECT_EQ(entradas(conteudoLog()), (std::vector<std::string>{
                                           "Hora inicial:09:05:03",
                                           "Tabela: CUPOFISC - Total Registros: 2 - Importados: 2",
                                           "Hora final..:10:11:12",
                                       }));
    EXPECT_TRUE(destino.tables["CLIENTES"].rows.empty());  // emptied before the failure
    EXPECT_TRUE(janela.erros.empty());
}

TEST_F(Execucao, ValuesAndTimesFollowTheGivenLocale) {
    da::FormatSettings virgula;
    virgula.decimalSeparator = ',';
    virgula.timeSeparator = '.';
    // The locale is passed at construction, so the fixture's converter is replaced after the
    // separators are set. This clock is constant, so the start and end lines show the same time.
    conv = std::make_unique<Conversor>(janela, virgula, [] { return HoraDoDia{7, 8, 9}; });
    conv->SetAbridor(
        [this](da::Connection& c) { c.OpenWith(teste::abreSessao(&c == &conv->BDOrigem ? origem : destino)); });
    janela.lista = {"CUPOFISC"};
    origem.addTable("CUPOFISC", {coluna("VALOR", FieldType::ftBCD), coluna("TOTAL", FieldType::ftBCD)},
                    {{da::Decimal{"1234.5000"}, da::Decimal{"-0.2500"}}});
    // The same kind of source value goes to a text column and to a decimal one. Only the text
    // depends on the separator: 1234.5000 becomes "1234,5", without its trailing zeros, while
    // -0.2500 stays a number.
    destino.addTable("CUPOFISC", {coluna("VALOR", FieldType::ftString, 20), coluna("TOTAL", FieldType::ftBCD)});
    EXPECT_EQ(conv->Converte(), Resultado::Concluido);
    EXPECT_EQ(entradas(conteudoLog()), (std::vector<std::string>{
                                           "Hora inicial:07.08.09",
                                           "Tabela: CUPOFISC - Total Registros: 1 - Importados: 1",
                                           "Hora final..:07.08.09",
                                       }));
    const auto linhas = destino.rowsByName("CUPOFISC");
    ASSERT_EQ(linhas.size(), 1u);
    EXPECT_EQ(mostra(linhas[0].at("VALOR")), "s:1234,5");
    EXPECT_EQ(mostra(linhas[0].at("TOTAL")), "n:-0.25");
}

struct CasoPonto {
    std::string mensagem, mostrada;
};

class PontoFinal : public ::testing::TestWithParam<CasoPonto> {};

// The rule compares byte values and does not look for punctuation. The full stop is 0x2E, so a
// last byte of 0x2F or more gets one added, and a lower or equal byte leaves the message alone.
TEST_P(PontoFinal, IsAddedWhenTheLastByteIsAboveTheFullStop) {
    EXPECT_EQ(ComPontoFinal(GetParam().mensagem), GetParam().mostrada);
}

// "x-" and "x/" sit on either side of the limit: 0x2D is left alone and 0x2F gets a stop. For the
// same reason ")" (0x29) and a line feed stay as they are, while "]" (0x5D) is followed by one. An
// empty message has no last byte and stays empty.
INSTANTIATE_TEST_SUITE_P(Casos, PontoFinal,
                         ::testing::Values(CasoPonto{"", ""}, CasoPonto{"Disk full", "Disk full."},
                                           CasoPonto{"Fim.", "Fim."}, CasoPonto{"Erro!", "Erro!"},
                                           CasoPonto{"x-", "x-"}, CasoPonto{"x/", "x/."}, CasoPonto{"32", "32."},
                                           CasoPonto{"linha\n", "linha\n"}, CasoPonto{"CONEXÃO", "CONEXÃO."},
                                           CasoPonto{"(a)", "(a)"}, CasoPonto{"[a]", "[a]."}));

TEST(Colchetes, QuoteAsSqlServerIdentifiers) {
    EXPECT_EQ(Colchetes("CLIENTES"), "[CLIENTES]");
    EXPECT_EQ(Colchetes("a b"), "[a b]");
    // Each closing bracket is doubled and one more closes the name: the two after y become four,
    // which makes five in a row. An opening bracket needs no doubling, as the next case shows.
    EXPECT_EQ(Colchetes("x]y]]"), "[x]]y]]]]]");
    EXPECT_EQ(Colchetes("[z"), "[[z]");
    EXPECT_EQ(Colchetes(""), "[]");
}

}  // namespace
}  // namespace tabrino::conv
