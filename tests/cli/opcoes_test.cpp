// Usage errors and --help: decided before any database is touched.

#include <gtest/gtest.h>

#include <filesystem>

#include "common/process.h"
#include "common/tempfolder.h"
#include "conversion/padroes.h"

namespace tabrino::teste {
namespace {

using testkit::Outcome;
using testkit::run;
using testkit::runOnTerminal;

// One row of the table of usage errors. GoogleTest builds the test's name from nome, so it must be
// unique in the table and hold only letters, digits and underscores. The message is matched as a
// substring, so a row can leave out the text around it.
struct CasoUso {
    const char* nome;
    std::vector<std::string> args;
    const char* erroEsperado;  // part of the message on standard error
};

// GoogleTest finds this through argument-dependent lookup and shows the case's name when a test
// fails, where it would otherwise dump the bytes of the struct.
std::ostream& operator<<(std::ostream& os, const CasoUso& c) { return os << c.nome; }

class OpcoesInvalidas : public ::testing::TestWithParam<CasoUso> {};

// Every usage error: status 64, its reason on standard error, nothing on
// standard output, no log, and nothing of what followed a password option.
TEST_P(OpcoesInvalidas, SaiCom64SemTocarEmNada) {
    const CasoUso& caso = GetParam();
    // The child works in this fresh folder, so a log found there at the end can only come from
    // this run.
    testkit::TempFolder pasta{"tabrino-cli"};
    const Outcome r = run({caso.args, pasta.path(), {}});
    EXPECT_EQ(r.status, 64);
    EXPECT_NE(r.err.find(caso.erroEsperado), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--help"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    // Only the rows that pass s3gr3d0 put this to the test. Standard output was already required
    // to be empty, so looking at standard error covers both streams.
    EXPECT_EQ(r.err.find("s3gr3d0"), std::string::npos) << "a password reached the output: " << r.err;
    EXPECT_FALSE(std::filesystem::exists(pasta.path() / "Tabrino.ERR"));
}

// The rows cover both spellings of a value, "--option value" and "--option=value". Kinds must
// match exactly: lower case and a trailing blank are refused, and MYSQL is valid as a target but
// not as a source.
INSTANTIATE_TEST_SUITE_P(
    Tabela, OpcoesInvalidas,
    ::testing::Values(
        CasoUso{"OpcaoDesconhecida", {"--source-host", "x"}, "opção desconhecida: --source-host"},
        CasoUso{"OpcaoCurta", {"-h"}, "argumento inesperado: -h"},
        CasoUso{"ArgumentoSolto", {"LOJAMODELO"}, "argumento inesperado: LOJAMODELO"},
        CasoUso{"FaltaValor", {"--target-server"}, "falta o valor de --target-server"},
        CasoUso{"FaltaValorDepoisDeOutras",
                {"--source-user", "sa", "--source-database"},
                "falta o valor de --source-database"},
        CasoUso{"OpcaoRepetida", {"--source-server", "a", "--source-server=b"}, "opção repetida: --source-server"},
        CasoUso{"OrigemMySql", {"--source-kind", "MYSQL"}, "--source-kind deve ser MSSQL ou FIREBIRD"},
        CasoUso{"TipoEmMinusculas", {"--source-kind=firebird"}, "--source-kind deve ser MSSQL ou FIREBIRD"},
        CasoUso{"TipoComBranco", {"--target-kind", "MYSQL "}, "--target-kind deve ser MSSQL, FIREBIRD ou MYSQL"},
        CasoUso{"DestinoVazio", {"--target-kind="}, "--target-kind deve ser MSSQL, FIREBIRD ou MYSQL"},
        CasoUso{"SenhaOrigemNaLinha", {"--source-password", "s3gr3d0"}, "senhas não são aceitas"},
        CasoUso{"SenhaDestinoNaLinha", {"--target-password=s3gr3d0"}, "senhas não são aceitas"},
        CasoUso{"SenhaGenerica", {"--password", "s3gr3d0"}, "senhas não são aceitas"},
        CasoUso{"ArquivoDeSenhaVazio", {"--source-password-file="}, "nome de arquivo vazio"},
        CasoUso{"ArquivoDeSenhaInexistente",
                {"--target-password-file", "/nonexistent/tabrino/senha"},
                "não foi possível ler o arquivo de senha /nonexistent/tabrino/senha"}),
    [](const ::testing::TestParamInfo<CasoUso>& i) { return std::string(i.param.nome); });

// On a terminal too: a password file that cannot be read is reported before
// anyone is asked to type a password.
TEST(ArquivoDeSenha, IlegivelAntesDeQualquerPergunta) {
    testkit::TempFolder pasta{"tabrino-cli"};
    const Outcome r = runOnTerminal(
        {{"--source-kind", "FIREBIRD", "--target-password-file", "/nonexistent/tabrino/senha"}, pasta.path(), {}}, {});
    EXPECT_EQ(r.status, 64);
    // The message is looked for in r.out because a terminal carries standard output and standard
    // error as one stream.
    EXPECT_NE(r.out.find("não foi possível ler o arquivo de senha"), std::string::npos) << r.out;
    // This is the common start of the password questions, so its absence shows that none was
    // asked.
    EXPECT_EQ(r.out.find("Senha do banco"), std::string::npos) << r.out;
}

// The kind MYSQL given for the source ends with status 64 in the table above; together with --help
// the run must end with 0 and print the help on standard output.
TEST(Ajuda, ExplicaOpcoesSenhasSaidasECodigos) {
    testkit::TempFolder pasta{"tabrino-cli"};
    // --help answers even beside a kind outside the lists.
    const Outcome r = run({{"--source-kind", "MYSQL", "--help"}, pasta.path(), {}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The blanks around the exit codes are part of the search: "  4 " is not satisfied by the 4 in
    // "  64 ", so each code needs its own entry.
    for (const char* texto : {"--source-kind", "--source-server", "--source-user", "--source-database", "--target-kind",
                              "--target-server", "--target-user", "--target-database", "--source-password-file",
                              "--target-password-file", "--help", "TABRINO_SOURCE_PASSWORD", "TABRINO_TARGET_PASSWORD",
                              "Tabrino.ERR", "  0 ", "  2 ", "  3 ", "  4 ", "  64 "}) {
        EXPECT_NE(r.out.find(texto), std::string::npos) << texto;
    }
    // The window's starting values, the same ones the window uses.
    for (const std::string& padrao :
         {conv::PadraoBancoOrigem(), conv::PadraoServidorOrigem(), conv::PadraoUsuarioOrigem(),
          conv::PadraoDataBaseOrigem(), conv::PadraoBancoDestino(), conv::PadraoServidorDestino(),
          conv::PadraoUsuarioDestino(), conv::PadraoDataBaseDestino()}) {
        // The brackets tie the match to a displayed default, so the same word elsewhere in the
        // help does not count.
        EXPECT_NE(r.out.find("[" + padrao + "]"), std::string::npos) << padrao;
    }
    EXPECT_FALSE(std::filesystem::exists(pasta.path() / "Tabrino.ERR"));
}

}  // namespace
}  // namespace tabrino::teste
