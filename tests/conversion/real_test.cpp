// Whole runs of the full table list from a real Firebird source (embedded
// engine, a database file) into a real MariaDB and into a Firebird target.
// A handful of listed tables exist with hostile data; every other listed
// table is missing on one side or both.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "common/firebirddb.h"
#include "common/mariadb.h"
#include "conversion/conversor.h"
#include "dataaccess/connection.h"
#include "dataaccess/query.h"
#include "diretorio.h"
#include "janelateste.h"
#include "linhas.h"

namespace tabrino::conv {
namespace {

using da::Value;
using teste::comparaLinhas;
using teste::linhas;
using testkit::FirebirdTestDb;
using testkit::MariaDbTestDb;

// ---- the source -------------------------------------------------------------

void criaOrigem(FirebirdTestDb& fb) {
    fb.exec(
        "CREATE TABLE CLIEOTICA (CODIGO INTEGER NOT NULL, NOME VARCHAR(40), COD_ALT VARCHAR(10), \"Sigla\" CHAR(4), "
        "NASCIMENTO DATE, ULTIMA_COMPRA TIMESTAMP, SALDO NUMERIC(15,6), LIMITE DOUBLE PRECISION, ATIVO BOOLEAN, "
        "OBS BLOB SUB_TYPE TEXT, QTD SMALLINT, SOMENTE_ORIGEM INTEGER)");
    const char* linhas[] = {
        // blanks around text and a code with blanks; the first day after the
        // zero date and one minute after it; six decimals; a logical true
        "1, '  José da Silva  ', ' 7 ', 'AB', '1899-12-31', '1899-12-30 00:01:00', 1234.567890, 2.5, TRUE, "
        "'Olá' || ASCII_CHAR(10) || 'mundo', 5, 1",
        // nulls of every type
        "2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL",
        // accents and the euro sign; dates exactly at the zero date
        "3, 'Ação €', '12', 'ÇÃ', '1899-12-30', '1899-12-30 00:00:00', -0.000051, 1234.5, FALSE, '', -3, NULL",
        // the same key again: the target refuses the record
        "3, 'Duplicado', '1', 'D', NULL, NULL, 1, 1, TRUE, 'dup', 1, NULL",
        // a code the target's integer column refuses
        "5, 'x', 'abc', NULL, NULL, '2023-12-31 23:59:59', 0.5, NULL, NULL, NULL, NULL, NULL",
        // control characters only; dates just before the zero date
        "6, ASCII_CHAR(9), '', 'Z', '1899-12-29', '1899-12-29 23:59:00', 1234.500000, 0, TRUE, 'é', 0, 6",
        "7, 'y', NULL, NULL, '2024-02-29', '2024-02-29 12:34:56', 0.000049, NULL, NULL, NULL, NULL, NULL",
    };
    for (const char* l : linhas) fb.exec(std::string("INSERT INTO CLIEOTICA VALUES (") + l + ")");

    fb.exec("CREATE TABLE CUPOFISC (NUMERO INTEGER, VALOR NUMERIC(9,2), EMISSAO TIMESTAMP)");
    fb.exec("INSERT INTO CUPOFISC VALUES (1, 10.50, '2024-01-15 08:00:00')");
    fb.exec("INSERT INTO CUPOFISC VALUES (2, -0.01, NULL)");
    fb.exec("INSERT INTO CUPOFISC VALUES (3, NULL, '2024-01-15 00:00:00')");

    fb.exec("CREATE TABLE VENDOBSE (CODIGO INTEGER, \"Obs\" VARCHAR(100))");
    fb.exec("INSERT INTO VENDOBSE VALUES (1, ' primeira ')");
    fb.exec("INSERT INTO VENDOBSE VALUES (2, 'segunda')");

    // Excluded: never read, never emptied.
    fb.exec("CREATE TABLE LOGOBSE (X INTEGER)");
    fb.exec("INSERT INTO LOGOBSE VALUES (1)");
    // Listed, but missing in the target.
    fb.exec("CREATE TABLE AGENDA (X INTEGER)");
    fb.exec("INSERT INTO AGENDA VALUES (1)");
}

// ---- the expected outcome -----------------------------------------------------

const double Minuto = 1.0 / 1440;
const Value Nulo = da::Null{};
Value I(std::int64_t v) { return v; }
Value S(std::string v) { return v; }
Value D(double v) { return da::DateTime{v}; }
Value N(std::string v) { return da::Decimal{std::move(v)}; }
Value F(double v) { return v; }

// Target columns: codigo, Nome, cod_alt, SIGLA, NASCIMENTO, ULTIMA_COMPRA,
// SALDO, LIMITE, ATIVO, OBS, QTD, SOMENTE_DESTINO.
const std::vector<std::vector<Value>> ClieoticaEsperada{
    {I(1), S("José da Silva"), I(7), S("AB  "), D(1), D(Minuto), N("1234.5679"), F(2.5), S("S"), S("Olá\nmundo"), I(5),
     S("padrao")},
    {I(2), S(""), Nulo, Nulo, Nulo, Nulo, Nulo, F(0), S("N"), S(""), Nulo, S("padrao")},
    {I(3), S("Ação €"), I(12), S("ÇÃ  "), Nulo, Nulo, N("-0.0001"), F(1234.5), S("N"), S(""), I(-3), S("padrao")},
    {I(6), S(""), Nulo, S("Z   "), Nulo, Nulo, N("1234.5"), F(0), S("S"), S("é"), I(0), S("padrao")},
    {I(7), S("y"), Nulo, Nulo, D(45351), D(45351 + (12 * 3600 + 34 * 60 + 56) / 86400.0), N("0"), F(0), S("N"), S(""),
     Nulo, S("padrao")},
};
const std::vector<std::vector<Value>> CupofiscEsperada{
    {I(1), N("10.5"), D(45306 + 8 / 24.0)},
    {I(2), N("-0.01"), Nulo},
    {I(3), Nulo, D(45306)},
};
const std::vector<std::vector<Value>> VendobseEsperada{{I(1), S("primeira")}, {I(2), S("segunda")}};

std::string logEsperado(const std::string& recusaDuplicada) {
    const std::string reg5 = "Tabela: CLIEOTICA - Reg. 5 [";
    const std::string naoPendente = reg5 + "QueryDestino: Dataset not in edit or insert mode]\r\n\r\n";
    std::string r = "Hora inicial:08:07:06\r\n\r\n";
    r += "Tabela: CLIEOTICA - Reg. 4 [" + recusaDuplicada + "]\r\n\r\n";
    r += reg5 + "'abc' is not a valid integer value for field 'cod_alt']\r\n\r\n";
    // Sigla, ULTIMA_COMPRA, SALDO, LIMITE, ATIVO, OBS, QTD, then the Post; the
    // null NASCIMENTO writes nothing.
    for (int i = 0; i < 8; ++i) r += naoPendente;
    r += "Tabela: CLIEOTICA - Total Registros: 7 - Importados: 7\r\n\r\n";
    r += "Tabela: CUPOFISC - Total Registros: 3 - Importados: 3\r\n\r\n";
    r += "Tabela: CUPOFISC - Total Registros: 3 - Importados: 3\r\n\r\n";
    r += "Tabela: VENDOBSE - Total Registros: 2 - Importados: 2\r\n\r\n";
    r += "Hora final..:21:22:23\r\n\r\n";
    return r;
}

class ExecucaoReal : public teste::ComDiretorio {
protected:
    teste::JanelaTeste janela;
    std::unique_ptr<FirebirdTestDb> origem;
    std::unique_ptr<MariaDbTestDb> destinoMariaDb;  // dropped once the run's connections are closed
    std::unique_ptr<Conversor> conv;

