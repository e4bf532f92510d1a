// Logins carry every character of what the user typed: MariaDB passwords
// with blanks at either end, Firebird passwords and database paths with
// accents. Each case makes a login (or a folder) of its own and runs a whole
// conversion with it; the same password trimmed must not log in, so the
// blanks are really what is tested.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>

#include "apoio.h"
#include "common/environment.h"
#include "common/mariadb.h"
#include "conversion/conversor.h"
#include "conversion/tabelas.h"

namespace tabrino::teste {
namespace {

using testkit::Command;
using testkit::FirebirdTestDb;
using testkit::MariaDbTestDb;
using testkit::Outcome;
using testkit::requiredEnv;

std::string Unico(const std::string& prefixo) {
    static std::atomic<int> n{0};
    return prefixo + std::to_string(getpid()) + "_" + std::to_string(n++);
}

// Statements as MariaDB's root, through the test server's socket and the
// client's standard input (they hold passwords).
void ComoRoot(const std::string& sql) {
    Command c{{"--no-defaults", "--protocol=socket", "--socket=" + requiredEnv("TABRINO_TEST_MYSQL_SOCKET"), "-uroot"},
              {},
              {}};
    c.program = "/usr/bin/mariadb";
    c.input = sql;
    const Outcome r = testkit::run(c);
    if (r.status != 0) throw std::runtime_error("mariadb as root: " + r.err);
}

std::string LiteralSql(const std::string& s) {
    std::string r = "'";
    for (char ch : s) {
        if (ch == '\'' || ch == '\\') r += ch;
        r += ch;
    }
    return r + "'";
}

struct CasoBrancos {
    const char* nome;
    const char* antes;
    const char* depois;
};

std::ostream& operator<<(std::ostream& os, const CasoBrancos& c) { return os << c.nome; }

class SenhaMariaDbComBrancos : public ::testing::TestWithParam<CasoBrancos> {
protected:
    void SetUp() override {
        senha_ = std::string(GetParam().antes) + "Sb" + std::to_string(getpid()) + "x" + GetParam().depois;
        ComoRoot("CREATE USER '" + usuario_ + "'@'127.0.0.1' IDENTIFIED BY " + LiteralSql(senha_) +
                 ";\nGRANT ALL ON `" + destino_.name() + "`.* TO '" + usuario_ + "'@'127.0.0.1';\n");
        for (const std::string& s : TabelasDestino()) destino_.exec(s);
        CriaOrigem(origem_, 50);
        origem_.detach();
    }
    void TearDown() override { ComoRoot("DROP USER IF EXISTS '" + usuario_ + "'@'127.0.0.1';\n"); }

    Outcome Roda(const std::string& senha, const std::string& pasta) {
        const auto p = pasta_.path() / pasta;
        std::filesystem::create_directories(p);
        return testkit::run({ArgsExecucao(origem_, "SYSDBA", MariaDbTestDb::server(), usuario_, destino_.name()),
                             p,
                             {{"TABRINO_SOURCE_PASSWORD", ""}, {"TABRINO_TARGET_PASSWORD", senha}}});
    }

