// Exit statuses of runs that stop early: a source or target that cannot be
// opened, and a failure outside the table guards. Every database here is a
// Firebird file opened by the embedded engine or a closed port on 127.0.0.1.

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>

#include "common/firebirddb.h"
#include "common/machine.h"
#include "common/process.h"
#include "common/tempfolder.h"
#include "conversion/conversor.h"

namespace tabrino::teste {
namespace {

using testkit::Outcome;
using testkit::readFile;
using testkit::run;
using testkit::writeFile;

const std::string LogAnterior = "log de uma execução anterior\r\n";

// One small Firebird database for the whole suite: a source (and a target)
// that opens.
class Saidas : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        banco_ = new testkit::FirebirdTestDb(testkit::FirebirdTestDb::Where::Embedded, "WIN1252");
        banco_->exec("CREATE TABLE BANCOS (CODIGO VARCHAR(3), NOME VARCHAR(60))");
        banco_->exec("INSERT INTO BANCOS VALUES ('001', 'Banco do Brasil')");
        banco_->detach();  // for tabrino-cli's own embedded engine
    }
    static void TearDownTestSuite() {
        delete banco_;
        banco_ = nullptr;
    }
    static std::vector<std::string> OrigemQueAbre() {
        return {"--source-kind", "FIREBIRD", "--source-server",   PastaBanco(),
                "--source-user", "SYSDBA",   "--source-database", BancoOk()};
    }
    // The suite's database: its folder and its file.
    static std::string PastaBanco() { return banco_->server(); }
    static std::string BancoOk() { return banco_->database(); }

    // Runs with an earlier log in the working directory.
    Outcome RodaComLogAnterior(std::vector<std::string> args) {
        writeFile(pasta_.path() / "Tabrino.ERR", LogAnterior);
        return run({std::move(args), pasta_.path(), {}});
    }
    std::string Log() const { return readFile(pasta_.path() / "Tabrino.ERR"); }

    testkit::TempFolder pasta_{"tabrino-cli"};

private:
    static testkit::FirebirdTestDb* banco_;
};

testkit::FirebirdTestDb* Saidas::banco_ = nullptr;

std::vector<std::string> Mais(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct CasoConexao {
    const char* nome;
    int status;
    // Arguments, built when the suite's database exists.
    std::vector<std::string> (*args)();
};

std::ostream& operator<<(std::ostream& os, const CasoConexao& c) { return os << c.nome; }

class FalhaDeConexao : public Saidas, public ::testing::WithParamInterface<CasoConexao> {
public:
    using Saidas::BancoOk;
    using Saidas::OrigemQueAbre;
    using Saidas::PastaBanco;
};

// The box's text on standard error followed by the driver's reason, the
// status, no summary, and the log of the earlier run left exactly as it was.
TEST_P(FalhaDeConexao, SaiComOCodigoEALogAnteriorIntacto) {
    const CasoConexao& caso = GetParam();
    const Outcome r = RodaComLogAnterior(caso.args());
    EXPECT_EQ(r.status, caso.status) << r.err;
    const std::string_view texto = caso.status == 2 ? conv::TextoErroOrigem : conv::TextoErroDestino;
    const std::string primeira = std::string(texto) + "\ntabrino-cli: ";
    EXPECT_EQ(r.err.substr(0, primeira.size()), primeira) << r.err;
    EXPECT_GT(r.err.size(), primeira.size() + 1) << "no reason after the box";
    EXPECT_EQ(r.err.back(), '\n');
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Log(), LogAnterior);
}

std::string PortaLocal() { return "127.0.0.1," + std::to_string(testkit::closedPort()); }

INSTANTIATE_TEST_SUITE_P(
    Tabela, FalhaDeConexao,
    ::testing::Values(
        CasoConexao{"OrigemMssqlPortaFechada", 2,
                    [] {
                        return std::vector<std::string>{
                            "--source-kind", "MSSQL",    "--source-server",   PortaLocal(),
                            "--target-kind", "FIREBIRD", "--target-server",   FalhaDeConexao::PastaBanco(),
                            "--target-user", "SYSDBA",   "--target-database", FalhaDeConexao::BancoOk()};
                    }},
        CasoConexao{"OrigemFirebirdArquivoInexistente", 2,
                    [] {
                        return std::vector<std::string>{
                            "--source-kind", "FIREBIRD", "--source-server",   FalhaDeConexao::PastaBanco(),
                            "--source-user", "SYSDBA",   "--source-database", "NAOEXISTE.FDB"};
                    }},
        CasoConexao{"OrigemFirebirdPortaFechada", 2,
                    [] {
                        return std::vector<std::string>{
                            "--source-kind",
                            "FIREBIRD",
                            "--source-server",
                            "127.0.0.1/" + std::to_string(testkit::closedPort()) + ":" + FalhaDeConexao::PastaBanco(),
                            "--source-user",
                            "SYSDBA",
                            "--source-database",
                            FalhaDeConexao::BancoOk()};
                    }},
        CasoConexao{"DestinoMysqlPortaFechada", 3,
                    [] {
                        return Mais(FalhaDeConexao::OrigemQueAbre(),
                                    {"--target-kind", "MYSQL", "--target-server", PortaLocal()});
                    }},
        CasoConexao{"DestinoMssqlPortaFechada", 3,
                    [] {
                        return Mais(FalhaDeConexao::OrigemQueAbre(),
                                    {"--target-kind", "MSSQL", "--target-server", PortaLocal()});
                    }},
        CasoConexao{"DestinoFirebirdArquivoInexistente", 3,
                    [] {
                        return Mais(FalhaDeConexao::OrigemQueAbre(),
                                    {"--target-kind", "FIREBIRD", "--target-server", FalhaDeConexao::PastaBanco(),
                                     "--target-user", "SYSDBA", "--target-database", "NAOEXISTE.FDB"});
                    }}),
    [](const ::testing::TestParamInfo<CasoConexao>& i) { return std::string(i.param.nome); });

// The log cannot be created (a folder holds its name): the run ends outside
// the table guards, its message goes to standard error, and no table is
// touched.
TEST_F(Saidas, LogQueNaoPodeSerCriadoSaiCom4) {
    std::filesystem::create_directory(pasta_.path() / "Tabrino.ERR");
    const Outcome r = run({Mais(OrigemQueAbre(), {"--target-kind", "FIREBIRD", "--target-server", PastaBanco(),
                                                  "--target-user", "SYSDBA", "--target-database", BancoOk()}),
                           pasta_.path(),
                           {}});
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find(conv::TextoFim), std::string::npos) << r.err;
    // The message of the error box: the failure's text with its full stop.
    EXPECT_EQ(r.err.back(), '\n');
    EXPECT_EQ(r.err[r.err.size() - 2], '.') << r.err;
    EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace tabrino::teste