    void SetUp() override {
        origem = std::make_unique<FirebirdTestDb>(FirebirdTestDb::Where::Embedded, "WIN1252");
        criaOrigem(*origem);
        janela.origem.Banco = "FIREBIRD";
        janela.origem.Servidor = origem->server();
        janela.origem.Usuario = origem->user();
        janela.origem.Senha = origem->password();
        janela.origem.DataBase = origem->database();
        int chamada = 0;
        conv = std::make_unique<Conversor>(janela, da::FormatSettings{}, [chamada]() mutable {
            return ++chamada == 1 ? HoraDoDia{8, 7, 6} : HoraDoDia{21, 22, 23};
        });
    }
    void TearDown() override {
        conv.reset();
        destinoMariaDb.reset();
        origem.reset();
    }

    void verificaLogEJanela(const std::string& recusaDuplicada) {
        const std::string log = conteudoLog();
        // The refusal's text is the database's own: checked by its key part.
        const auto ini = log.find("Reg. 4 [");
        ASSERT_NE(ini, std::string::npos) << log;
        const auto fim = log.find("]\r\n", ini);
        const std::string mensagem = log.substr(ini + 8, fim - ini - 8);
        EXPECT_NE(mensagem.find(recusaDuplicada), std::string::npos) << mensagem;
        // A message of several lines (Firebird's) stays on the entry's line.
        EXPECT_EQ(mensagem.find_first_of("\r\n"), std::string::npos) << mensagem;
        EXPECT_EQ(log, logEsperado(mensagem));

        EXPECT_EQ(janela.caixas, (std::vector<std::string>{"FIM DA CONVERSÃO.|ATENÇÃO !!!"}));
        EXPECT_TRUE(janela.erros.empty()) << janela.erros.front();
        ASSERT_EQ(janela.legendas.size(), 218u);
        EXPECT_EQ(janela.legendas.back(), "Conversão da Tabela: VENDREGI");
        EXPECT_EQ(janela.g1.Progress(), 223);
        EXPECT_EQ(janela.g1.MaxValue(), 223);
        // VENDREGI, the last table, is missing in the source: Gauge2 was reset
        // for it and keeps VENDOBSE's maximum.
        EXPECT_EQ(janela.g2.Progress(), 0);
        EXPECT_EQ(janela.g2.MaxValue(), 3);
        // Passes through events: one per table, one more per table opened on
        // both sides (CLIEOTICA, CUPOFISC twice, VENDOBSE).
        ASSERT_EQ(janela.passagens.size(), 218u + 4u);
        bool viuClieotica = false;
        for (const auto& p : janela.passagens)
            if (p.g2Max == 8 && p.g2Progresso == 0) viuClieotica = true;
        EXPECT_TRUE(viuClieotica);
    }
};

TEST_F(ExecucaoReal, FirebirdIntoMariaDB) {
    destinoMariaDb = std::make_unique<MariaDbTestDb>();
    const std::string servidor = MariaDbTestDb::server();
    const std::string usuario = MariaDbTestDb::user();
    const std::string senha = MariaDbTestDb::password();
    const std::string banco = destinoMariaDb->name();

    da::Connection alvo("verificacao", da::FormatSettings{});
    alvo.SetConnectionString(*TextoConexao("MYSQL", servidor, usuario, senha, banco));
    alvo.SetProvider("MSDASQL");
    alvo.Open();
    auto exec = [&](const std::string& sql) {
        da::Query q(alvo, "preparo");
        q.SQL().Add(sql);
        q.ExecSQL();
    };
    exec(
        "CREATE TABLE CLIEOTICA (codigo INT NOT NULL PRIMARY KEY, Nome VARCHAR(40), cod_alt INT, SIGLA VARCHAR(10), "
        "NASCIMENTO DATE, ULTIMA_COMPRA DATETIME, SALDO DECIMAL(15,4), LIMITE DOUBLE, ATIVO CHAR(1), OBS TEXT, QTD "
        "INT, "
        "SOMENTE_DESTINO VARCHAR(10) DEFAULT 'padrao') CHARACTER SET utf8mb4");
    exec("INSERT INTO CLIEOTICA (codigo, Nome) VALUES (999, 'antigo')");
    // In lower case, on a server where table names are case-sensitive.
    exec("CREATE TABLE cupofisc (NUMERO INT, VALOR DECIMAL(9,2), EMISSAO DATETIME)");
    ASSERT_EQ(linhas(alvo, "SELECT @@lower_case_table_names"), (std::vector<std::vector<Value>>{{I(0)}}));
    // A generated column takes no value from the program.
    exec(
        "CREATE TABLE VENDOBSE (codigo INT, OBS VARCHAR(100), TAMANHO INT AS (CHAR_LENGTH(OBS)) VIRTUAL) "
        "CHARACTER SET utf8mb4");
    exec("CREATE TABLE LOGOBSE (X INT)");
    exec("INSERT INTO LOGOBSE VALUES (42)");
    exec("CREATE TABLE TIPOEQUI (X INT)");
    exec("INSERT INTO TIPOEQUI VALUES (5)");

    janela.destino.Banco = "MYSQL";
    janela.destino.Servidor = servidor;
    janela.destino.Usuario = usuario;
    janela.destino.Senha = senha;
    janela.destino.DataBase = banco;
    ASSERT_EQ(conv->Converte(), Resultado::Concluido);

    verificaLogEJanela("Duplicate entry '3' for key 'PRIMARY'");
    comparaLinhas(linhas(alvo, "SELECT * FROM CLIEOTICA ORDER BY codigo"), ClieoticaEsperada, "CLIEOTICA");
    comparaLinhas(linhas(alvo, "SELECT * FROM cupofisc ORDER BY NUMERO"), CupofiscEsperada, "cupofisc");
    comparaLinhas(linhas(alvo, "SELECT codigo, OBS FROM VENDOBSE ORDER BY codigo"), VendobseEsperada, "VENDOBSE");
    comparaLinhas(linhas(alvo, "SELECT TAMANHO FROM VENDOBSE ORDER BY codigo"), {{I(8)}, {I(7)}}, "VENDOBSE.TAMANHO");
    comparaLinhas(linhas(alvo, "SELECT * FROM LOGOBSE"), {{I(42)}}, "LOGOBSE");
    comparaLinhas(linhas(alvo, "SELECT * FROM TIPOEQUI"), {{I(5)}}, "TIPOEQUI");
    // The accents reached the server as characters, not as doubly encoded bytes.
    comparaLinhas(linhas(alvo, "SELECT HEX(Nome), CHAR_LENGTH(Nome) FROM CLIEOTICA WHERE codigo = 3"),
                  {{S("41C3A7C3A36F20E282AC"), I(6)}}, "CLIEOTICA accents");
}

TEST_F(ExecucaoReal, FirebirdIntoFirebird) {
    FirebirdTestDb destino(FirebirdTestDb::Where::Embedded, "UTF8");
    destino.exec(
        "CREATE TABLE CLIEOTICA (\"codigo\" INTEGER NOT NULL PRIMARY KEY, \"Nome\" VARCHAR(40), \"cod_alt\" INTEGER, "
        "SIGLA VARCHAR(10), NASCIMENTO DATE, ULTIMA_COMPRA TIMESTAMP, SALDO NUMERIC(15,4), LIMITE DOUBLE PRECISION, "
        "ATIVO CHAR(1), OBS BLOB SUB_TYPE TEXT, QTD INTEGER, SOMENTE_DESTINO VARCHAR(10) DEFAULT 'padrao')");
    destino.exec("INSERT INTO CLIEOTICA (\"codigo\", \"Nome\") VALUES (999, 'antigo')");
    // Quoted in lower case: a name only a quoted statement reaches.
    destino.exec("CREATE TABLE \"cupofisc\" (NUMERO INTEGER, VALOR NUMERIC(9,2), EMISSAO TIMESTAMP)");
    destino.exec(
        "CREATE TABLE VENDOBSE (\"codigo\" INTEGER, OBS VARCHAR(100), TAMANHO COMPUTED BY (CHAR_LENGTH(OBS)))");
    destino.exec("CREATE TABLE LOGOBSE (X INTEGER)");
    destino.exec("INSERT INTO LOGOBSE VALUES (42)");
    destino.exec("CREATE TABLE TIPOEQUI (X INTEGER)");
    destino.exec("INSERT INTO TIPOEQUI VALUES (5)");

    janela.destino.Banco = "FIREBIRD";
    janela.destino.Servidor = destino.server();
    janela.destino.Usuario = destino.user();
    janela.destino.Senha = destino.password();
    janela.destino.DataBase = destino.database();
    ASSERT_EQ(conv->Converte(), Resultado::Concluido);

    verificaLogEJanela("violation of PRIMARY or UNIQUE KEY constraint");
    // Read back through the program's own FIREBIRD connection.
    da::Connection alvo("verificacao", da::FormatSettings{});
    alvo.SetConnectionString(destino.connectionString());
    alvo.Open();
    comparaLinhas(linhas(alvo, "SELECT * FROM CLIEOTICA ORDER BY \"codigo\""), ClieoticaEsperada, "CLIEOTICA");
    comparaLinhas(linhas(alvo, "SELECT * FROM \"cupofisc\" ORDER BY NUMERO"), CupofiscEsperada, "cupofisc");
    comparaLinhas(linhas(alvo, "SELECT \"codigo\", OBS FROM VENDOBSE ORDER BY \"codigo\""), VendobseEsperada,
                  "VENDOBSE");
    comparaLinhas(linhas(alvo, "SELECT TAMANHO FROM VENDOBSE ORDER BY \"codigo\""), {{I(8)}, {I(7)}},
                  "VENDOBSE.TAMANHO");
    comparaLinhas(linhas(alvo, "SELECT * FROM LOGOBSE"), {{I(42)}}, "LOGOBSE");
    comparaLinhas(linhas(alvo, "SELECT * FROM TIPOEQUI"), {{I(5)}}, "TIPOEQUI");
    EXPECT_EQ(destino.queryText("SELECT \"Nome\" FROM CLIEOTICA WHERE \"codigo\" = 3"), "Ação €");
    EXPECT_EQ(destino.queryText("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'AGENDA'"), "0");
}

}  // namespace
}  // namespace tabrino::conv
