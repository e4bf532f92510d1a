// Whole runs of tabrino-cli from a Firebird source file (embedded engine)
// into the test MariaDB: the log, the rows, the per-table output and
// summary, where the target's password comes from, and the terminal.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>

#include "common/firebirddb.h"
#include "common/mariadb.h"
#include "common/process.h"
#include "common/tempfolder.h"
#include "conversion/conversor.h"

namespace tabrino::teste {
namespace {

using testkit::Command;
using testkit::Outcome;
using testkit::readFile;
using testkit::run;
using testkit::runOnTerminal;
using testkit::writeFile;

// Two tables of the program's list. CONTATOS carries the hostile values:
// blanks around text, accents and the euro sign in a WIN1252 database,
// NULLs, a date at 30 December 1899 00:00, logical values, and a record the
// target refuses (a CPF it already has).
const char* const FonteSql[] = {
    R"(CREATE TABLE CONTATOS (
  CODIGO INTEGER NOT NULL,
  NOME VARCHAR(40),
  LIMITE NUMERIC(15,2),
  NASCIMENTO DATE,
  ATIVO BOOLEAN,
  CPF VARCHAR(14)
))",
    "INSERT INTO CONTATOS VALUES (1, '  José Conceição  ', 1234.50, '1980-05-17', TRUE, '111')",
    "INSERT INTO CONTATOS VALUES (2, 'Müller & Filhos €', NULL, NULL, NULL, '222')",
    "INSERT INTO CONTATOS VALUES (3, 'Recusado', 10, '2000-01-01', FALSE, '111')",
    "INSERT INTO CONTATOS VALUES (4, 'Ana', -0.01, '1899-12-30', FALSE, '444')",
    "CREATE TABLE VENDREGI (VENDEDOR INTEGER, REGIAO VARCHAR(20))",
    "INSERT INTO VENDREGI VALUES (7, 'Sul')",
    "INSERT INTO VENDREGI VALUES (8, 'Nordeste')",
};

using testkit::FirebirdTestDb;
using testkit::MariaDbTestDb;

class Execucoes : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        origem_ = new FirebirdTestDb(FirebirdTestDb::Where::Embedded, "WIN1252");
        for (const char* sql : FonteSql) origem_->exec(sql);
        origem_->detach();  // for tabrino-cli's own embedded engine
    }
    static void TearDownTestSuite() {
        delete origem_;
        origem_ = nullptr;
    }

    void SetUp() override {
        senha_ = MariaDbTestDb::password();
        mariadb_ = std::make_unique<MariaDbTestDb>();
        mariadb_->exec(
            "CREATE TABLE CONTATOS (codigo INT NOT NULL PRIMARY KEY, nome VARCHAR(40), limite DECIMAL(15,2), "
            "nascimento DATE, ativo CHAR(1), cpf VARCHAR(14), UNIQUE KEY contatos_cpf (cpf)) CHARACTER SET utf8mb4");
        mariadb_->exec("CREATE TABLE VENDREGI (vendedor INT, regiao VARCHAR(20))");
        mariadb_->exec("INSERT INTO VENDREGI VALUES (99, 'linha antiga')");
    }

    std::vector<std::string> Args() const {
        return {"--source-kind",     "FIREBIRD",
                "--source-server",   origem_->server(),
                "--source-user",     "SYSDBA",
                "--source-database", origem_->database(),
                "--target-kind",     "MYSQL",
                "--target-server",   MariaDbTestDb::server(),
                "--target-user",     MariaDbTestDb::user(),
                "--target-database", mariadb_->name()};
    }
    std::string Log() const { return readFile(pasta_.path() / "Tabrino.ERR"); }

    // Nothing the run printed or logged holds the password.
    void SemSenha(const Outcome& r) const {
        EXPECT_EQ(r.out.find(senha_), std::string::npos) << "password on standard output";
        EXPECT_EQ(r.err.find(senha_), std::string::npos) << "password on standard error";
        EXPECT_EQ(Log().find(senha_), std::string::npos) << "password in the log";
    }

    testkit::TempFolder pasta_{"tabrino-cli"};
    std::string senha_;
    std::unique_ptr<MariaDbTestDb> mariadb_;

private:
    static FirebirdTestDb* origem_;
};

FirebirdTestDb* Execucoes::origem_ = nullptr;

std::vector<std::string> Linhas(const std::string& texto, const std::string& fim = "\n") {
    std::vector<std::string> linhas;
    std::size_t ini = 0;
    for (std::size_t p; (p = texto.find(fim, ini)) != std::string::npos; ini = p + fim.size()) {
        linhas.push_back(texto.substr(ini, p - ini));
    }
    if (ini < texto.size()) linhas.push_back(texto.substr(ini));
    return linhas;
}

