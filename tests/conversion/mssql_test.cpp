// Whole runs of the full table list with SQL Server on one side or both,
// through Debian's FreeTDS and the TDS test server (tests/tdsserver): SQL
// Server into MariaDB (a shop's tables with every kind of value the rules
// name), Firebird into SQL Server (foreign keys switched off before the
// walk) and SQL Server into SQL Server (identity columns, refusals). Each
// run's log is checked line by line and the target's rows value by value.

#include <gtest/gtest.h>

#include <memory>
#include <regex>

#include "common/firebirddb.h"
#include "common/mariadb.h"
#include "common/mssqldb.h"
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
using testkit::MssqlTestDb;
using testkit::TdsTestServer;

// Dates in these tests are day counts with the time as a fraction, and zero is 1899-12-30 00:00.
// So D(1) is 1899-12-31 and D(Minuto) is one minute past the zero date, the smallest step the rows
// below use.
const double Minuto = 1.0 / 1440;
const double Segundo = 1.0 / 86400;
const Value Nulo = da::Null{};
// The one-letter helpers pick the Value alternative by name. A bare literal could land on another
// one: D and F both start from a double, and S, N and B from a string.
Value I(std::int64_t v) { return v; }
Value S(std::string v) { return v; }
Value D(double v) { return da::DateTime{v}; }
// Decimals stay as text, so a value such as 922337203685477.5807 is compared digit for digit
// instead of being rounded through a double.
Value N(std::string v) { return da::Decimal{std::move(v)}; }
Value F(double v) { return v; }
Value B(std::string v) { return da::Bytes{std::move(v)}; }

// A T-SQL binary literal.
std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s = "0x";
    // The loop variable must be unsigned: with a signed char, a byte from 0x80 up would be
    // negative and c >> 4 would index before the table. 0x89 gives '8' and '9'. An empty string
    // leaves just "0x", which T-SQL reads as an empty binary.
    for (unsigned char c : bytes) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

// A count of zero or less gives an empty string.
std::string repete(const std::string& texto, int vezes) {
    std::string r;
    for (int i = 0; i < vezes; ++i) r += texto;
    return r;
}

// Long values, beyond 4,000 characters and 8,000 bytes.
const std::string TextoLongo = repete("Observação ", 2000);  // 22,000 characters
// 5,000 characters plus one outside the BMP, which takes two UTF-16 units, so a cut or a split
// surrogate pair at the very end shows. There is no quote in it, so it can be pasted into an
// N'...' literal without escaping.
const std::string NacionalLongo = repete("€uro ", 1000) + "😀";
// Ends in a blank, as TextoLongo does, so comparing it whole also proves that long text is not
// trimmed the way a short varchar is.
const std::string FichaLonga = repete("Ficha técnica ", 700);  // 9,800 characters
std::string bytesLongos() {
    std::string b;
    // 7 and 256 share no factor, so a run of 256 bytes holds each byte value once, zero, quote and
    // line breaks included: 0, 7, 14 and so on. Text handling anywhere on the way would damage it.
    for (int i = 0; i < 10000; ++i) b += static_cast<char>((i * 7) % 256);
    return b;
}
const std::string BytesLongos = bytesLongos();

// A log's text with the parts that change from machine to machine (the
// MariaDB driver's and server's versions) replaced by fixed marks.
std::string semVersoes(const std::string& log) {
    // Two neighbouring bracket groups, "ma-" with digits and dots and then one that contains
    // MariaDB, collapse into a single mark. The bracket the log itself opens before the driver's
    // message is left alone, hence "[[MariaDB]" in the expected text.
    return std::regex_replace(log, std::regex(R"(\[ma-[0-9.]+\]\[[^\]]*MariaDB[^\]]*\])"), "[MariaDB]");
}

// A log entry is its line plus an empty one, with CRLF endings. Joining entries gives the complete
// log, so an extra, lost or reordered entry fails the comparison.
std::string entrada(const std::string& linha) { return linha + "\r\n\r\n"; }

// Fixture for one complete run: a test fills source and target, describes both sides in janela,
// calls Converte and then reads the log and the target. Members are destroyed in reverse order, so
// conv goes first, the databases next, then the server they may live on, and janela last.
class ExecucaoMssql : public teste::ComDiretorio {
protected:
    // conv is built over this object and reports into it, so it has to be declared before conv and
    // outlive it.
    teste::JanelaTeste janela;
    // Declared before the run, so dropped after its connections are closed.
    std::unique_ptr<TdsTestServer> servidorTds;
    std::unique_ptr<MssqlTestDb> mssqlOrigem, mssqlDestino;
    std::unique_ptr<MariaDbTestDb> mariaDb;
    std::unique_ptr<FirebirdTestDb> firebird;
    std::unique_ptr<Conversor> conv;

    void SetUp() override {
        int chamada = 0;
        // A fixed clock makes the log's times predictable. The counter is captured by value and
        // changed inside the mutable lambda, so it lives as long as the lambda does, beyond SetUp.
        // The first call gives 08:07:06 for the start, and later calls give 21:22:23 for the end.
        conv = std::make_unique<Conversor>(janela, da::FormatSettings{}, [chamada]() mutable {
            return ++chamada == 1 ? HoraDoDia{8, 7, 6} : HoraDoDia{21, 22, 23};
        });
    }

