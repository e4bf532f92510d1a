/*
 * Checks how a connection string is built for each kind of database and how ConectaBanco prepares
 * a connection and opens it. The ConectaBancoTeste fixture replaces the opening step with a lambda
 * that notes the connection's properties and then either throws or supplies a fake session, so
 * those tests need no driver or server. The last test keeps the default opener and aims at a
 * closed port, which shows the failure path without that replacement.
 */
#include <gtest/gtest.h>

#include "common/fakesession.h"
#include "conversion/conversor.h"
#include "dataaccess/errors.h"
#include "janelateste.h"

namespace tabrino::conv {
namespace {

// The first five strings follow the argument order of TextoConexao, user before password, although
// the MYSQL template writes the password first.
struct CasoTexto {
    std::string banco, servidor, usuario, senha, dataBase;
    std::string esperado;
};

class TextoDaConexao : public ::testing::TestWithParam<CasoTexto> {};

TEST_P(TextoDaConexao, IsTheKindsTemplateByteForByte) {
    const auto& c = GetParam();
    const auto texto = TextoConexao(c.banco, c.servidor, c.usuario, c.senha, c.dataBase);
    // Must stop the test here, since the next line dereferences the optional.
    ASSERT_TRUE(texto.has_value());
    EXPECT_EQ(*texto, c.esperado);
}

// The cases fix where quoting starts and stops. A "}" alone doesn't trigger it, so "d}" stays as
// it is, while "{x}y" starts with a brace and becomes "{{x}}y}": one brace opens, the inner "}" is
// doubled and one brace closes. For FIREBIRD the server and database are joined before the check,
// so "h" and "a;b.fdb" give one quoted "{h\\a;b.fdb}", not a quoted second half.
INSTANTIATE_TEST_SUITE_P(
    Casos, TextoDaConexao,
    ::testing::Values(
        CasoTexto{"MSSQL", "srv1", "usr1", "pw", "db1",
                  "Driver={SQL Server};Server=srv1;Database=db1;Uid=usr1;Pwd=pw;"},
        CasoTexto{"MYSQL", "srv1", "usr1", "pw", "db1",
                  "Driver={MySQL ODBC 5.1 Driver};Server=srv1;Password=pw;Persist Security Info=True;User ID=usr1;"
                  "Database=db1;Option=3;"},
        CasoTexto{"FIREBIRD", "srv1", "usr1", "pw", "db1",
                  "Driver=Firebird/InterBase(r) driver;Dialect=0; CharacterSet=None;Uid=usr1;Pwd=pw;DbName=srv1\\db1"},
        // Empty fields keep their keys.
        CasoTexto{"MSSQL", "", "", "", "", "Driver={SQL Server};Server=;Database=;Uid=;Pwd=;"},
        CasoTexto{"MYSQL", "", "", "", "",
                  "Driver={MySQL ODBC 5.1 Driver};Server=;Password=;Persist Security Info=True;User ID=;Database=;"
                  "Option=3;"},
        CasoTexto{"FIREBIRD", "", "", "", "",
                  "Driver=Firebird/InterBase(r) driver;Dialect=0; CharacterSet=None;Uid=;Pwd=;DbName=\\"},
        // Values stay exactly as typed: blanks, backslashes, commas, "=", "}" and accents.
        CasoTexto{"MSSQL", "host\\SQLEXPRESS,1433", " sa ", "p=w}x", "Loja Modelo",
                  "Driver={SQL Server};Server=host\\SQLEXPRESS,1433;Database=Loja Modelo;Uid= sa ;Pwd=p=w}x;"},
        CasoTexto{"FIREBIRD", "/var/lib", "SYSDBA", "senhaçã", "loja.fdb",
                  "Driver=Firebird/InterBase(r) driver;Dialect=0; CharacterSet=None;Uid=SYSDBA;Pwd=senhaçã;"
                  "DbName=/var/lib\\loja.fdb"},
        // A ";" anywhere or a leading "{" is wrapped in braces, "}" doubled.
        CasoTexto{"MSSQL", "s", "u", "a;b", "d", "Driver={SQL Server};Server=s;Database=d;Uid=u;Pwd={a;b};"},
        CasoTexto{"MYSQL", "s", "u;Uid=root", "{x}y", "d",
                  "Driver={MySQL ODBC 5.1 Driver};Server=s;Password={{x}}y};Persist Security Info=True;"
                  "User ID={u;Uid=root};Database=d;Option=3;"},
        CasoTexto{"MSSQL", "s;Trusted_Connection=yes", "u", "p", "d}",
                  "Driver={SQL Server};Server={s;Trusted_Connection=yes};Database=d};Uid=u;Pwd=p;"},
        // For FIREBIRD the joined DbName is one value.
        CasoTexto{"FIREBIRD", "h", "u", "p", "a;b.fdb",
                  "Driver=Firebird/InterBase(r) driver;Dialect=0; CharacterSet=None;Uid=u;Pwd=p;DbName={h\\a;b.fdb}"},
        CasoTexto{"FIREBIRD", "{h", "u", "p", "db",
                  "Driver=Firebird/InterBase(r) driver;Dialect=0; CharacterSet=None;Uid=u;Pwd=p;DbName={{h\\db}"}));

// Near misses matter here: lower case, a trailing blank or a trailing newline must give no string
// at all, so nothing may trim or fold the kind before the comparison.
TEST(TextoDaConexao, KindsAreComparedWholeAndWithExactCase) {
    for (const char* banco : {"mssql", "MSSQL ", "Firebird", "MYSQL\n", "", "ORACLE", "SQLite3"})
        EXPECT_FALSE(TextoConexao(banco, "s", "u", "p", "d").has_value()) << banco;
}

// ConectaBanco's steps, watched through the last one.
class ConectaBancoTeste : public ::testing::Test {
protected:
    // What the connection looked like at the moment of opening. It is copied because later
    // openings change the same connection object.
    struct Tentativa {
        std::string conexao, texto, provedor;
        da::ConnectMode modo;
        bool loginPrompt;
    };
    teste::JanelaTeste janela;
    Conversor conv{janela};
    std::vector<Tentativa> tentativas;
    // Read at each opening, so a test can let the first one succeed and then make the next one
    // fail.
    bool falhar = false;