    Cronometro cronometro_;
    testkit::TempFolder pasta_{"tabrino-falhas"};
    MariaDbTestDb destino_;
    FirebirdTestDb origem_{FirebirdTestDb::Where::Embedded, "UTF8"};
    std::string usuario_ = Unico("tfb");
    std::string senha_;
};

TEST_P(SenhaMariaDbComBrancos, EntraComOsBrancos) {
    const Outcome aparada = Roda(conv::Apara(senha_), "aparada");
    EXPECT_TRUE(TerminouCom(aparada, 3)) << "the server took the trimmed password: the case proves nothing";

    const Outcome r = Roda(senha_, "inteira");
    EXPECT_TRUE(TerminouCom(r, 0));
    EXPECT_EQ(destino_.column("SELECT CONCAT(COUNT(*), ' ', MIN(codigo)) FROM CLIENTES"),
              std::vector<std::string>{"50 1"});
    const std::string log = testkit::readFile(pasta_.path() / "inteira" / "Tabrino.ERR");
    EXPECT_TRUE(LogBemFormado(log));
    // The password as typed, and its inner part, never shown.
    EXPECT_TRUE(SemSenhas(r, log, {senha_, conv::Apara(senha_)}));
    EXPECT_TRUE(SemSenhas(aparada, "", {senha_, conv::Apara(senha_)}));
}

INSTANTIATE_TEST_SUITE_P(Tabela, SenhaMariaDbComBrancos,
                         ::testing::Values(CasoBrancos{"BrancoNoInicio", " ", ""}, CasoBrancos{"BrancoNoFim", "", " "},
                                           CasoBrancos{"DoisDeCadaLado", "  ", "  "}),
                         [](const ::testing::TestParamInfo<CasoBrancos>& i) { return std::string(i.param.nome); });

// Firebird: a login made on the test server with an accented password, and
// source files in folders with accented names (through the server and the
// embedded engine).
struct CasoFirebird {
    const char* nome;
    bool servidor;
    bool senhaComAcentos;
    const char* pasta;  // the folder the source file is moved to; "" keeps it
};

std::ostream& operator<<(std::ostream& os, const CasoFirebird& c) { return os << c.nome; }

class FirebirdComAcentos : public ::testing::TestWithParam<CasoFirebird> {
protected:
    Cronometro cronometro_;
    testkit::TempFolder pasta_{"tabrino-falhas"};
    MariaDbTestDb destino_;
};

TEST_P(FirebirdComAcentos, EntraELeAOrigem) {
    const CasoFirebird& caso = GetParam();
    for (const std::string& s : TabelasDestino()) destino_.exec(s);
    FirebirdTestDb origem(caso.servidor ? FirebirdTestDb::Where::Server : FirebirdTestDb::Where::Embedded, "UTF8");
    CriaOrigem(origem, 50);

    std::string usuario = origem.user(), senha = origem.password();
    struct Login {
        FirebirdTestDb& banco;
        std::string nome;
        ~Login() {
            if (nome.empty()) return;
            try {
                banco.exec("DROP USER " + nome + " USING PLUGIN Srp");
            } catch (...) {
            }
        }
    } login{origem, {}};
    if (caso.senhaComAcentos) {
        usuario = Unico("TFA");
        senha = "Senhã-çõé-€" + std::to_string(getpid());
        origem.exec("CREATE USER " + usuario + " PASSWORD " + LiteralSql(senha) + " USING PLUGIN Srp");
        login.nome = usuario;
        for (const std::string& t : NomesTabelas) origem.exec("GRANT SELECT ON " + t + " TO USER " + usuario);
    }
    origem.detach();

    // The same database under a folder with accents: a copy, read where it
    // lies (the server and the program see the same files).
    std::string servidor = origem.server();
    std::filesystem::path copia;
    if (*caso.pasta) {
        const auto pasta = pasta_.path() / caso.pasta;
        std::filesystem::create_directories(pasta);
        const std::string arquivo =
            servidor.substr(servidor.find(":/") == std::string::npos ? 0 : servidor.find(":/") + 1) + "/" +
            origem.database();
        copia = pasta / origem.database();
        std::filesystem::copy_file(arquivo, copia);
        servidor = caso.servidor ? servidor.substr(0, servidor.find(":/") + 1) + pasta.string() : pasta.string();
    }
    std::vector<std::string> args =
        ArgsExecucao(origem, usuario, MariaDbTestDb::server(), MariaDbTestDb::user(), destino_.name());
    args[3] = servidor;

    const std::string senhaDestino = MariaDbTestDb::password();
    // Under the plainest locale, as a service may run it: the fields are
    // UTF-8 whatever the locale says.
    const Outcome r = testkit::run({args,
                                    pasta_.path(),
                                    {{"TABRINO_SOURCE_PASSWORD", senha},
                                     {"TABRINO_TARGET_PASSWORD", senhaDestino},
                                     {"LC_ALL", "C"},
                                     {"LANG", "C"}}});

    EXPECT_TRUE(TerminouCom(r, 0));
    EXPECT_EQ(destino_.column("SELECT CONCAT(COUNT(*), ' ', MIN(codigo)) FROM CLIENTES"),
              std::vector<std::string>{"50 1"});
    EXPECT_EQ(destino_.column("SELECT nome FROM BANCOS WHERE codigo = 2"), std::vector<std::string>{"Caixa Econômica"});
    const std::string log = testkit::readFile(pasta_.path() / "Tabrino.ERR");
    EXPECT_TRUE(LogBemFormado(log));
    EXPECT_TRUE(SemSenhas(r, log, {senha, senhaDestino}));
}

INSTANTIATE_TEST_SUITE_P(Tabela, FirebirdComAcentos,
                         ::testing::Values(CasoFirebird{"SenhaComAcentosNoServidor", true, true, ""},
                                           CasoFirebird{"PastaComAcentosNoServidor", true, false, "Área de troca/ação"},
                                           CasoFirebird{"PastaComAcentosNoArquivo", false, false,
                                                        "Área de troca/ação"}),
                         [](const ::testing::TestParamInfo<CasoFirebird>& i) { return std::string(i.param.nome); });

}  // namespace
}  // namespace tabrino::teste