    static void lado(DadosConexao& d, const std::string& banco, const std::string& servidor, const std::string& usuario,
                     const std::string& senha, const std::string& dataBase) {
        // Filled by position: kind of database, server, user, password, database. The five are
        // strings, so two swapped arguments would still compile.
        d = DadosConexao{banco, servidor, usuario, senha, dataBase};
    }

    void confereFim() {
        // Comparing the whole vector demands exactly one box; a second message during the run
        // fails here.
        EXPECT_EQ(janela.caixas, (std::vector<std::string>{"FIM DA CONVERSÃO.|ATENÇÃO !!!"}));
        // The message after << is evaluated only when the check fails, and then erros has an
        // element, so front() is not called on an empty list.
        EXPECT_TRUE(janela.erros.empty()) << janela.erros.front();
        // The three tests share this count although they create different tables, so it does not
        // depend on which tables exist.
        EXPECT_EQ(janela.legendas.size(), 218u);
    }
};

// ---- SQL Server into MariaDB: the shop's first migration ---------------------------

void criaLojaMssql(MssqlTestDb& db) {
    // The columns mix what the conversion treats differently: varchar against nvarchar, a column
    // with its own Polish collation beside one with the default, money and a decimal with six
    // places, date and datetime, bit and the old text type.
    db.exec(
        "CREATE TABLE CLIENTES (\r\n"
        "  CODIGO int IDENTITY(1,1) NOT NULL CONSTRAINT PK_CLIENTES PRIMARY KEY,\r\n"
        "  NOME varchar(60), NOME_PL varchar(40) COLLATE Polish_CI_AS, APELIDO nvarchar(40), UF char(2),\r\n"
        "  CPF varchar(14), NASCIMENTO date, CADASTRO datetime, LIMITE money, SALDO decimal(15,6),\r\n"
        "  COMPRAS smallint, PONTOS bigint, ATIVO bit, OBS text)");
    // Identity values come from the server: 1 to 6, in this order.
    db.exec(
        "INSERT INTO CLIENTES (NOME, NOME_PL, APELIDO, UF, CPF, NASCIMENTO, CADASTRO, LIMITE, SALDO, COMPRAS, "
        "PONTOS, ATIVO, OBS) VALUES\r\n"
        // blanks around a text; the first day after the zero date and one
        // minute after it; more than four decimals; beyond a double's digits
        "('  José da Silva  ', 'Zażółć', N'  Zé €  ', 'SP', '111', '1899-12-31', '1899-12-30 00:01', 1234.5678, "
        "1234.567890, 5, 9007199254740993, 1, REPLICATE(CAST('Observação ' AS varchar(max)), 2000)),\r\n"
        // nulls of every type
        "(NULL, NULL, NULL, NULL, '222', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),\r\n"
        // the euro sign in a single-byte column and beyond the BMP in a
        // national one; dates exactly at the zero date
        "('Ação €', 'Łódź', N'Ação €😀', 'RJ', '333', '1899-12-30', '1899-12-30 00:00', -0.0001, -0.000051, -3, -1, "
        "0, ''),\r\n"
        // the same CPF again: the target's unique key refuses it
        "('Duplicado', NULL, NULL, 'MG', '333', NULL, NULL, 1, 1, 1, 1, 1, 'dup'),\r\n"
        // just before the zero date; money's largest value
        "('Último', 'Ćma', N'fim', 'PR', '555', '1899-12-29', '1899-12-29 23:59', 922337203685477.5807, 0, 0, 0, 1, "
        "'é'),\r\n"
        // control characters only; a leap day with its time
        "('\t', NULL, NULL, NULL, '666', '2024-02-29', '2024-02-29 12:34:56', 0, 1234.5, NULL, NULL, 0, NULL)");

    // The key is a plain int here, unlike CLIENTES, so the codes are given in the INSERTs.
    // CODBARRAS is a fixed-width char, and SELO, FOTO and MINIATURA cover the fixed, max and old
    // image forms of binary data.
    db.exec(
        "CREATE TABLE PRODUTOS (\r\n"
        "  CODIGO int NOT NULL PRIMARY KEY, DESCRICAO nvarchar(80), CODBARRAS char(13), PRECO_CUSTO decimal(15,4),\r\n"
        "  PRECO_VENDA smallmoney, ESTOQUE decimal(9,0), PESO float, FATOR real, FOTO varbinary(max), SELO "
        "binary(4),\r\n"
        "  FICHA nvarchar(max), MINIATURA image, ATIVO bit NOT NULL)");
    // The long values travel inside the statement: the bytes as an unquoted 0x literal, the text
    // as N'...'. 0x89504E47 is read back below as "\x89PNG".
    db.exec("INSERT INTO PRODUTOS VALUES (1, N'Café torrado 500g', '7891234567890', 12.3456, 16.67, 42, 0.5, 1.25, " +
            hex(BytesLongos) + ", 0x00FF7F80, N'" + NacionalLongo + "', 0x89504E47, 1)");
    // no sale price: the target requires one
    db.exec("INSERT INTO PRODUTOS VALUES (2, N'Feijão', '789', 5, NULL, -7, NULL, NULL, NULL, NULL, NULL, NULL, 0)");
    // Empty values as opposed to nulls: 0x and N'' must arrive empty, and the four zero bytes in
    // SELO must arrive as four bytes, not as an empty or null value.
    db.exec(
        "INSERT INTO PRODUTOS VALUES (3, N'  Açúcar  ', NULL, NULL, 0.0001, NULL, -2.5, 0, 0x, 0x00000000, N'', 0x, "
        "1)");
}