    void SetUp() override {
        conv.SetAbridor([this](da::Connection& c) {
            // Noted before the possible throw, so `tentativas` counts failed openings too.
            tentativas.push_back({c.Name(), c.ConnectionString(), c.Provider(), c.Mode(), c.LoginPrompt()});
            if (falhar) throw da::DatabaseError("[unixODBC] login failed", "28000", 18456);
            c.OpenWith(std::make_unique<da::fake::FakeSession>(std::make_shared<da::fake::FakeState>()));
        });
    }
};

// The order of the calls is the point. The first FIREBIRD opening of each side must come before
// that side's MSSQL or MYSQL opening, because the provider set by those stays on the connection.
// The source goes FIREBIRD, MSSQL, FIREBIRD (indexes 0, 2, 3) and shows "MSDASQL.1", "MSDASQL",
// "MSDASQL".
TEST_F(ConectaBancoTeste, SetsStringProviderAndShareModeThenOpens) {
    ASSERT_TRUE(conv.ConectaBanco(conv.BDOrigem, "FIREBIRD", "h", "u", "p", "d"));
    ASSERT_TRUE(conv.ConectaBanco(conv.BDDestino, "FIREBIRD", "h", "u", "p", "d"));
    ASSERT_TRUE(conv.ConectaBanco(conv.BDOrigem, "MSSQL", "h", "u", "p", "d"));
    ASSERT_TRUE(conv.ConectaBanco(conv.BDOrigem, "FIREBIRD", "h", "u", "p", "d"));  // reopened
    ASSERT_TRUE(conv.ConectaBanco(conv.BDDestino, "MYSQL", "h", "u", "p", "d"));
    ASSERT_EQ(tentativas.size(), 5u);
    // FIREBIRD sets no provider: the source keeps its stored one, the target
    // none, and either keeps MSDASQL after an earlier MSSQL/MYSQL opening.
    EXPECT_EQ(tentativas[0].provedor, "MSDASQL.1");
    EXPECT_EQ(tentativas[1].provedor, "");
    EXPECT_EQ(tentativas[2].provedor, "MSDASQL");
    EXPECT_EQ(tentativas[3].provedor, "MSDASQL");
    EXPECT_EQ(tentativas[4].provedor, "MSDASQL");
    EXPECT_EQ(tentativas[0].conexao, "BDOrigem");
    EXPECT_EQ(tentativas[1].conexao, "BDDestino");
    // Share mode and login prompt don't depend on the kind or the side, unlike the provider.
    for (const auto& t : tentativas) {
        EXPECT_EQ(t.modo, da::ConnectMode::cmShareDenyNone);
        EXPECT_FALSE(t.loginPrompt);
    }
    EXPECT_EQ(tentativas[2].texto, "Driver={SQL Server};Server=h;Database=d;Uid=u;Pwd=p;");
    EXPECT_TRUE(conv.BDOrigem.Connected());
    EXPECT_TRUE(conv.BDDestino.Connected());
}

TEST_F(ConectaBancoTeste, AnyFailureIsFalseAndLeavesTheConnectionClosed) {
    // Starts from an open connection, so that finding it closed later proves the old session was
    // dropped and not kept after the failed attempt.
    ASSERT_TRUE(conv.ConectaBanco(conv.BDDestino, "MYSQL", "h", "u", "p", "d"));
    falhar = true;
    EXPECT_FALSE(conv.ConectaBanco(conv.BDDestino, "MYSQL", "h", "u", "errada", "d"));
    EXPECT_FALSE(conv.BDDestino.Connected());  // closed before the new attempt
    // The failure is told by the return value alone: no message box and no error reaches the
    // window.
    EXPECT_TRUE(janela.caixas.empty());
    EXPECT_TRUE(janela.erros.empty());
}

TEST_F(ConectaBancoTeste, AnUnknownKindIsFalseWithoutAnyOpening) {
    ASSERT_TRUE(conv.ConectaBanco(conv.BDOrigem, "MSSQL", "h", "u", "p", "d"));
    EXPECT_FALSE(conv.ConectaBanco(conv.BDOrigem, "SQLITE", "h", "u", "p", "d"));
    // Still the one opening from the line that succeeded: an unknown kind is turned down before
    // the opener is called, yet the earlier connection ends up closed.
    EXPECT_EQ(tentativas.size(), 1u);
    EXPECT_FALSE(conv.BDOrigem.Connected());
}

// No SetAbridor here, so the default opening runs and has to fail by itself. The string is set
// before the attempt and stays readable after it, with the password "a;b" already in braces.
TEST(ConectaBancoReal, AClosedPortGivesFalseAfterSettingTheExactString) {
    teste::JanelaTeste janela;
    Conversor conv{janela};
    // Port 9 (discard) on 127.0.0.1: nothing listens there.
    EXPECT_FALSE(conv.ConectaBanco(conv.BDDestino, "MYSQL", "127.0.0.1,9", "u", "a;b", "d"));
    EXPECT_EQ(conv.BDDestino.ConnectionString(),
              "Driver={MySQL ODBC 5.1 Driver};Server=127.0.0.1,9;Password={a;b};Persist Security Info=True;"
              "User ID=u;Database=d;Option=3;");
    EXPECT_FALSE(conv.BDDestino.Connected());
    EXPECT_FALSE(conv.ConectaBanco(conv.BDOrigem, "MSSQL", "127.0.0.1,9", "sa", "x", "LOJAMODELO"));
    EXPECT_EQ(conv.BDOrigem.ConnectionString(),
              "Driver={SQL Server};Server=127.0.0.1,9;Database=LOJAMODELO;Uid=sa;Pwd=x;");
    EXPECT_FALSE(conv.BDOrigem.Connected());
}

}  // namespace
}  // namespace tabrino::conv
