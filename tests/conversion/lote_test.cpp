// The table copy in batches against the record-at-a-time walk (batch size
// 1), on the same hostile data from a real Firebird source into real
// targets (MariaDB on InnoDB and on MyISAM, Firebird): the log byte for
// byte, the rows of the target, what the observer hears and the failure
// that ends a table must all be the same.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/firebirddb.h"
#include "common/machine.h"
#include "common/mariadb.h"
#include "conversion/conversor.h"
#include "dataaccess/connection.h"
#include "dataaccess/query.h"
#include "diretorio.h"
#include "janelateste.h"

namespace tabrino::conv {
namespace {

using testkit::FirebirdTestDb;
using testkit::MariaDbTestDb;

// Source records of LOTE, numbered from 1. With batches of 4, records 1-4,
// 5-8, ... go together; with batches of 16, records 1-16 go in the
// background while 17-21 are read and queued. The target refuses:
//   1 (QTD 999, a CHECK): the very first record;
//   5 (start of a batch), 10 (middle), 12 (end), 14 and 15 (two in a row),
//   17 to 20 (a whole batch): their ID repeats 1's... 1 is refused, so they
//   repeat ID 2 instead;
//   22 and 30: QTD text an integer column cannot parse (field failures).
// Every third DATA is null: the date rule then leaves the field unassigned,
// so the records do not all have the same columns. CURTO is longer than the
// target's column in the even records: cut, and counted for those written.
void criaOrigem(FirebirdTestDb& fb) {
    fb.exec(
        "CREATE TABLE LOTE (ID INTEGER, NOME VARCHAR(20), QTD VARCHAR(10), DATA TIMESTAMP, VALOR NUMERIC(15,4), "
        "CURTO VARCHAR(10))");
    for (int i = 1; i <= 41; ++i) {
        const bool repete = i == 5 || i == 10 || i == 12 || i == 14 || i == 15 || (i >= 17 && i <= 20);
        const std::string id = std::to_string(repete ? 2 : i);
        const std::string nome = i % 7 == 0 ? "NULL" : "'  Ação " + std::to_string(i) + " € '";
        const std::string qtd = i == 1    ? "'999'"
                                : i == 22 ? "'abc'"
                                : i == 30 ? "'12x'"
                                          : "'" + std::to_string(i * 10) + "'";
        const std::string data =
            i % 3 == 0 ? "NULL" : "DATEADD(" + std::to_string(i) + " DAY TO TIMESTAMP '2024-02-28 13:14:15')";
        const std::string valor = i % 5 == 0 ? "NULL" : std::to_string(i) + ".125";
        const std::string curto = i % 2 == 0 ? "'abcdé'" : "'ab'";
        fb.exec("INSERT INTO LOTE VALUES (" + id + ", " + nome + ", " + qtd + ", " + data + ", " + valor + ", " +
                curto + ")");
    }
    // A table whose copy ends early: record 7's text is no date-time. Record
    // 3 is refused (repeats 1) before that, inside the same batch of 4.
    fb.exec("CREATE TABLE LOTEFIM (ID INTEGER, QUANDO VARCHAR(30))");
    for (int i = 1; i <= 9; ++i) {
        const std::string quando = i == 7 ? "'amanhã'" : "'01/0" + std::to_string(i) + "/2024 10:00:00'";
        fb.exec("INSERT INTO LOTEFIM VALUES (" + std::to_string(i == 3 ? 1 : i) + ", " + quando + ")");
    }
    // The first logged failure is a field failure inside a batch.
    fb.exec("CREATE TABLE LOTECAMPO (ID INTEGER, QTD VARCHAR(10))");
    for (int i = 1; i <= 9; ++i)
        fb.exec("INSERT INTO LOTECAMPO VALUES (" + std::to_string(i) + ", '" + (i == 6 ? "x" : std::to_string(i)) +
                "')");
}

enum class Alvo { InnoDB, MyISAM, Firebird };

struct Espiao : Observador {
    std::vector<std::string> eventos;
    std::string cortes;  // at the table's end: "COLUMN values first-record; ..."
    void Registro(const ResumoTabela& r) override {
        eventos.push_back(std::to_string(r.visitados) + " " + std::to_string(r.gravados) + " " +
                          std::to_string(r.recusados));
    }
    void FimTabela(const ResumoTabela& r) override {
        eventos.push_back("fim " + std::to_string(r.visitados) + " " + std::to_string(r.gravados) + " " +
                          std::to_string(r.recusados) + (r.concluida ? " ok" : " " + r.falha));
        for (const auto& c : r.cortes)
            cortes += c.coluna + " " + std::to_string(c.valores) + " " + std::to_string(c.primeiroRegistro) + ";";
    }
};

// What one copy of a table left behind.
struct Resultado {
    std::string log;
    std::string linhas;
    std::vector<std::string> eventos;
    int progresso = 0;
    std::string cortes;
    bool operator==(const Resultado&) const = default;
};

void PrintTo(const Resultado& r, std::ostream* os) {
    *os << "log:\n" << r.log << "rows:\n" << r.linhas << "events:";
    for (const auto& e : r.eventos) *os << "\n  " << e;
    *os << "\ngauge " << r.progresso << "\ncut " << r.cortes;
}

std::string texto(const da::Value& v) {
    if (da::isNull(v)) return "<null>";
    if (auto s = std::get_if<std::string>(&v)) return *s;
    if (auto i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
    if (auto d = std::get_if<da::Decimal>(&v)) return d->digits;
    if (auto f = std::get_if<double>(&v)) return std::to_string(*f);
    if (auto d = std::get_if<da::DateTime>(&v)) return "d" + std::to_string(d->days);
    return "?";
}

class LoteContraRegistroARegistro : public teste::ComDiretorio, public ::testing::WithParamInterface<Alvo> {
protected:
    static void SetUpTestSuite() {
        origem_ = new FirebirdTestDb(FirebirdTestDb::Where::Embedded, "WIN1252");
        criaOrigem(*origem_);
    }
    static void TearDownTestSuite() {
        delete origem_;
        origem_ = nullptr;
    }

    void SetUp() override {
        alvo_ = std::make_unique<da::Connection>("verificacao", da::FormatSettings{});
        if (GetParam() == Alvo::Firebird) {
            destinoFb_ = std::make_unique<FirebirdTestDb>(FirebirdTestDb::Where::Embedded, "UTF8");
            alvo_->SetConnectionString(destinoFb_->connectionString());
        } else {
            destinoMaria_ = std::make_unique<MariaDbTestDb>();
            servidor_ = MariaDbTestDb::server();
            alvo_->SetConnectionString(*TextoConexao("MYSQL", servidor_, MariaDbTestDb::user(),
                                                     MariaDbTestDb::password(), destinoMaria_->name()));
            alvo_->SetProvider("MSDASQL");
        }
        alvo_->Open();
        const bool fb = GetParam() == Alvo::Firebird;
        const std::string motor = GetParam() == Alvo::InnoDB   ? " ENGINE=InnoDB CHARACTER SET utf8mb4"
                                  : GetParam() == Alvo::MyISAM ? " ENGINE=MyISAM CHARACTER SET utf8mb4"
                                                               : "";
        const std::string dataHora = fb ? "TIMESTAMP" : "DATETIME";
        exec(
            "CREATE TABLE LOTE (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(20), QTD INTEGER CHECK (QTD <> 999), "
            "DATA " +
            dataHora + (fb ? "" : " NULL") +
            ", VALOR NUMERIC(15,4), PADRAO VARCHAR(10) DEFAULT 'p', CURTO VARCHAR(3))" + motor);
        exec("CREATE TABLE LOTEFIM (ID INTEGER NOT NULL PRIMARY KEY, QUANDO " + dataHora + ")" + motor);
        exec("CREATE TABLE LOTECAMPO (ID INTEGER NOT NULL PRIMARY KEY, QTD INTEGER)" + motor);
    }

    void TearDown() override {
        alvo_.reset();
        destinoFb_.reset();
        destinoMaria_.reset();
    }

    void exec(const std::string& sql) {
        da::Query q(*alvo_, "preparo");
        q.SQL().Add(sql);
        q.ExecSQL();
    }

    std::string linhas(const std::string& tabela) {
        da::Query q(*alvo_, "leitura");
        q.SQL().Add("SELECT * FROM " + tabela + " ORDER BY ID");
        q.Open();
        std::string r;
        while (!q.Eof()) {
            for (int i = 0; i < q.FieldCount(); ++i) r += texto(q.Fields(i).raw()) + "|";
            r += "\n";
            q.Next();
        }
        return r;
    }

    // One copy of `tabela` with the given batch size; `logCheio`: the log
    // is like /dev/full, so its first entry cannot be written.
    Resultado copia(const std::string& tabela, int lote, bool logCheio = false) {
        teste::JanelaTeste janela;
        std::filesystem::remove(dir() / "Tabrino.ERR");
        std::optional<testkit::FullFile> cheio;
        if (logCheio) cheio.emplace(dir() / "cheio");
        Conversor conv(
            janela, da::FormatSettings{},
            [] {
                return HoraDoDia{8, 7, 6};
            },
            cheio ? cheio->path().string() : "Tabrino.ERR");
        conv.SetTamanhoLote(lote);
        Espiao espiao;
        conv.SetObservador(&espiao);
        EXPECT_TRUE(conv.ConectaBanco(conv.BDOrigem, "FIREBIRD", origem_->server(), origem_->user(),
                                      origem_->password(), origem_->database()));
        if (GetParam() == Alvo::Firebird)
            EXPECT_TRUE(conv.ConectaBanco(conv.BDDestino, "FIREBIRD", destinoFb_->server(), destinoFb_->user(),
                                          destinoFb_->password(), destinoFb_->database()));
        else
            EXPECT_TRUE(conv.ConectaBanco(conv.BDDestino, "MYSQL", servidor_, MariaDbTestDb::user(),
                                          MariaDbTestDb::password(), destinoMaria_->name()));
        conv.Log.Abre();
        try {
            conv.CopiaTabela(tabela);
        } catch (const std::exception&) {
            // The observer's end event carries the message.
        }
        conv.Log.FechaSemFalhas();
        Resultado r;
        if (!logCheio) r.log = conteudoLog();
        r.linhas = linhas(tabela);
        r.eventos = espiao.eventos;
        r.progresso = janela.g2.Progress();
        r.cortes = espiao.cortes;
        return r;
    }

    static FirebirdTestDb* origem_;
    std::unique_ptr<FirebirdTestDb> destinoFb_;
    std::unique_ptr<MariaDbTestDb> destinoMaria_;
    std::unique_ptr<da::Connection> alvo_;
    std::string servidor_;
};

FirebirdTestDb* LoteContraRegistroARegistro::origem_ = nullptr;

INSTANTIATE_TEST_SUITE_P(Alvos, LoteContraRegistroARegistro,
                         ::testing::Values(Alvo::InnoDB, Alvo::MyISAM, Alvo::Firebird), [](const auto& info) {
                             return std::string(info.param == Alvo::InnoDB   ? "MariaDB_InnoDB"
                                                : info.param == Alvo::MyISAM ? "MariaDB_MyISAM"
                                                                             : "Firebird");
                         });

TEST_P(LoteContraRegistroARegistro, RefusedRecordsAndFieldFailuresGiveTheSameLogAndRows) {
    const Resultado walk = copia("LOTE", 1);
    // The walk itself did what the data asks for (the comparison is not
    // between two empty results).
    for (int reg : {1, 5, 10, 12, 14, 15, 17, 18, 19, 20, 22, 30})
        EXPECT_NE(walk.log.find("Tabela: LOTE - Reg. " + std::to_string(reg) + " ["), std::string::npos) << reg;
    EXPECT_NE(walk.log.find("Tabela: LOTE - Total Registros: 41 - Importados: 41"), std::string::npos);
    EXPECT_EQ(walk.eventos.back(), "fim 41 29 12 ok");
    EXPECT_NE(walk.linhas.find("|Ação 2 €|20|"), std::string::npos) << walk.linhas;
    // 16: full batches go in the background, and a refused one is halved.
    for (int lote : {2, 4, 16, 1000}) {
        SCOPED_TRACE("batch " + std::to_string(lote));
        EXPECT_EQ(copia("LOTE", lote), walk);
    }
}

// The even records' CURTO is cut to 3 characters; of the 20 even records,
// 10, 12, 14, 18, 20, 22 and 30 are refused (22 and 30 by a field failure):
// 13 written cut values, the first in record 2, whatever the batch size.
TEST_P(LoteContraRegistroARegistro, CutValuesCountTheRecordsWrittenOnly) {
    const Resultado walk = copia("LOTE", 1);
    EXPECT_EQ(walk.cortes, "CURTO 13 2;");
    EXPECT_NE(walk.linhas.find("|p|abc|"), std::string::npos) << walk.linhas;
    for (int lote : {4, 16}) {
        SCOPED_TRACE("batch " + std::to_string(lote));
        EXPECT_EQ(copia("LOTE", lote).cortes, walk.cortes);
    }
    // Nothing cut, nothing counted.
    EXPECT_EQ(copia("LOTECAMPO", 4).cortes, "");
}

TEST_P(LoteContraRegistroARegistro, ATableEndingEarlyKeepsTheRecordsBeforeTheFailureOnly) {
    const Resultado walk = copia("LOTEFIM", 1);
    EXPECT_EQ(walk.log.find("Total Registros"), std::string::npos);
    EXPECT_NE(walk.log.find("Tabela: LOTEFIM - Reg. 3 ["), std::string::npos);
    EXPECT_EQ(walk.eventos.size(), 7u);  // six records, then the end
    EXPECT_EQ(walk.eventos.back().rfind("fim 7 5 1 ", 0), 0u) << walk.eventos.back();
    for (int lote : {4, 16, 1000}) {
        SCOPED_TRACE("batch " + std::to_string(lote));
        EXPECT_EQ(copia("LOTEFIM", lote), walk);
    }
}

TEST_P(LoteContraRegistroARegistro, ALogThatCannotBeWrittenLeavesTheSameRows) {
    for (const char* tabela : {"LOTE", "LOTEFIM", "LOTECAMPO"}) {
        SCOPED_TRACE(tabela);
        const Resultado walk = copia(tabela, 1, true);
        ASSERT_FALSE(walk.eventos.empty());
        EXPECT_EQ(walk.eventos.back().find(" ok"), std::string::npos) << walk.eventos.back();
        for (int lote : {4, 16, 1000}) {
            SCOPED_TRACE("batch " + std::to_string(lote));
            EXPECT_EQ(copia(tabela, lote, true), walk);
        }
    }
}

}  // namespace
}  // namespace tabrino::conv