TEST_F(ExecucaoMssql, SqlServerIntoMariaDB) {
    mssqlOrigem = std::make_unique<MssqlTestDb>();
    MssqlTestDb& origem = *mssqlOrigem;
    criaLojaMssql(origem);
    mariaDb = std::make_unique<MariaDbTestDb>();
    MariaDbTestDb& destino = *mariaDb;
    // The target differs on purpose. saldo has four places where the source has six, ativo is a
    // CHAR(1) fed from a bit, and cpf is UNIQUE to refuse the repeated '333'. migrado has no
    // source column, so its default must fill it.
    destino.exec(
        "CREATE TABLE CLIENTES (codigo INT NOT NULL PRIMARY KEY, nome VARCHAR(60), nome_pl VARCHAR(40), apelido "
        "VARCHAR(40), uf VARCHAR(4), cpf VARCHAR(14) UNIQUE, nascimento DATE, cadastro DATETIME, limite "
        "DECIMAL(19,4), saldo DECIMAL(15,4), compras SMALLINT, pontos BIGINT, ativo CHAR(1), obs LONGTEXT, "
        "migrado VARCHAR(10) DEFAULT 'padrao') CHARACTER SET utf8mb4");
    // The row list checked after the run has no 999, so this passes only if the target table is
    // emptied before it is loaded.
    destino.exec("INSERT INTO CLIENTES (codigo, nome) VALUES (999, 'antigo')");
    destino.exec(
        "CREATE TABLE PRODUTOS (codigo INT NOT NULL PRIMARY KEY, descricao VARCHAR(80), codbarras VARCHAR(13), "
        "preco_custo DECIMAL(15,4), preco_venda DECIMAL(10,4) NOT NULL, estoque INT, peso DOUBLE, fator DOUBLE, "
        "foto LONGBLOB, selo VARBINARY(4), ficha LONGTEXT, miniatura BLOB, ativo CHAR(1)) CHARACTER SET utf8mb4");

    // The kind strings choose the database for each side: "MSSQL" for SQL Server and "MYSQL" for
    // MariaDB.
    lado(janela.origem, "MSSQL", origem.server(), origem.user(), origem.password(), origem.name());
    lado(janela.destino, "MYSQL", MariaDbTestDb::server(), MariaDbTestDb::user(), MariaDbTestDb::password(),
         destino.name());
    // An ASSERT, because the log and row checks that follow mean nothing if the run did not
    // finish.
    ASSERT_EQ(conv->Converte(), Resultado::Concluido);
    confereFim();

    // Reg. is the record's position in the walk, from 1. A refused record is logged and the walk
    // goes on. It still counts under Importados: CLIENTES logs 6 of 6, yet five rows are in the
    // target, without code 4.
    EXPECT_EQ(semVersoes(conteudoLog()),
              entrada("Hora inicial:08:07:06") +
                  entrada("Tabela: CLIENTES - Reg. 4 [[MariaDB]Duplicate entry '333' for key 'cpf']") +
                  entrada("Tabela: CLIENTES - Total Registros: 6 - Importados: 6") +
                  entrada("Tabela: PRODUTOS - Reg. 2 [[MariaDB]Column 'preco_venda' cannot be null]") +
                  entrada("Tabela: PRODUTOS - Total Registros: 3 - Importados: 3") + entrada("Hora final..:21:22:23"));

    // A connection of its own, opened after the run, reads the target as typed Values, so a wrong
    // type shows as well as a wrong text. Being local, it closes before the fixture drops the
    // database.
    da::Connection alvo("verificacao", da::FormatSettings{});
    alvo.SetConnectionString(destino.connectionString());
    alvo.SetProvider("MSDASQL");
    alvo.Open();
    // Days from 1899-12-30 to 2024-02-29: 45292 for 2024-01-01, plus 59.
    const double dia20240229 = 45351;
    // A varchar is trimmed and its null becomes "", so the lone tab in record 6 ends up empty. An
    // nvarchar keeps its blanks and its null. A null bit becomes "N". Dates at the zero date or
    // before it become null, while one minute after it is kept. Decimals are rounded to the
    // target's four places: 1234.567890 gives 1234.5679, and -0.000051 gives -0.0001.
    comparaLinhas(
        linhas(alvo,
               "SELECT codigo, nome, nome_pl, apelido, uf, cpf, nascimento, cadastro, limite, saldo, compras, "
               "pontos, ativo, migrado FROM CLIENTES ORDER BY codigo"),
        {
            {I(1), S("José da Silva"), S("Zażółć"), S("  Zé €  "), S("SP"), S("111"), D(1), D(Minuto), N("1234.5678"),
             N("1234.5679"), I(5), I(9007199254740993), S("S"), S("padrao")},
            {I(2), S(""), S(""), Nulo, Nulo, S("222"), Nulo, Nulo, Nulo, Nulo, Nulo, Nulo, S("N"), S("padrao")},
            {I(3), S("Ação €"), S("Łódź"), S("Ação €😀"), S("RJ"), S("333"), Nulo, Nulo, N("-0.0001"), N("-0.0001"),
             I(-3), I(-1), S("N"), S("padrao")},
            {I(5), S("Último"), S("Ćma"), S("fim"), S("PR"), S("555"), Nulo, Nulo, N("922337203685477.5807"), N("0"),
             I(0), I(0), S("S"), S("padrao")},
            {I(6), S(""), S(""), Nulo, Nulo, S("666"), D(dia20240229),
             D(dia20240229 + (12 * 3600 + 34 * 60 + 56) * Segundo), N("0"), N("1234.5"), Nulo, Nulo, S("N"),
             S("padrao")},
        },
        "CLIENTES");
    // Long text, read whole through the text pointer layout.
    const std::vector<std::string> obs = destino.column("SELECT obs FROM CLIENTES ORDER BY codigo");
    // Guards the index and the iterators below. Code 4 was refused, so the five rows are codes 1,
    // 2, 3, 5 and 6.
    ASSERT_EQ(obs.size(), 5u);
    // The source built this value with REPLICATE over a varchar(max); without that cast T-SQL
    // would have stopped it at 8,000 bytes.
    EXPECT_TRUE(teste::mesmoTexto(obs[0], TextoLongo));
    EXPECT_EQ(std::vector<std::string>(obs.begin() + 1, obs.end()), (std::vector<std::string>{"", "", "é", ""}));
    // Code 2 is missing because its null price was refused. The explicit length 4 for SELO is
    // needed, since the value starts with a zero byte and would otherwise be read as an empty C
    // string. The blanks around 'Açúcar' stay, as it comes from an nvarchar.
    comparaLinhas(linhas(alvo,
                         "SELECT codigo, descricao, codbarras, preco_custo, preco_venda, estoque, peso, fator, selo, "
                         "miniatura, ativo FROM PRODUTOS ORDER BY codigo"),
                  {
                      {I(1), S("Café torrado 500g"), S("7891234567890"), N("12.3456"), N("16.67"), I(42), F(0.5),
                       F(1.25), B(std::string("\x00\xFF\x7F\x80", 4)), B("\x89PNG"), S("S")},
                      {I(3), S("  Açúcar  "), Nulo, Nulo, N("0.0001"), Nulo, F(-2.5), F(0), B(std::string(4, '\0')),
                       B(""), S("S")},
                  },
                  "PRODUTOS");
    // The long columns are read apart from the short ones. std::get throws if the value holds
    // another type, so these lines also check that bytes stay bytes and text stays text.
    const auto foto = linhas(alvo, "SELECT foto, ficha FROM PRODUTOS ORDER BY codigo");
    ASSERT_EQ(foto.size(), 2u);
    EXPECT_TRUE(teste::mesmoTexto(std::get<da::Bytes>(foto[0][0]).data, BytesLongos));
    EXPECT_TRUE(teste::mesmoTexto(std::get<std::string>(foto[0][1]), NacionalLongo));
    // Product 3 had 0x, which must come back as empty bytes; a null would make std::get throw.
    EXPECT_EQ(std::get<da::Bytes>(foto[1][0]).data, "");
}