TEST_F(Execucoes, CopiaAsTabelasGravaOLogEResume) {
    const Outcome r = run({Args(), pasta_.path(), {{"TABRINO_TARGET_PASSWORD", senha_}}});
    // A record was refused: the run reached its end, with a loss (5).
    ASSERT_EQ(r.status, 5) << r.err << r.out;
    EXPECT_EQ(r.err, std::string(conv::TextoFim) + "\n");
    SemSenha(r);

    // The log: CR LF lines, an empty line after each entry, one failure line
    // for the refused record with MariaDB's own message.
    const auto log = Linhas(Log(), "\r\n");
    ASSERT_EQ(log.size(), 10u) << Log();
    EXPECT_TRUE(std::regex_match(log[0], std::regex("Hora inicial:\\d\\d:\\d\\d:\\d\\d"))) << log[0];
    EXPECT_TRUE(std::regex_match(log[2], std::regex("Tabela: CONTATOS - Reg\\. 3 \\[.*Duplicate entry '111'.*\\]")))
        << log[2];
    EXPECT_EQ(log[4], "Tabela: CONTATOS - Total Registros: 4 - Importados: 4");
    EXPECT_EQ(log[6], "Tabela: VENDREGI - Total Registros: 2 - Importados: 2");
    EXPECT_TRUE(std::regex_match(log[8], std::regex("Hora final\\.\\.:\\d\\d:\\d\\d:\\d\\d"))) << log[8];
    for (std::size_t i = 1; i < log.size(); i += 2) EXPECT_EQ(log[i], "") << i;

    // The rows, by the program's value rules.
    EXPECT_EQ(mariadb_->column("SELECT CONCAT_WS('|', codigo, nome, IFNULL(limite, 'NULL'), "
                               "IFNULL(nascimento, 'NULL'), ativo, cpf) FROM CONTATOS ORDER BY codigo"),
              (std::vector<std::string>{"1|José Conceição|1234.50|1980-05-17|S|111",
                                        "2|Müller & Filhos €|NULL|NULL|N|222", "4|Ana|-0.01|NULL|N|444"}));
    EXPECT_EQ(mariadb_->column("SELECT CONCAT(vendedor, ' ', regiao) FROM VENDREGI ORDER BY vendedor"),
              (std::vector<std::string>{"7 Sul", "8 Nordeste"}));

    // Not a terminal: one plain line per table copied, 218 in list order.
    const auto saida = Linhas(r.out);
    std::vector<std::string> porTabela;
    std::copy_if(saida.begin(), saida.end(), std::back_inserter(porTabela),
                 [](const std::string& l) { return std::regex_search(l, std::regex("^Tabela \\d+ de 218: ")); });
    ASSERT_EQ(porTabela.size(), 218u) << r.out;
    EXPECT_EQ(porTabela.front().rfind("Tabela 1 de 218: AGENDA - não copiada: ", 0), 0u) << porTabela.front();
    EXPECT_EQ(porTabela.back().rfind("Tabela 218 de 218: VENDREGI - origem 2, gravados 2, recusados 0, ", 0), 0u)
        << porTabela.back();
    EXPECT_EQ(std::count_if(porTabela.begin(), porTabela.end(),
                            [](const std::string& l) {
                                return l.find(": CONTATOS - origem 4, gravados 3, recusados 1, ") != std::string::npos;
                            }),
              1);
    // No "\r" redraws off a terminal.
    EXPECT_EQ(r.out.find('\r'), std::string::npos);

    // The summary: the two tables that were copied, their total, and the
    // names of the others.
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\nCONTATOS +4 +3 +1 +[0-9.,]+ s\n"))) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\nVENDREGI +2 +2 +0 +[0-9.,]+ s\n"))) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\nTotal \\(2 tabelas\\) +6 +5 +1 +[0-9.,]+ s\n"))) << r.out;
    EXPECT_NE(r.out.find("Não copiadas (216): AGENDA, AGENDACONF,"), std::string::npos) << r.out;
}

// Nobody reads the progress any more: the run still goes to its end.
TEST_F(Execucoes, SaidaFechadaNaoInterrompeAConversao) {
    Command c{Args(), pasta_.path(), {{"TABRINO_TARGET_PASSWORD", senha_}}};
    c.closedOutput = true;
    const Outcome r = run(c);
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_EQ(r.err, std::string(conv::TextoFim) + "\n");
    EXPECT_NE(Log().find("Tabela: VENDREGI - Total Registros: 2 - Importados: 2\r\n"), std::string::npos) << Log();
}

// Where the target's password comes from, in order: the environment, the
// file, the terminal (none here), the installation setting, else empty.
struct CasoSenha {
    const char* nome;
    enum Valor { Nenhum, Certa, Errada } ambiente, arquivo, instalacao;
    const char* finalDoArquivo;  // what follows the password in its file
    int status;
};

