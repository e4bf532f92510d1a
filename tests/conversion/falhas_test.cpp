// The table copy and the run when something goes wrong on the way, on the
// kit's in-memory databases: a source that can be prepared but not read, a
// message of several lines, a lost connection, an interrupted run, a batch
// that fails as a whole, a table in another letter case, identity columns.

#include <gtest/gtest.h>

#include "conversion/interrupcao.h"
#include "conversorfalso.h"

namespace tabrino::conv {
namespace {

using da::FieldType;
using da::Value;
using teste::coluna;
using teste::mostra;

Value texto(const std::string& s) { return Value{s}; }

// Six records with IDs 1 to 6.
std::vector<std::vector<Value>> seis() {
    std::vector<std::vector<Value>> r;
    for (int i = 1; i <= 6; ++i) r.push_back({texto(std::to_string(i))});
    return r;
}

class Falhas : public teste::ComConversorFalso {
protected:
    void umaTabela(const std::string& nome = "T") {
        origem.addTable(nome, {coluna("ID", FieldType::ftString, 10)}, seis());
        destino.addTable(nome, {coluna("ID", FieldType::ftString, 10)}, {{texto("antigo")}});
    }
    std::vector<std::string> ids(const std::string& tabela) {
        std::vector<std::string> r;
        for (const auto& linha : destino.tables[tabela].rows) r.push_back(mostra(linha[0]));
        return r;
    }
};

// Whatever can fail on the source before its first record is read fails
// before the target is touched: its rows stay, no DELETE is sent.
TEST_F(Falhas, ASourceThatCannotBeReadOrCountedLeavesTheTargetAlone) {
    struct Caso {
        const char* nome;
        void (*prepara)(da::fake::FakeState&);
    };
    const Caso casos[] = {
        {"count", [](da::fake::FakeState& o) { o.failCount = true; }},
        {"execute",
         [](da::fake::FakeState& o) {
             o.failExecute["SELECT * FROM T"] = {"Database shutdown", "08003", 335544528, true};
         }},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        origem = {};
        destino = {};
        origem.driverPrefix = destino.driverPrefix = "";
        umaTabela();
        c.prepara(origem);
        preparaCopia();
        EXPECT_ANY_THROW(conv->CopiaTabela("T"));
        EXPECT_TRUE(linhasDoLog().empty());
        EXPECT_TRUE(comandosQueComecam(destino, "DELETE").empty());
        EXPECT_EQ(ids("T"), std::vector<std::string>{"s:antigo"});
    }
}

// Each entry of the log is one line: a driver's message of several lines
// (Firebird's status text, SQL Server's records) gets one blank per break.
TEST_F(Falhas, AMessageOfSeveralLinesIsOneLineOfTheLog) {
    umaTabela();
    destino.refuseWhere("ID", texto("3"), "violation of PRIMARY KEY\n-Problematic key value is (\"ID\" = 3)\r\nx\ry");
    preparaCopia();
    conv->CopiaTabela("T");
    const std::string log = conteudoLog();
    EXPECT_NE(log.find("Tabela: T - Reg. 3 [violation of PRIMARY KEY -Problematic key value is (\"ID\" = 3) x y]\r\n"),
              std::string::npos)
        << log;
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i] == '\n') {
            EXPECT_TRUE(i > 0 && log[i - 1] == '\r') << "a bare LF at " << i;
        }
    }
}

// A lost connection ends the table with one line, for the record where it
// was found; the side is opened again before the next table.
TEST_F(Falhas, ALostConnectionEndsOneTableAndTheSideIsOpenedAgain) {
    for (int lote : {1, 4}) {
        SCOPED_TRACE("batch " + std::to_string(lote));
        origem = {};
        destino = {};
        aberturas.clear();
        origem.driverPrefix = destino.driverPrefix = "";
        umaTabela("AGENDA");
        umaTabela("BANCOS");
        destino.refuse = [this](const da::fake::FakeInsert& r) -> std::optional<da::fake::FakeFailure> {
            if (r.table != "AGENDA" || r.values[0] != texto("3")) return std::nullopt;
            destino.alive = false;
            return da::fake::FakeFailure{"Lost connection to server during query", "HY000", 2013, true};
        };
        janela.lista = {"AGENDA", "BANCOS"};
        conv->SetTamanhoLote(lote);
        EXPECT_EQ(conv->Converte(), Resultado::Concluido);
        const auto entradas = linhasDoLog();
        ASSERT_EQ(entradas.size(), 4u) << conteudoLog();
        EXPECT_EQ(entradas[1], "Tabela: AGENDA - Reg. 3 [Lost connection to server during query]");
        EXPECT_EQ(entradas[2], "Tabela: BANCOS - Total Registros: 6 - Importados: 6");
        // The target was opened again before BANCOS.
        EXPECT_EQ(aberturas, (std::vector<std::string>{"BDOrigem", "BDDestino", "BDDestino"}));
        EXPECT_EQ(destino.tables["BANCOS"].rows.size(), 6u);
    }
}