// ---- Firebird into SQL Server: foreign keys switched off first ---------------------

// SQL Server's refusal as the log carries it: the error and the informational
// record after it, the driver's line break turned into a blank.
std::string recusa(const std::string& mensagem) {
    // Expected text for one refused insert. The closing record about the terminated statement is
    // the same for each refusal, so callers pass just the part that differs.
    return "[FreeTDS][SQL Server]" + mensagem + " [FreeTDS][SQL Server]The statement has been terminated.";
}

TEST_F(ExecucaoMssql, FirebirdIntoSqlServer) {
    // WIN1252 is a single-byte character set that has the euro sign, which the item and product
    // texts below use.
    firebird = std::make_unique<FirebirdTestDb>(FirebirdTestDb::Where::Embedded, "WIN1252");
    FirebirdTestDb& origem = *firebird;
    // No primary key on the source side: the key (1, 2) has to exist twice there for the target to
    // refuse the second.
    origem.exec(
        "CREATE TABLE NOTAITEM (NUMERO INTEGER NOT NULL, ITEM SMALLINT NOT NULL, PRODUTO INTEGER, UNIDADE "
        "VARCHAR(6), QUANTIDADE NUMERIC(15,3), UNITARIO NUMERIC(15,4), OBS VARCHAR(40))");
    // The position in this list is the Reg. number in the log: entries 3, 5 and 6 are refused.
    // 1234567 has seven digits before the point, while decimal(9,3) has room for six.
    const char* itens[] = {
        "1, 1, 10, 'KG', 1.500, 12.3456, 'Café'",
        "1, 2, 11, 'UN', 2, 0.5, NULL",
        "1, 2, 10, 'UN', 1, 1, 'repetido'",          // the same key: 2627
        "2, 1, 12, 'CX', 1, 1, 'Observação longa'",  // cut to the target's column
        "2, 2, 12, 'CX', 1, NULL, NULL",             // no unit price: 515
        "2, 3, 12, 'CX', 1234567, 1, NULL",          // beyond decimal(9,3): 8115
        "3, 1, NULL, NULL, 0.001, 0, ' € '",
    };
    for (const char* i : itens) origem.exec(std::string("INSERT INTO NOTAITEM VALUES (") + i + ")");
    // BOOLEAN, DOUBLE PRECISION and a text BLOB are the Firebird types that meet char(1), float
    // and varchar(max) in the target.
    origem.exec(
        "CREATE TABLE PRODUTOS (CODIGO INTEGER NOT NULL, DESCRICAO VARCHAR(80), PRECO NUMERIC(15,2), CADASTRO "
        "TIMESTAMP, VALIDADE DATE, ATIVO BOOLEAN, PESO DOUBLE PRECISION, FICHA BLOB SUB_TYPE TEXT)");
    origem.exec(
        "INSERT INTO PRODUTOS VALUES (10, '  Café € 500g  ', 16.67, '2024-02-29 12:34:56', '1899-12-31', TRUE, 0.5, '" +
        FichaLonga + "')");
    // Null in each column but the key, to show which types turn a null into a value and which pass
    // it on.
    origem.exec("INSERT INTO PRODUTOS VALUES (11, NULL, NULL, NULL, NULL, NULL, NULL, NULL)");
    // Both dates fall exactly on the zero date, so they must reach the target as null; product
    // 10's VALIDADE, one day later, must be kept.
    origem.exec(
        "INSERT INTO PRODUTOS VALUES (12, 'Açúcar', -0.01, '1899-12-30 00:00:00', '1899-12-30', FALSE, -2.5, '')");
    origem.exec("CREATE TABLE UNIDADES (CODIGO VARCHAR(6) NOT NULL, DESCRICAO VARCHAR(40), FRACIONADA BOOLEAN)");
    origem.exec("INSERT INTO UNIDADES VALUES ('KG', 'Quilograma', TRUE)");
    origem.exec("INSERT INTO UNIDADES VALUES ('UN', 'Unidade', FALSE)");
    // A null BOOLEAN, expected as "N" in the target's char(1).
    origem.exec("INSERT INTO UNIDADES VALUES ('CX', 'Caixa ção', NULL)");

    // A server of the test's own, which records what it is sent.
    servidorTds = std::make_unique<TdsTestServer>();
    // The database is created on the test's own server so that the batches sent to it can be read
    // back through servidorTds.
    mssqlDestino = std::make_unique<MssqlTestDb>(*servidorTds);
    MssqlTestDb& destino = *mssqlDestino;
    // NOTAITEM's two keys point at tables that come later in the list. The
    // old rows reference each other: neither the old products nor the old
    // units could be deleted, nor the new items written, with the keys on.
    destino.exec(
        "CREATE TABLE UNIDADES (CODIGO varchar(6) NOT NULL PRIMARY KEY, DESCRICAO nvarchar(40), FRACIONADA "
        "char(1))\r\n"
        "CREATE TABLE PRODUTOS (CODIGO int NOT NULL PRIMARY KEY, DESCRICAO varchar(80), PRECO money, CADASTRO "
        "datetime, VALIDADE date, ATIVO char(1), PESO float, FICHA varchar(max), DOBRO AS (PRECO * 2))\r\n"
        "CREATE TABLE NOTAITEM (NUMERO int NOT NULL, ITEM smallint NOT NULL,\r\n"
        "  PRODUTO int CONSTRAINT FK_NOTAITEM_PRODUTOS REFERENCES PRODUTOS (CODIGO),\r\n"
        "  UNIDADE varchar(6) CONSTRAINT [FK NOTAITEM UNIDADES] REFERENCES UNIDADES (CODIGO),\r\n"
        "  QUANTIDADE decimal(9,3), UNITARIO decimal(15,4) NOT NULL, OBS varchar(10),\r\n"
        "  CONSTRAINT PK_NOTAITEM PRIMARY KEY (NUMERO, ITEM))\r\n"
        "INSERT INTO UNIDADES VALUES ('KG', N'antiga', 'N')\r\n"
        "INSERT INTO PRODUTOS (CODIGO, DESCRICAO) VALUES (10, 'antigo')\r\n"
        "INSERT INTO NOTAITEM VALUES (9, 1, 10, 'KG', 1, 1, NULL)");
    // The number of batches already recorded by the setup. The search after the run starts here,
    // so it looks at nothing sent earlier.
    const std::size_t antes = servidorTds->batches().size();

    lado(janela.origem, "FIREBIRD", origem.server(), origem.user(), origem.password(), origem.database());
    lado(janela.destino, "MSSQL", destino.server(), destino.user(), destino.password(), destino.name());
    ASSERT_EQ(conv->Converte(), Resultado::Concluido);
    confereFim();

    // The statements the foreign-key step sent, one per key in the order the
    // catalogue lists them, and nothing else of the kind.
    std::vector<std::string> esperados;
    // Both keys belong to NOTAITEM and the query sorts by table alone, so their order is a tie
    // that the server settles. The expected list is therefore taken from the server instead of
    // being written out.
    for (const std::string& chave : destino.rows(
             "SELECT b.NAME as TABELA, a.NAME AS INDICE, a.TYPE\r\nFROM sysobjects a , (SELECT * FROM sysobjects "
             "WHERE TYPE='U') b\r\nWHERE a.PARENT_OBJ=b.ID\r\nAND b.NAME <> 'dtproperties'\r\nAND a.TYPE = "
             "'F'\r\norder by tabela\r\n")) {
        // A row comes as table, key and type joined by '|', and the key is what lies between the
        // first and the last bar. For "NOTAITEM|FK NOTAITEM UNIDADES|F" the bars are at 8 and 29,
        // so the key has 29 - 8 - 1 = 20 characters. Its blanks are why the statement needs the
        // square brackets.
        const auto barra = chave.find('|');
        esperados.push_back("ALTER TABLE [" + chave.substr(0, barra) + "] NOCHECK CONSTRAINT [" +
                            chave.substr(barra + 1, chave.rfind('|') - barra - 1) + "]\r\n");
    }
    // Without this check, an empty catalogue answer and a run that sent nothing would compare as
    // equal.
    EXPECT_EQ(esperados.size(), 2u);
    std::vector<std::string> noCheck;
    // Also holds the catalogue query just sent by the test itself; the filter on NOCHECK leaves
    // that out.
    const std::vector<std::string> lotes = servidorTds->batches();
    for (std::size_t i = antes; i < lotes.size(); ++i)
        if (lotes[i].find("NOCHECK") != std::string::npos) noCheck.push_back(lotes[i]);
    EXPECT_EQ(noCheck, esperados);
    // 1 means disabled: both keys are still off when the run has ended.
    EXPECT_EQ(destino.rows("SELECT name, CAST(is_disabled AS int) FROM sys.foreign_keys ORDER BY name"),
              (std::vector<std::string>{"FK NOTAITEM UNIDADES|1", "FK_NOTAITEM_PRODUTOS|1"}));

    // The server puts the database's name into its null-column message, so the expected text has
    // to be built with it.
    const std::string banco = destino.name();
    // The tables appear in walk order, NOTAITEM before the two it refers to. Its three refused
    // records are still counted in 7 of 7.
    EXPECT_EQ(conteudoLog(),
              entrada("Hora inicial:08:07:06") +
                  entrada("Tabela: NOTAITEM - Reg. 3 [" +
                          recusa("Violation of PRIMARY KEY constraint 'PK_NOTAITEM'. Cannot insert duplicate key in "
                                 "object 'dbo.NOTAITEM'. The duplicate key value is (1, 2).") +
                          "]") +
                  entrada("Tabela: NOTAITEM - Reg. 5 [" +
                          recusa("Cannot insert the value NULL into column 'UNITARIO', table '" + banco +
                                 ".dbo.NOTAITEM'; column does not allow nulls. INSERT fails.") +
                          "]") +
                  entrada("Tabela: NOTAITEM - Reg. 6 [" +
                          recusa("Arithmetic overflow error converting numeric to data type numeric.") + "]") +
                  entrada("Tabela: NOTAITEM - Total Registros: 7 - Importados: 7") +
                  entrada("Tabela: PRODUTOS - Total Registros: 3 - Importados: 3") +
                  entrada("Tabela: UNIDADES - Total Registros: 3 - Importados: 3") + entrada("Hora final..:21:22:23"));

    da::Connection alvo("verificacao", da::FormatSettings{});
    alvo.SetConnectionString(destino.connectionString());
    alvo.SetProvider("MSDASQL");
    alvo.Open();
    // The old item (9, 1) is gone. 'Observação longa' was cut to the ten characters of OBS, so
    // overlong text is not refused here. The last row's null unit became "", which no UNIDADES row
    // has; it could go in only because the key was off.
    comparaLinhas(linhas(alvo, "SELECT * FROM NOTAITEM ORDER BY NUMERO, ITEM"),
                  {
                      {I(1), I(1), I(10), S("KG"), N("1.5"), N("12.3456"), S("Café")},
                      {I(1), I(2), I(11), S("UN"), N("2"), N("0.5"), S("")},
                      {I(2), I(1), I(12), S("CX"), N("1"), N("1"), S("Observação")},
                      {I(3), I(1), Nulo, S(""), N("0.001"), N("0"), S("€")},
                  },
                  "NOTAITEM");
    // Product 11 shows the null rules: text becomes "", a boolean "N" and a double 0, while
    // numeric and date columns stay null. DOBRO is computed by the server, 16.67 * 2 = 33.34, and
    // the run must leave it out of its INSERT.
    comparaLinhas(
        linhas(alvo,
               "SELECT CODIGO, DESCRICAO, PRECO, CADASTRO, VALIDADE, ATIVO, PESO, DOBRO FROM PRODUTOS ORDER BY CODIGO"),
        {
            {I(10), S("Café € 500g"), N("16.67"), D(45351 + (12 * 3600 + 34 * 60 + 56) * Segundo), D(1), S("S"), F(0.5),
             N("33.34")},
            {I(11), S(""), Nulo, Nulo, Nulo, S("N"), F(0), Nulo},
            {I(12), S("Açúcar"), N("-0.01"), Nulo, Nulo, S("N"), F(-2.5), N("-0.02")},
        },
        "PRODUTOS");
    // Long text, beyond what a short parameter takes.
    const std::vector<std::string> fichas = destino.column("SELECT FICHA FROM PRODUTOS ORDER BY CODIGO");
    ASSERT_EQ(fichas.size(), 3u);
    // Equal down to the final blank, while DESCRICAO, a short varchar, lost the blanks around it.
    EXPECT_TRUE(teste::mesmoTexto(fichas[0], FichaLonga));
    EXPECT_EQ(fichas[1], "");
    EXPECT_EQ(fichas[2], "");
    // 'antiga' is no longer the name for KG, so the old unit was replaced even though an old item
    // referred to it.
    comparaLinhas(linhas(alvo, "SELECT * FROM UNIDADES ORDER BY CODIGO"),
                  {
                      {S("CX"), S("Caixa ção"), S("N")},
                      {S("KG"), S("Quilograma"), S("S")},
                      {S("UN"), S("Unidade"), S("N")},
                  },
                  "UNIDADES");
}