std::ostream& operator<<(std::ostream& os, const CasoSenha& c) { return os << c.nome; }

class OrigemDaSenha : public Execucoes, public ::testing::WithParamInterface<CasoSenha> {};

TEST_P(OrigemDaSenha, UsaAPrimeiraFonteDisponivel) {
    const CasoSenha& caso = GetParam();
    auto valor = [&](CasoSenha::Valor v) { return v == CasoSenha::Certa ? senha_ : std::string("errada-x9"); };
    Command c{Args(), pasta_.path(), {}};
    // The installation setting is read from $XDG_CONFIG_HOME/tabrino/senhas.conf.
    const auto config = pasta_.path() / "config";
    c.environment["XDG_CONFIG_HOME"] = config.string();
    if (caso.ambiente != CasoSenha::Nenhum) c.environment["TABRINO_TARGET_PASSWORD"] = valor(caso.ambiente);
    if (caso.arquivo != CasoSenha::Nenhum) {
        const auto arquivo = pasta_.path() / "senha-destino";
        writeFile(arquivo, valor(caso.arquivo) + caso.finalDoArquivo);
        c.args.push_back("--target-password-file");
        c.args.push_back(arquivo.string());
    }
    if (caso.instalacao != CasoSenha::Nenhum) {
        std::filesystem::create_directories(config / "tabrino");
        writeFile(config / "tabrino" / "senhas.conf", "destino=" + valor(caso.instalacao) + "\n");
        ::chmod((config / "tabrino" / "senhas.conf").c_str(), 0600);
    }
    const Outcome r = run(c);
    EXPECT_EQ(r.status, caso.status) << r.err;
    const std::string_view esperado = caso.status == 5 ? conv::TextoFim : conv::TextoErroDestino;
    EXPECT_NE(r.err.find(esperado), std::string::npos) << r.err;
    SemSenha(r);
}

INSTANTIATE_TEST_SUITE_P(
    Tabela, OrigemDaSenha,
    ::testing::Values(
        CasoSenha{"Ambiente", CasoSenha::Certa, CasoSenha::Nenhum, CasoSenha::Nenhum, "", 5},
        CasoSenha{"AmbienteAntesDoArquivo", CasoSenha::Errada, CasoSenha::Certa, CasoSenha::Nenhum, "", 3},
        CasoSenha{"Arquivo", CasoSenha::Nenhum, CasoSenha::Certa, CasoSenha::Nenhum, "\n", 5},
        CasoSenha{"ArquivoComCrLf", CasoSenha::Nenhum, CasoSenha::Certa, CasoSenha::Nenhum, "\r\n", 5},
        CasoSenha{"ArquivoAntesDaInstalacao", CasoSenha::Nenhum, CasoSenha::Errada, CasoSenha::Certa, "", 3},
        CasoSenha{"Instalacao", CasoSenha::Nenhum, CasoSenha::Nenhum, CasoSenha::Certa, "", 5},
        CasoSenha{"NenhumaFonteEVazia", CasoSenha::Nenhum, CasoSenha::Nenhum, CasoSenha::Nenhum, "", 3}),
    [](const ::testing::TestParamInfo<CasoSenha>& i) { return std::string(i.param.nome); });

// On a terminal: both passwords are asked without echo, and the progress is
// redrawn in place.
TEST_F(Execucoes, NoTerminalPerguntaSemEcoERedesenhaOAndamento) {
    Command c{Args(), pasta_.path(), {{"TERM", "xterm"}, {"XDG_CONFIG_HOME", (pasta_.path() / "c").string()}}};
    const Outcome r =
        runOnTerminal(c, {{"Senha do banco origem (FIREBIRD, usuário SYSDBA): ", ""},
                          {"Senha do banco destino (MYSQL, usuário " + MariaDbTestDb::user() + "): ", senha_}});
    EXPECT_EQ(r.status, 5) << r.out;
    // A terminal with echo on would have shown what was typed.
    EXPECT_EQ(r.out.find(senha_), std::string::npos) << "the password was echoed";
    EXPECT_EQ(readFile(pasta_.path() / "Tabrino.ERR").find(senha_), std::string::npos);
    EXPECT_NE(r.out.find("\rTabela 1 de 218 AGENDA: 0 registros\x1b[K"), std::string::npos) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\rTabela 218 de 218 VENDREGI: 2/2 registros"))) << r.out;
    // The plain per-table lines are for pipes only.
    EXPECT_EQ(r.out.find("não copiada"), std::string::npos);
    EXPECT_NE(r.out.find(std::string(conv::TextoFim)), std::string::npos);
    EXPECT_NE(r.out.find("Não copiadas (216):"), std::string::npos);
    EXPECT_EQ(mariadb_->column("SELECT COUNT(*) FROM CONTATOS"), std::vector<std::string>{"3"});
}

}  // namespace
}  // namespace tabrino::teste