TEST_F(Falhas, ASideThatCannotBeOpenedAgainLeavesTheRestOutAndTheRunEnds) {
    struct Espiao : Observador {
        int restantes = -1;
        std::vector<std::string> reconexoes;
        void Reconexao(const std::string& lado, bool ok, const std::string&) override {
            reconexoes.push_back(lado + (ok ? " ok" : " falhou"));
        }
        void RestantesNaoCopiadas(int n, const std::string&) override { restantes = n; }
    } espiao;
    conv->SetObservador(&espiao);
    umaTabela("AGENDA");
    umaTabela("BANCOS");
    umaTabela("CLIENTES");
    destino.refuse = [this](const da::fake::FakeInsert&) -> std::optional<da::fake::FakeFailure> {
        destino.alive = false;
        falhaDestino = true;
        return da::fake::FakeFailure{"MySQL server has gone away", "HY000", 2006, true};
    };
    janela.lista = {"AGENDA", "BANCOS", "CLIENTES"};
    EXPECT_EQ(conv->Converte(), Resultado::Concluido);
    EXPECT_EQ(espiao.reconexoes, std::vector<std::string>{"destino falhou"});
    EXPECT_EQ(espiao.restantes, 2);
    const auto entradas = linhasDoLog();
    ASSERT_EQ(entradas.size(), 3u) << conteudoLog();
    EXPECT_EQ(entradas[1], "Tabela: AGENDA - Reg. 1 [MySQL server has gone away]");
    EXPECT_EQ(entradas[2].rfind("Hora final..:", 0), 0u);
    conv->SetObservador(nullptr);
}

// An interrupt stops the walk at a record boundary: the records posted
// before it are sent, the table gets no total line, the end line is written.
TEST_F(Falhas, AnInterruptStopsAtARecordAndTheLogEndsWell) {
    struct Interrompe : Observador {
        Conversor* conv;
        void Registro(const ResumoTabela& r) override {
            if (r.visitados == 2) conv->Interrompe(15);
        }
    } observador;
    observador.conv = conv.get();
    conv->SetObservador(&observador);
    umaTabela("AGENDA");
    umaTabela("BANCOS");
    janela.lista = {"AGENDA", "BANCOS"};
    conv->SetTamanhoLote(1);
    EXPECT_EQ(conv->Converte(), Resultado::Interrompido);
    EXPECT_EQ(conv->SinalRecebido(), 15);
    EXPECT_EQ(conv->TabelaInterrompida(), "AGENDA");
    const auto entradas = linhasDoLog();
    ASSERT_EQ(entradas.size(), 2u) << conteudoLog();
    EXPECT_EQ(entradas[0].rfind("Hora inicial:", 0), 0u);
    EXPECT_EQ(entradas[1].rfind("Hora final..:", 0), 0u);
    EXPECT_EQ(ids("AGENDA"), (std::vector<std::string>{"s:1", "s:2"}));
    EXPECT_EQ(ids("BANCOS"), std::vector<std::string>{"s:antigo"}) << "a table after the interrupt was touched";
    EXPECT_TRUE(janela.caixas.empty()) << "no closing box after an interrupt";
    conv->SetObservador(nullptr);
}