// ---- SQL Server into SQL Server ----------------------------------------------------

TEST_F(ExecucaoMssql, SqlServerIntoSqlServer) {
    mssqlOrigem = std::make_unique<MssqlTestDb>();
    MssqlTestDb& origem = *mssqlOrigem;
    // IDENTITY_INSERT lets the script choose the codes 3, 5, 8 and so on. The gaps matter: a
    // target that numbered the rows itself would not reproduce them. The two '111' values are
    // accepted here because CPF has no unique key in the source.
    origem.exec(
        "CREATE TABLE CLIENTES (CODIGO int IDENTITY(1,1) NOT NULL PRIMARY KEY, NOME varchar(60), NOME_PL "
        "varchar(40) COLLATE Polish_CI_AS, APELIDO nvarchar(40), CPF varchar(14), CADASTRO datetime, ALTERADO "
        "datetime2, HORA time(0), LIMITE money, ATIVO bit, NIVEL int, SELO varbinary(8), VENDEDOR int, GUID "
        "uniqueidentifier, OBS ntext, FOTO varbinary(max), FICHA nvarchar(max))\r\n"
        // Identity values with gaps, as years of deletions leave them.
        "SET IDENTITY_INSERT CLIENTES ON\r\n"
        "INSERT INTO CLIENTES (CODIGO, NOME, NOME_PL, APELIDO, CPF, CADASTRO, ALTERADO, HORA, LIMITE, ATIVO, NIVEL, "
        "SELO, VENDEDOR, GUID) VALUES\r\n"
        "(3, '  Ação €  ', 'Zażółć gęślą', N' Zé 😀 ', '111', '2024-02-29 12:34:56.997', '2024-02-29 "
        "12:34:56.1234567', '13:45:10', 922337203685477.5807, 1, 255, 0x0102, 7, "
        "'6F9619FF-8B86-D011-B42D-00C04FC964FF'),\r\n"
        "(5, NULL, NULL, N'nulos', '222', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),\r\n"
        "(8, 'Dup', NULL, N'dup', '111', NULL, NULL, NULL, 1, 1, 1, NULL, NULL, NULL),\r\n"           // 2627
        "(9, 'Sem apelido', NULL, NULL, '999', NULL, NULL, NULL, 1, 1, 1, NULL, NULL, NULL),\r\n"     // 515
        "(10, 'Nível', NULL, N'n', '1000', NULL, NULL, NULL, 1, 1, 256, NULL, NULL, NULL),\r\n"       // 8115
        "(11, 'Selo', NULL, N's', '1100', NULL, NULL, NULL, 1, 1, 1, 0x0102030405, NULL, NULL),\r\n"  // 2628
        "(12, 'Depois', NULL, N'd', '1200', '1899-12-30 00:01', '1899-12-30', NULL, -922337203685477.5808, 0, 0, "
        "0x, NULL, NULL)\r\n"
        "SET IDENTITY_INSERT CLIENTES OFF");
    // Puts the long values into record 3 alone, through ntext, varbinary(max) and nvarchar(max),
    // so the three types are carried by one row.
    origem.exec("UPDATE CLIENTES SET OBS = N'" + NacionalLongo + "', FOTO = " + hex(BytesLongos) + ", FICHA = N'" +
                NacionalLongo + "' WHERE CODIGO = 3");
    // CODIGO is a plain int here but an identity column in the target, so the run has to send
    // explicit values there too.
    origem.exec(
        "CREATE TABLE VENDEDOR (CODIGO int NOT NULL PRIMARY KEY, NOME nvarchar(40))\r\n"
        "INSERT INTO VENDEDOR VALUES (7, N'Sebastião')");

    mssqlDestino = std::make_unique<MssqlTestDb>();
    MssqlTestDb& destino = *mssqlDestino;
    // The narrower target causes the refusals: APELIDO is NOT NULL, CPF is unique, NIVEL is a
    // tinyint and SELO has four bytes. NIVEL 255 just fits and 256 does not. DOBRO for 255 is 510,
    // beyond a tinyint, which works because multiplying by the int 2 gives an int.
    destino.exec(
        "CREATE TABLE VENDEDOR (CODIGO int IDENTITY(1,1) NOT NULL PRIMARY KEY, NOME nvarchar(40))\r\n"
        "CREATE TABLE CLIENTES (CODIGO int IDENTITY(1,1) NOT NULL PRIMARY KEY, NOME varchar(60), NOME_PL "
        "varchar(40) COLLATE Polish_CI_AS, APELIDO nvarchar(40) NOT NULL, CPF varchar(14) CONSTRAINT UQ_CLIENTES_CPF "
        "UNIQUE, CADASTRO datetime, ALTERADO datetime2, HORA time(0), LIMITE money, ATIVO char(1), NIVEL tinyint, "
        "SELO varbinary(4), VENDEDOR int CONSTRAINT FK_CLIENTES_VENDEDOR REFERENCES VENDEDOR (CODIGO), GUID "
        "uniqueidentifier, OBS ntext, FOTO varbinary(max), FICHA nvarchar(max), DOBRO AS (NIVEL * 2), MIGRADO "
        "varchar(10) DEFAULT 'padrao')\r\n"
        "SET IDENTITY_INSERT VENDEDOR ON\r\n"
        "INSERT INTO VENDEDOR (CODIGO, NOME) VALUES (7, N'antigo')\r\n"
        "SET IDENTITY_INSERT VENDEDOR OFF\r\n"
        "INSERT INTO CLIENTES (APELIDO, VENDEDOR) VALUES (N'antigo', 7)");

    lado(janela.origem, "MSSQL", origem.server(), origem.user(), origem.password(), origem.name());
    lado(janela.destino, "MSSQL", destino.server(), destino.user(), destino.password(), destino.name());
    ASSERT_EQ(conv->Converte(), Resultado::Concluido);
    confereFim();

    const std::string banco = destino.name();
    // Reg. 3 is the client with code 8, so the number is the position and not the key. Records 3
    // to 6 are refused, which leaves codes 3, 5 and 12. Five bytes for the four of SELO are
    // refused, not cut as long text is.
    EXPECT_EQ(conteudoLog(),
              entrada("Hora inicial:08:07:06") +
                  entrada("Tabela: CLIENTES - Reg. 3 [" +
                          recusa("Violation of UNIQUE KEY constraint 'UQ_CLIENTES_CPF'. Cannot insert duplicate key in "
                                 "object 'dbo.CLIENTES'. The duplicate key value is (111).") +
                          "]") +
                  entrada("Tabela: CLIENTES - Reg. 4 [" +
                          recusa("Cannot insert the value NULL into column 'APELIDO', table '" + banco +
                                 ".dbo.CLIENTES'; column does not allow nulls. INSERT fails.") +
                          "]") +
                  entrada("Tabela: CLIENTES - Reg. 5 [" +
                          recusa("Arithmetic overflow error converting expression to data type tinyint.") + "]") +
                  entrada("Tabela: CLIENTES - Reg. 6 [" +
                          recusa("String or binary data would be truncated in table '" + banco +
                                 ".dbo.CLIENTES', column 'SELO'. Truncated value: ''.") +
                          "]") +
                  entrada("Tabela: CLIENTES - Total Registros: 7 - Importados: 7") +
                  entrada("Tabela: VENDEDOR - Total Registros: 1 - Importados: 1") + entrada("Hora final..:21:22:23"));

    // The source's identity values, not new ones; the target's own default
    // and computed columns.
    EXPECT_EQ(destino.rows("SELECT CODIGO, NOME, NOME_PL, APELIDO, CPF, CAST(HORA AS varchar(8)), CAST(LIMITE AS "
                           "varchar(30)), ATIVO, NIVEL, SELO, VENDEDOR, GUID, DOBRO, MIGRADO FROM CLIENTES ORDER BY "
                           "CODIGO"),
              (std::vector<std::string>{
                  "3|Ação €|Zażółć gęślą| Zé 😀 |111|13:45:10|922337203685477.58|S|255|\x01\x02|7|"
                  "{6F9619FF-8B86-D011-B42D-00C04FC964FF}|510|padrao",
                  "5|||nulos|222|<null>|<null>|N|<null>|<null>|<null>|<null>|<null>|padrao",
                  "12|Depois||d|1200|<null>|-922337203685477.58|N|0||<null>|<null>|0|padrao",
              }));
    // Dates compared on the server, to its own resolution: datetime's 1/300
    // s kept, datetime2 to the millisecond the day count carries; the zero
    // date left empty, one minute after it kept.
    EXPECT_EQ(destino.column("SELECT CODIGO FROM CLIENTES WHERE CADASTRO = '2024-02-29 12:34:56.997' AND ALTERADO = "
                             "'2024-02-29 12:34:56.123'"),
              (std::vector<std::string>{"3"}));
    // Client 12 holds both sides of the limit: CADASTRO one minute after the zero date survives,
    // and ALTERADO exactly on it becomes null.
    EXPECT_EQ(destino.column("SELECT CODIGO FROM CLIENTES WHERE CADASTRO = '1899-12-30 00:01' AND ALTERADO IS NULL"),
              (std::vector<std::string>{"12"}));
    // Client 5 is the one with both dates null; client 12 still has its CADASTRO.
    EXPECT_EQ(destino.column("SELECT COUNT(*) FROM CLIENTES WHERE CADASTRO IS NULL AND ALTERADO IS NULL"),
              (std::vector<std::string>{"1"}));
    const std::vector<std::string> longos = destino.rows("SELECT OBS, FICHA FROM CLIENTES WHERE CODIGO = 3");
    ASSERT_EQ(longos.size(), 1u);
    // rows() joins the columns with '|', and the text itself contains no bar, so this compares
    // both long columns in one go.
    EXPECT_TRUE(teste::mesmoTexto(longos[0], NacionalLongo + "|" + NacionalLongo));
    // DATALENGTH counts bytes, so 10000 is the length that bytesLongos builds.
    const std::vector<std::string> foto = destino.column("SELECT DATALENGTH(FOTO) FROM CLIENTES WHERE CODIGO = 3");
    EXPECT_EQ(foto, (std::vector<std::string>{"10000"}));
    // The old 'antigo' under code 7 was replaced, and the new row kept the source's code in an
    // identity column.
    EXPECT_EQ(destino.rows("SELECT CODIGO, NOME FROM VENDEDOR"), (std::vector<std::string>{"7|Sebastião"}));
    // As in the Firebird run, the key is still disabled after the end.
    EXPECT_EQ(destino.rows("SELECT name, CAST(is_disabled AS int) FROM sys.foreign_keys"),
              (std::vector<std::string>{"FK_CLIENTES_VENDEDOR|1"}));
}

}  // namespace
}  // namespace tabrino::conv
