// Sources that can be opened but not read: a Firebird database in
// single-user shutdown behind the test server, and a table the source login
// may not read. The target must keep its rows: nothing is emptied that is
// not refilled.

#include <gtest/gtest.h>

#include "apoio.h"
#include "common/environment.h"
#include "common/mariadb.h"
#include "conversion/conversor.h"

namespace tabrino::teste {
namespace {

using testkit::Command;
using testkit::FirebirdTestDb;
using testkit::MariaDbTestDb;
using testkit::Outcome;
using testkit::requiredEnv;

class OrigemIlegivel : public ::testing::Test {
protected:
    void SetUp() override {
        for (const std::string& s : TabelasDestino()) destino_.exec(s);
    }

    Outcome Roda(const FirebirdTestDb& origem, const std::string& usuario, const std::string& senha) {
        return testkit::run(
            {ArgsExecucao(origem, usuario, MariaDbTestDb::server(), MariaDbTestDb::user(), destino_.name()),
             pasta_.path(),
             {{"TABRINO_SOURCE_PASSWORD", senha}, {"TABRINO_TARGET_PASSWORD", senhaDestino_}}});
    }

    // The table still holds only the row of the earlier load.
    void Intocada(const std::string& tabela) {
        EXPECT_EQ(destino_.column("SELECT CAST(codigo AS CHAR) FROM " + tabela), std::vector<std::string>{"-1"})
            << tabela << " was emptied or changed";
    }

    std::string Log() const { return testkit::readFile(pasta_.path() / "Tabrino.ERR"); }

    Cronometro cronometro_;
    testkit::TempFolder pasta_{"tabrino-falhas"};
    std::string senhaDestino_ = MariaDbTestDb::password();
    MariaDbTestDb destino_;
};

// gfix through the test server; the password goes in the environment
// (ISC_PASSWORD), never on gfix's command line.
void Gfix(const FirebirdTestDb& banco, const std::vector<std::string>& opcoes) {
    Command c{opcoes, {}, {{"ISC_USER", banco.user()}, {"ISC_PASSWORD", banco.password()}}};
    c.program = "/usr/bin/gfix";
    c.args.push_back(banco.server() + "/" + banco.database());
    const Outcome r = testkit::run(c);
    if (r.status != 0) throw std::runtime_error("gfix failed: " + r.out + r.err);
}

TEST_F(OrigemIlegivel, BancoEmDesligamentoMonousuarioNaoEsvaziaODestino) {
    FirebirdTestDb origem(FirebirdTestDb::Where::Server, "UTF8");
    CriaOrigem(origem, 500);
    origem.detach();
    Gfix(origem, {"-shut", "single", "-force", "0"});
    struct Religa {
        const FirebirdTestDb& b;
        ~Religa() {
            try {
                Gfix(b, {"-online"});
            } catch (...) {
            }
        }
    } religa{origem};

    const Outcome r = Roda(origem, origem.user(), origem.password());

    EXPECT_TRUE(TerminouCom(r, 5));
    EXPECT_NE(r.err.find(conv::TextoFim), std::string::npos) << r.err;
    for (const std::string& t : NomesTabelas) {
        Intocada(t);
        EXPECT_NE(r.out.find(": " + t + " - não copiada: "), std::string::npos) << t << "\n" << SaidaUtil(r.out);
    }
    const std::string log = Log();
    ASSERT_TRUE(LogBemFormado(log));
    EXPECT_EQ(Entradas(log).size(), 2u) << "only the start and end lines: " << log;
    EXPECT_TRUE(SemSenhas(r, log, {origem.password(), senhaDestino_}));
}

TEST_F(OrigemIlegivel, TabelaQueOUsuarioNaoPodeLerNaoEsvaziaODestino) {
    // The embedded engine takes the login's name as given and applies its
    // privileges: LEITOR may read every table but CLIENTES.
    FirebirdTestDb origem(FirebirdTestDb::Where::Embedded, "UTF8");
    CriaOrigem(origem, 500);
    for (const char* t : {"BANCOS", "PRODUTOS", "VENDEDOR"})
        origem.exec(std::string("GRANT SELECT ON ") + t + " TO USER LEITOR");
    origem.detach();

    const Outcome r = Roda(origem, "LEITOR", "");

    EXPECT_TRUE(TerminouCom(r, 5));
    Intocada("CLIENTES");
    EXPECT_NE(r.out.find(": CLIENTES - não copiada: "), std::string::npos) << SaidaUtil(r.out);
    EXPECT_NE(r.out.find("no permission for SELECT access to TABLE CLIENTES"), std::string::npos) << SaidaUtil(r.out);
    EXPECT_EQ(destino_.column("SELECT CONCAT(COUNT(*), ' ', MIN(codigo)) FROM BANCOS"),
              std::vector<std::string>{"2 1"});
    EXPECT_EQ(destino_.column("SELECT CONCAT(COUNT(*), ' ', MIN(codigo)) FROM PRODUTOS"),
              std::vector<std::string>{"300 1"});
    const std::string log = Log();
    ASSERT_TRUE(LogBemFormado(log));
    EXPECT_EQ(EntradasCom(log, "Tabela: CLIENTES - ").size(), 0u) << log;
    EXPECT_EQ(EntradasCom(log, "Tabela: VENDEDOR - "),
              std::vector<std::string>{"Tabela: VENDEDOR - Total Registros: 300 - Importados: 300"});
    EXPECT_TRUE(SemSenhas(r, log, {senhaDestino_}));
}

}  // namespace
}  // namespace tabrino::teste