// A batch that fails as a whole without naming a record goes again record
// by record: each record gets the outcome and the line the walk gives it.
TEST_F(Falhas, ABatchFailingAsAWholeGoesAgainRecordByRecord) {
    auto copia = [this](int lote) {
        origem = {};
        destino = {};
        origem.driverPrefix = destino.driverPrefix = "";
        umaTabela();
        destino.allOrNothing = true;
        // Not a lost connection, and no record named.
        destino.failWholeBatch =
            da::fake::FakeFailure{"Got a packet bigger than 'max_allowed_packet' bytes", "HY000", 1153};
        destino.refuseWhere("ID", texto("4"), "Duplicate entry '4'");
        conv->SetTamanhoLote(lote);
        preparaCopia();
        conv->CopiaTabela("T");
        return std::make_pair(linhasDoLog(), ids("T"));
    };
    const auto registroARegistro = copia(1);
    EXPECT_EQ(registroARegistro.first, (std::vector<std::string>{"Tabela: T - Reg. 4 [Duplicate entry '4']",
                                                                 "Tabela: T - Total Registros: 6 - Importados: 6"}));
    EXPECT_EQ(copia(3), registroARegistro);
    EXPECT_EQ(copia(100), registroARegistro);
}

// A batch whose sending loses the connection: one line, for its first
// record, and the table ends there.
TEST_F(Falhas, ABatchThatLosesTheConnectionGivesOneLineForItsFirstRecord) {
    umaTabela();
    destino.allOrNothing = true;
    destino.failWholeBatch = da::fake::FakeFailure{"Lost connection to server during query", "HY000", 2013, true};
    conv->SetTamanhoLote(4);
    preparaCopia();
    EXPECT_THROW(conv->CopiaTabela("T"), ConexaoPerdida);
    EXPECT_EQ(linhasDoLog(), std::vector<std::string>{"Tabela: T - Reg. 1 [Lost connection to server during query]"});
    EXPECT_EQ(janela.g2.Progress(), 1) << "the table's gauge ends at the record where the loss was found";
}

// A server that tells letter case apart may hold CLIENTES as "clientes":
// the copy finds it in the catalogue, the log keeps the listed name; two
// spellings and none exact: absent.
TEST_F(Falhas, AListedTableIsFoundInTheCatalogueInAnyLetterCase) {
    origem.addTable("CLIENTES", {coluna("ID", FieldType::ftString, 10)}, seis());
    destino.addTable("clientes", {coluna("ID", FieldType::ftString, 10)}, {{texto("antigo")}});
    preparaCopia();
    conv->CopiaTabela("CLIENTES");
    EXPECT_EQ(linhasDoLog(), std::vector<std::string>{"Tabela: CLIENTES - Total Registros: 6 - Importados: 6"});
    EXPECT_EQ(ids("clientes").size(), 6u);
    EXPECT_EQ(comandosQueComecam(destino, "DELETE"),
              (std::vector<std::string>{"DELETE FROM CLIENTES\r\n", "DELETE FROM clientes\r\n"}));

    destino.addTable("Clientes", {coluna("ID", FieldType::ftString, 10)}, {{texto("outro")}});
    conv->Log.Abre();
    EXPECT_THROW(conv->CopiaTabela("CLIENTES"), da::DatabaseError);
    EXPECT_EQ(ids("clientes").size(), 6u);
    EXPECT_EQ(ids("Clientes"), std::vector<std::string>{"s:outro"});
}

// Where the target numbers identity columns itself unless told otherwise,
// the copy tells it for the table (and tells it back after, also when a
// record was refused), and the rows keep the source's numbers.
TEST_F(Falhas, IdentityColumnsKeepTheSourcesValues) {
    da::ColumnInfo id = coluna("ID", FieldType::ftAutoInc);
    id.identity = true;
    id.readOnly = true;  // as SQL Server reports an identity column
    origem.addTable(
        "T", {coluna("ID", FieldType::ftInteger), coluna("NOME", FieldType::ftString, 10)},
        {{std::int64_t{10}, texto("a")}, {std::int64_t{20}, texto("RUIM")}, {std::int64_t{30}, texto("c")}});
    destino.addTable("T", {id, coluna("NOME", FieldType::ftString, 10)});
    destino.needsIdentityInsert = true;
    destino.refuseWhere("NOME", texto("RUIM"), "recusado");
    preparaCopia();
    conv->CopiaTabela("T");
    EXPECT_EQ(destino.identityInsert, (std::vector<std::string>{"T ON", "T OFF"}));
    const auto linhas = destino.rowsByName("T");
    ASSERT_EQ(linhas.size(), 2u);
    EXPECT_EQ(mostra(linhas[0].at("ID")), "i:10");
    EXPECT_EQ(mostra(linhas[1].at("ID")), "i:30");
}

}  // namespace
}  // namespace tabrino::conv
