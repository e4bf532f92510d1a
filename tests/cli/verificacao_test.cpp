// tabrino-cli --check: a Firebird source file (embedded engine) and a
// MariaDB target of the test's own, prepared with one table for each kind
// of finding; both databases read the same, row for row, before and after.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "common/firebirddb.h"
#include "common/machine.h"
#include "common/mariadb.h"
#include "common/mssqldb.h"
#include "common/process.h"
#include "common/tempfolder.h"
#include "dataaccess/connection.h"
#include "dataaccess/query.h"

namespace tabrino::teste {
namespace {

using nlohmann::json;
using testkit::FirebirdTestDb;
using testkit::MariaDbTestDb;
using testkit::Outcome;
using testkit::readFile;
using testkit::run;

// Each table of the list shows one finding:
//   AGENDA    source only                      USUARIOS  target only
//   BANCOS    OBS only in the source; EMPRESA a target column without NULL
//             or default (CRIADO has a default): every record refused
//   CIDADES   text into a date: record 2 ('amanhã') ends the copy
//   CLIENTES  text into a number: 'doze' refused
//   CONTAS    4 decimal places into 2: 2.1234 loses two
//   CUSTOS    NUMERIC(9,2) into DECIMAL(5,2): 123456.78 beyond the range
//   EMPRESAS  logical values into an INT: "S" and "N" refused
//   EVENTOS   a date into text (no loss: the text fits)
//   CONTATOS  40 characters into 8: 'José Conceição' cut
//   VENDREGI  nothing lost; the target names it "vendregi" and holds a row
const char* const Origem[] = {
    "CREATE TABLE AGENDA (CODIGO INTEGER)",
    "INSERT INTO AGENDA VALUES (1)",
    "CREATE TABLE BANCOS (CODIGO INTEGER, NOME VARCHAR(60), OBS VARCHAR(10))",
    "INSERT INTO BANCOS VALUES (1, 'Banco do Brasil', 'x')",
    "INSERT INTO BANCOS VALUES (2, 'Caixa', NULL)",
    "CREATE TABLE CIDADES (CODIGO INTEGER, FUNDACAO VARCHAR(20))",
    "INSERT INTO CIDADES VALUES (1, '')",
    "INSERT INTO CIDADES VALUES (2, 'amanhã')",
    "INSERT INTO CIDADES VALUES (3, '')",
    "CREATE TABLE CLIENTES (CODIGO INTEGER, LIMITE VARCHAR(10))",
    "INSERT INTO CLIENTES VALUES (1, '12')",
    "INSERT INTO CLIENTES VALUES (2, 'doze')",
    "CREATE TABLE CONTAS (VALOR NUMERIC(15,4))",
    "INSERT INTO CONTAS VALUES (1.5)",
    "INSERT INTO CONTAS VALUES (2.1234)",
    "CREATE TABLE CUSTOS (VALOR NUMERIC(9,2))",
    "INSERT INTO CUSTOS VALUES (12)",
    "INSERT INTO CUSTOS VALUES (123456.78)",
    "CREATE TABLE EMPRESAS (ATIVO BOOLEAN)",
    "INSERT INTO EMPRESAS VALUES (TRUE)",
    "INSERT INTO EMPRESAS VALUES (FALSE)",
    "CREATE TABLE EVENTOS (DATA DATE)",
    "INSERT INTO EVENTOS VALUES ('2024-05-02')",
    "CREATE TABLE CONTATOS (NOME VARCHAR(40))",
    "INSERT INTO CONTATOS VALUES ('  José Conceição  ')",
    "INSERT INTO CONTATOS VALUES ('Ana')",
    "CREATE TABLE VENDREGI (VENDEDOR INTEGER, REGIAO VARCHAR(20))",
    "INSERT INTO VENDREGI VALUES (7, 'Sul')",
};

// Two tables break the pairing on purpose: AGENDA is not created here, and USUARIOS exists only
// here. Column names are in lower case while the source's are in upper case, so the pairing must
// ignore case. The rows in CUSTOS, vendregi and USUARIOS give the target counts something other
// than zero to report, and any deletion would change them.
const char* const Destino[] = {
    "CREATE TABLE BANCOS (codigo INT, nome VARCHAR(60), empresa INT NOT NULL, criado INT NOT NULL DEFAULT 0)",
    "CREATE TABLE CIDADES (codigo INT, fundacao DATE)",
    "CREATE TABLE CLIENTES (codigo INT, limite INT)",
    "CREATE TABLE CONTAS (valor DECIMAL(15,2))",
    "CREATE TABLE CUSTOS (valor DECIMAL(5,2))",
    "INSERT INTO CUSTOS VALUES (1.25)",
    "CREATE TABLE EMPRESAS (ativo INT)",
    "CREATE TABLE EVENTOS (data VARCHAR(30))",
    "CREATE TABLE CONTATOS (nome VARCHAR(8)) CHARACTER SET utf8mb4",
    "CREATE TABLE vendregi (vendedor INT, regiao VARCHAR(20))",
    "INSERT INTO vendregi VALUES (99, 'linha antiga')",
    "CREATE TABLE USUARIOS (codigo INT)",
    "INSERT INTO USUARIOS VALUES (1)",
};

// CONTATOS comes after EVENTOS and USUARIOS comes last, which is not the order of the report. The
// test of the report's names depends on that difference to show that the order given here is not
// kept.
const char* const Tabelas = "AGENDA,BANCOS,CIDADES,CLIENTES,CONTAS,CUSTOS,EMPRESAS,EVENTOS,CONTATOS,VENDREGI,USUARIOS";

// Every table of a database with every row (fields as text, rows sorted),
// read through the data layer.
std::string Conteudo(const std::string& textoConexao, const std::string& sqlTabelas, char abre, char fecha) {
    da::Connection c;
    c.SetConnectionString(textoConexao);
    c.Open();
    // The names are gathered first, and the catalogue query goes out of scope before a table is
    // read, so no two queries are open on the connection at once.
    std::vector<std::string> tabelas;
    {
        da::Query q(c, "tabelas");
        q.SQL().Add(sqlTabelas);
        for (q.Open(); !q.Eof(); q.Next()) tabelas.push_back(q.Fields(0).AsString());
    }
    std::string r;
    for (const auto& t : tabelas) {
        da::Query q(c, "linhas");
        // Each side passes its own quote characters, double quotes for Firebird and backticks for
        // MariaDB. Quoting makes the name be taken exactly as the catalogue gave it.
        q.SQL().Add("SELECT * FROM " + std::string(1, abre) + t + std::string(1, fecha));
        std::vector<std::string> linhas;
        for (q.Open(); !q.Eof(); q.Next()) {
            std::string l;
            // A NULL is written as a mark of its own, so that a NULL turned into an empty text
            // would show. The source's second BANCOS row reads "2|Caixa|<null>|".
            for (int i = 0; i < q.FieldCount(); ++i)
                l += (q.Fields(i).IsNull() ? "<null>" : q.Fields(i).AsString()) + "|";
            linhas.push_back(l);
        }
        // The SELECT has no ORDER BY, so the server may return rows in a different order each
        // time. Sorting makes two readings comparable, and equal rows all stay in the list.
        std::sort(linhas.begin(), linhas.end());
        // The header carries the row count, as in "CUSTOS (2)", so an empty table still leaves a
        // line and a dropped table changes the text.
        r += t + " (" + std::to_string(linhas.size()) + ")\n";
        for (const auto& l : linhas) r += "  " + l + "\n";
    }
    return r;
}

// GoogleTest builds a new fixture for each test, so each one gets its own folder and its own two
// databases, filled by SetUp. Args and Roda start the program against them, and Conteudos reads
// both sides through separate connections to compare them before and after.
class Verificacao : public ::testing::Test {
protected:
    // The statements run in array order, since each INSERT needs the table created before it. The
    // source must be detached before Roda starts the program, which opens the same file in another
    // process.
    void SetUp() override {
        for (const char* sql : Origem) origem_.exec(sql);
        origem_.detach();  // for tabrino-cli's own embedded engine
        for (const char* sql : Destino) destino_.exec(sql);
    }

    // Gives the whole command line of a check, with the caller's options at the end. The target's
    // password is not among them; it goes to the program through the environment. LadoInalcancavel
    // relies on each option being followed directly by its value.
    std::vector<std::string> Args(const std::vector<std::string>& mais) const {
        std::vector<std::string> a{"--source-kind",
                                   "FIREBIRD",
                                   "--source-server",
                                   origem_.server(),
                                   "--source-user",
                                   "SYSDBA",
                                   "--source-database",
                                   origem_.database(),
                                   "--target-kind",
                                   "MYSQL",
                                   "--target-server",
                                   MariaDbTestDb::server(),
                                   "--target-user",
                                   MariaDbTestDb::user(),
                                   "--target-database",
                                   destino_.name(),
                                   "--check"};
        a.insert(a.end(), mais.begin(), mais.end());
        return a;
    }
    // The program runs with the temporary folder as its working directory, so a relative report
    // name such as "check.json" is found under pasta_ afterwards.
    Outcome Roda(const std::vector<std::string>& mais) {
        return run({Args(mais), pasta_.path(), {{"TABRINO_TARGET_PASSWORD", MariaDbTestDb::password()}}});
    }
    // Joins both databases into one text, so a single comparison covers the two. Firebird pads the
    // names in its catalogue with blanks, which TRIM removes before they are quoted, and the
    // system flag leaves out its own tables. On MariaDB, DATABASE() limits the list to the test's
    // own database.
    std::string Conteudos() {
        return Conteudo(origem_.connectionString(),
                        "SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 "
                        "ORDER BY 1",
                        '"', '"') +
               "----\n" +
               Conteudo(destino_.connectionString(),
                        "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() ORDER BY 1",
                        '`', '`');
    }

    testkit::TempFolder pasta_{"tabrino-check"};
    FirebirdTestDb origem_{FirebirdTestDb::Where::Embedded, "WIN1252"};
    MariaDbTestDb destino_;
};

// Finds a table's entry by name, not by position. The result refers into rel, which must outlive
// it, so callers keep rel in a local variable. For a missing name the failure is recorded and a
// static null is returned, because a reference to a local would dangle.
const json& Tabela(const json& rel, const std::string& nome) {
    for (const json& t : rel["tables"])
        if (t["name"] == nome) return t;
    static const json nada;
    ADD_FAILURE() << "no entry for " << nome;
    return nada;
}

struct CasoPar {
    const char* tabela;
    const char* coluna;  // the source's
    const char* risco;
    // These are the report's "refused", "out_of_range", "cut" and "decimals_lost", in that order.
    // They are kept apart: a number beyond the column's range counts in the second and not in the
    // first.
    int recusados, foraDaFaixa, cortados, decimais;
    // Records are counted from 1, which leaves 0 free to stand for the null that the report gives
    // when no value is lost.
    int primeiro;  // 0: none
};

// Takes a picture of both databases, runs the check over all the prepared tables, compares the
// picture, and then goes through the JSON report and the terminal's text for the same findings.
TEST_F(Verificacao, AchaCadaCasoSemTocarEmNada) {
    const std::string antes = Conteudos();
    // Guards the comparison below: two empty pictures would be equal as well. The two rows are the
    // source's, since the target's CUSTOS holds one.
    ASSERT_NE(antes.find("CUSTOS (2)"), std::string::npos) << antes;
    const Outcome r = Roda({"--tables", Tabelas, "--report", "check.json"});
    EXPECT_EQ(r.status, 5) << r.err << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Conteudos(), antes);
    // Not even the log.
    EXPECT_FALSE(std::filesystem::exists(pasta_.path() / "Tabrino.ERR"));

    const json rel = json::parse(readFile(pasta_.path() / "check.json"));
    EXPECT_EQ(rel["check"], true);
    EXPECT_EQ(rel["exit_status"], 5);
    EXPECT_TRUE(rel["foreign_keys"].is_null());
    // Looks for a key ending in "password" with a text as its value. The compact dump has no blank
    // after the colon, so "password":null passes and "password":"x" fails.
    EXPECT_EQ(rel["settings"].dump().find("password\":\""), std::string::npos);
    std::vector<std::string> nomes;
    for (const json& t : rel["tables"]) nomes.push_back(t["name"]);
    // The tables come in the order of the program's list, not as given: CONTATOS moves ahead of
    // CUSTOS, and USUARIOS ahead of VENDREGI.
    EXPECT_EQ(nomes, (std::vector<std::string>{"AGENDA", "BANCOS", "CIDADES", "CLIENTES", "CONTAS", "CONTATOS",
                                               "CUSTOS", "EMPRESAS", "EVENTOS", "USUARIOS", "VENDREGI"}));

    // Where each table is, and the rows a run would copy and delete.
    EXPECT_EQ(Tabela(rel, "AGENDA")["source_count"], 1);
    // A null name is how the report says that a side lacks the table.
    EXPECT_TRUE(Tabela(rel, "AGENDA")["target_name"].is_null());
    EXPECT_TRUE(Tabela(rel, "USUARIOS")["source_name"].is_null());
    EXPECT_EQ(Tabela(rel, "USUARIOS")["target_count"], 1);
    const json& vendregi = Tabela(rel, "VENDREGI");
    EXPECT_EQ(vendregi["source_name"], "VENDREGI");
    EXPECT_EQ(vendregi["target_name"], "vendregi");
    EXPECT_EQ(vendregi["source_count"], 1);
    EXPECT_EQ(vendregi["target_count"], 1);
    // Paired columns carry the target's spelling, here in lower case, although the source has
    // VENDEDOR and REGIAO.
    EXPECT_EQ(vendregi["paired_columns"], json::array({"vendedor", "regiao"}));
    EXPECT_EQ(vendregi["pairs_at_risk"], json::array());
    EXPECT_EQ(vendregi["losses"], false);
    EXPECT_EQ(Tabela(rel, "CUSTOS")["target_count"], 1);

    // Columns: one only in the source; a required one only in the target.
    const json& bancos = Tabela(rel, "BANCOS");
    EXPECT_EQ(bancos["source_only_columns"], json::array({"OBS"}));
    EXPECT_EQ(bancos["target_only_columns"], json::array({"empresa", "criado"}));
    // Both target-only columns are NOT NULL, but criado has DEFAULT 0 and the server can fill it.
    // Only empresa would make an insert fail.
    EXPECT_EQ(bancos["target_required_columns"], json::array({"empresa"}));
    EXPECT_EQ(bancos["losses"], true);

    // The pairs at risk, with what the walk through the value rules found.
    const CasoPar casos[] = {
        {"CLIENTES", "LIMITE", "text_into_number", 1, 0, 0, 0, 2},
        {"CIDADES", "FUNDACAO", "text_into_date", 0, 0, 0, 0, 2},
        {"CONTAS", "VALOR", "fewer_decimals", 0, 0, 0, 1, 2},
        {"CUSTOS", "VALOR", "out_of_range", 0, 1, 0, 0, 2},
        {"EMPRESAS", "ATIVO", "logical_refused", 2, 0, 0, 0, 1},
        {"EVENTOS", "DATA", "date_into_text", 0, 0, 0, 0, 0},
        {"CONTATOS", "NOME", "text_too_long", 0, 0, 1, 0, 1},
    };
    // Each table has a single pair at risk. In CONTAS 1.5 fits two decimal places and 2.1234 does
    // not, so the first record is 2. In CUSTOS, DECIMAL(5,2) ends at 999.99, so 12 fits and
    // 123456.78 does not. CIDADES has all counts at zero and still names record 2, because its
    // value ends the copy instead of refusing one record. EVENTOS is at risk by its types alone
    // and loses nothing.
    for (const CasoPar& c : casos) {
        SCOPED_TRACE(c.tabela);
        const json& pares = Tabela(rel, c.tabela)["pairs_at_risk"];
        // An assertion that ends the test, because the next line takes the first element and an
        // empty array has none.
        ASSERT_EQ(pares.size(), 1u) << pares.dump();
        const json& p = pares[0];
        EXPECT_EQ(p["source_column"], c.coluna);
        EXPECT_EQ(p["risk"], c.risco);
        EXPECT_EQ(p["refused"], c.recusados);
        EXPECT_EQ(p["out_of_range"], c.foraDaFaixa);
        EXPECT_EQ(p["cut"], c.cortados);
        EXPECT_EQ(p["decimals_lost"], c.decimais);
        if (c.primeiro == 0)
            EXPECT_TRUE(p["first_record"].is_null());
        else
            EXPECT_EQ(p["first_record"], c.primeiro);
        // Of these risks, only a text that is no date stops the whole table; the others cost a
        // record or part of a value.
        EXPECT_EQ(p["ends_copy"], std::string(c.risco) == "text_into_date");
        // A pair at risk is not yet a loss. EVENTOS has a pair but no first record, so its
        // "losses" must be false.
        EXPECT_EQ(Tabela(rel, c.tabela)["losses"], c.primeiro != 0);
    }
    // Refused records, and the table a value ends.
    EXPECT_EQ(Tabela(rel, "BANCOS")["records_refused"], 2);
    EXPECT_EQ(Tabela(rel, "CLIENTES")["records_refused"], 1);
    // The value beyond the range also costs its record, although the pair's own "refused" count is
    // 0.
    EXPECT_EQ(Tabela(rel, "CUSTOS")["records_refused"], 1);
    EXPECT_EQ(Tabela(rel, "EMPRESAS")["records_refused"], 2);
    // Record 1 holds an empty text, which does not end the copy; 'amanhã' in record 2 does.
    EXPECT_EQ(Tabela(rel, "CIDADES")["ends_at_record"], 2);
    EXPECT_NE(Tabela(rel, "CIDADES")["end_reason"].get<std::string>().find("amanhã"), std::string::npos);

    // The terminal's table and details.
    EXPECT_NE(r.out.find("Verificação (nada foi gravado nem apagado)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nVENDREGI  VENDREGI   vendregi"), std::string::npos) << r.out;
    // The line must end right after empresa. If criado were listed too, the text would not match.
    EXPECT_NE(r.out.find("só no destino, sem NULL nem valor padrão (todo registro seria recusado): empresa\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("NOME -> nome (String(40) -> String(8)): texto que pode ser maior que a coluna: 1 cortados "
                         "(o primeiro no registro 1)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\nCIDADES   CIDADES    CIDADES               3         0         2        1\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("a cópia terminaria no registro 2: "), std::string::npos) << r.out;
    // The seven are BANCOS, CIDADES, CLIENTES, CONTAS, CUSTOS, EMPRESAS and CONTATOS. Tables
    // present on one side only, AGENDA and USUARIOS, do not count as losses, nor do EVENTOS and
    // VENDREGI.
    EXPECT_NE(r.out.find("\nTabelas com perdas previstas (recusas, cortes ou valores perdidos): 7\n"),
              std::string::npos)
        << r.out;
}

// Nothing would be refused or cut: 0. A table absent from both sides is
// summed up.
TEST_F(Verificacao, SemPerdasSaiComZero) {
    // Each name could be taken for a loss and is none: EVENTOS has a pair at risk whose values all
    // fit, AGENDA has no target, and CHEQUES is on neither side.
    const Outcome r = Roda({"--tables", "VENDREGI,EVENTOS,AGENDA,CHEQUES"});
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("\nAusentes dos dois lados (1) (--verbose as lista)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nNenhuma perda prevista.\n"), std::string::npos) << r.out;
}

// A side that cannot be reached: the run's statuses, and nothing else said.
TEST_F(Verificacao, LadoInalcancavel) {
    const std::string fechada = "127.0.0.1," + std::to_string(testkit::closedPort());
    std::vector<std::string> args = Args({"--tables", "VENDREGI"});
    // Args always includes this option, so the search cannot fail, and the value to replace is the
    // element after it. Only the target is changed; the source still opens, which is why the
    // status is 3 and not 2.
    const auto i = std::find(args.begin(), args.end(), "--target-server") - args.begin();
    args[static_cast<std::size_t>(i) + 1] = fechada;
    const Outcome r = run({args, pasta_.path(), {{"TABRINO_TARGET_PASSWORD", MariaDbTestDb::password()}}});
    EXPECT_EQ(r.status, 3) << r.err << r.out;
    EXPECT_NE(r.err.find("ERRO DE CONEXÃO COM O BANCO DE DADOS DESTINO."), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    // The password was given to the program, so a message about the failed connection could repeat
    // it.
    EXPECT_EQ(r.err.find(MariaDbTestDb::password()), std::string::npos);
}

// A SQL Server target (the TDS test server, a private one that records the
// batches it receives): the foreign keys the run would switch off are
// counted, none is switched off, nothing is deleted or written; a column's
// default is read from the server's catalogue.
TEST(VerificacaoMssql, ContaAsChavesSemDesligarNenhuma) {
    FirebirdTestDb origem{FirebirdTestDb::Where::Embedded, "WIN1252"};
    for (const char* sql :
         {"CREATE TABLE UNIDADES (ID INTEGER, CODIGO VARCHAR(6), DESCRICAO VARCHAR(40))",
          "INSERT INTO UNIDADES VALUES (5, 'KG', 'Quilograma')",
          "CREATE TABLE NOTAITEM (NUMERO INTEGER, UNIDADE VARCHAR(6))", "INSERT INTO NOTAITEM VALUES (1, 'KG')"})
        origem.exec(sql);
    origem.detach();
    // Declared before the database that uses it, so that it is destroyed after it. Being private
    // to this test, its record of batches holds no other test's statements.
    testkit::TdsTestServer servidor;
    testkit::MssqlTestDb destino(servidor);
    destino.exec(
        "CREATE TABLE UNIDADES (ID int IDENTITY(1,1) NOT NULL, CODIGO varchar(6) NOT NULL PRIMARY KEY, DESCRICAO "
        "nvarchar(5))\r\n"
        "CREATE TABLE PRODUTOS (CODIGO int NOT NULL PRIMARY KEY)\r\n"
        "CREATE TABLE NOTAITEM (NUMERO int NOT NULL,\r\n"
        "  PRODUTO int CONSTRAINT FK_NOTAITEM_PRODUTOS REFERENCES PRODUTOS (CODIGO),\r\n"
        "  UNIDADE varchar(6) CONSTRAINT FK_NOTAITEM_UNIDADES REFERENCES UNIDADES (CODIGO),\r\n"
        "  OBS varchar(10) NOT NULL, CRIADO int NOT NULL DEFAULT 0)\r\n"
        "INSERT INTO UNIDADES (CODIGO, DESCRICAO) VALUES ('KG', N'velha')\r\n"
        "INSERT INTO PRODUTOS VALUES (10)\r\n"
        "INSERT INTO NOTAITEM VALUES (9, 10, 'KG', 'x', 1)");
    // Reads the three tables and also each foreign key with its is_disabled flag. A key switched
    // off and left so would change the picture even with all rows in place.
    auto conteudo = [&] {
        std::vector<std::string> r;
        for (const char* sql : {"SELECT * FROM UNIDADES", "SELECT * FROM PRODUTOS", "SELECT * FROM NOTAITEM",
                                "SELECT name, CAST(is_disabled AS int) FROM sys.foreign_keys ORDER BY name"})
            for (const auto& linha : destino.rows(sql)) r.push_back(linha);
        return r;
    };
    const std::vector<std::string> antes = conteudo();
    // One row in each of the three tables and two foreign keys make five, so the comparison later
    // is not between empty lists.
    ASSERT_EQ(antes.size(), 5u);
    // Taken after the setup and the first reading, because the setup's own INSERT statements would
    // otherwise fail the search for forbidden words.
    const std::size_t lotesAntes = servidor.batches().size();

    testkit::TempFolder pasta{"tabrino-check"};
    const Outcome r = run({{"--source-kind",
                            "FIREBIRD",
                            "--source-server",
                            origem.server(),
                            "--source-user",
                            "SYSDBA",
                            "--source-database",
                            origem.database(),
                            "--target-kind",
                            "MSSQL",
                            "--target-server",
                            destino.server(),
                            "--target-user",
                            destino.user(),
                            "--target-database",
                            destino.name(),
                            "--check",
                            "--tables",
                            "UNIDADES,PRODUTOS,NOTAITEM",
                            "--report",
                            "check.json"},
                           pasta.path(),
                           {{"TABRINO_TARGET_PASSWORD", destino.password()}}});
    EXPECT_EQ(r.status, 5) << r.err << r.out;
    EXPECT_NE(r.out.find("\nChaves estrangeiras que a conversão desligaria: 2\n"), std::string::npos) << r.out;

    EXPECT_EQ(conteudo(), antes);
    const std::vector<std::string> lotes = servidor.batches();
    // The counts come as batches, as a DELETE or an ALTER would.
    ASSERT_GT(lotes.size(), lotesAntes);
    // Starts at the first batch after the setup. The second reading of the contents may fall in
    // this range too, but its SELECTs hold none of these words. The search is for upper-case text
    // anywhere in a batch, so a key switched off and on again is caught even though the final
    // contents would look the same.
    for (std::size_t i = lotesAntes; i < lotes.size(); ++i)
        for (const char* palavra : {"DELETE", "INSERT", "UPDATE", "ALTER", "NOCHECK", "IDENTITY_INSERT"})
            EXPECT_EQ(lotes[i].find(palavra), std::string::npos) << lotes[i];

    const json rel = json::parse(readFile(pasta.path() / "check.json"));
    // Both keys belong to NOTAITEM, one towards PRODUTOS and one towards UNIDADES.
    EXPECT_EQ(rel["foreign_keys"], 2);
    const json& notaitem = Tabela(rel, "NOTAITEM");
    EXPECT_EQ(notaitem["target_count"], 1);
    EXPECT_EQ(notaitem["target_only_columns"], json::array({"PRODUTO", "OBS", "CRIADO"}));
    // PRODUTO accepts NULL and CRIADO has a default, which leaves OBS. Without a source column to
    // fill it, the single NOTAITEM record is refused.
    EXPECT_EQ(notaitem["target_required_columns"], json::array({"OBS"}));
    EXPECT_EQ(notaitem["records_refused"], 1);
    EXPECT_TRUE(Tabela(rel, "PRODUTOS")["source_name"].is_null());
    // A walk through a SQL Server target's fields: 'Quilograma' into 5
    // characters; the identity column, whose values the run has the server
    // take, refuses nothing.
    const json& unidades = Tabela(rel, "UNIDADES");
    EXPECT_EQ(unidades["paired_columns"], json::array({"ID", "CODIGO", "DESCRICAO"}));
    EXPECT_EQ(unidades["records_read"], 1);
    EXPECT_EQ(unidades["records_refused"], 0);
    ASSERT_EQ(unidades["pairs_at_risk"].size(), 1u) << unidades.dump();
    EXPECT_EQ(unidades["pairs_at_risk"][0]["target_column"], "DESCRICAO");
    // The text has 10 characters for a column of 5. It is counted as cut, not refused, which
    // agrees with the zero refused records above.
    EXPECT_EQ(unidades["pairs_at_risk"][0]["cut"], 1);
}

// A Firebird target (through the test server): its catalogue tells the
// columns' defaults (the column's own or its domain's), and a walk writes
// into its fields.
TEST(VerificacaoFirebird, LeOsPadroesDoCatalogo) {
    FirebirdTestDb origem{FirebirdTestDb::Where::Embedded, "WIN1252"};
    for (const char* sql :
         {"CREATE TABLE BANCOS (CODIGO INTEGER, NOME VARCHAR(40))", "INSERT INTO BANCOS VALUES (1, 'Banco do Brasil')",
          "INSERT INTO BANCOS VALUES (2, 'Caixa')"})
        origem.exec(sql);
    origem.detach();
    // Reached through a server, unlike the source, so it needs no detach before the program opens
    // it.
    FirebirdTestDb destino{FirebirdTestDb::Where::Server, "UTF8"};
    // The domain must exist before the table that uses it. The three NOT NULL columns cover the
    // cases: EMPRESA has no default, CRIADO has its own, and FILIAL takes one from D_ZERO.
    for (const char* sql : {"CREATE DOMAIN D_ZERO AS INTEGER DEFAULT 0",
                            "CREATE TABLE BANCOS (CODIGO INTEGER, NOME VARCHAR(8), "
                            "EMPRESA INTEGER NOT NULL, CRIADO INTEGER DEFAULT 0 NOT NULL, "
                            "FILIAL D_ZERO NOT NULL)",
                            "INSERT INTO BANCOS VALUES (9, 'antigo', 1, 1, 1)"})
        destino.exec(sql);
    // Gives one text for the whole table, here "9:antigo", so an added, removed or changed row
    // shows in it.
    const std::string antes = destino.queryText("SELECT LIST(CODIGO || ':' || NOME) FROM BANCOS");

    testkit::TempFolder pasta{"tabrino-check"};
    const Outcome r =
        run({{"--source-kind",    "FIREBIRD",          "--source-server", origem.server(), "--source-user",
              "SYSDBA",           "--source-database", origem.database(), "--target-kind", "FIREBIRD",
              "--target-server",  destino.server(),    "--target-user",   destino.user(),  "--target-database",
              destino.database(), "--check",           "--tables",        "BANCOS",        "--report",
              "check.json"},
             pasta.path(),
             {{"TABRINO_TARGET_PASSWORD", destino.password()}}});
    EXPECT_EQ(r.status, 5) << r.err << r.out;
    EXPECT_EQ(destino.queryText("SELECT LIST(CODIGO || ':' || NOME) FROM BANCOS"), antes);
    const json rel = json::parse(readFile(pasta.path() / "check.json"));
    const json& bancos = Tabela(rel, "BANCOS");
    EXPECT_EQ(bancos["target_count"], 1);
    // FILIAL must be absent here; reading only the column's own default would wrongly list it as
    // required.
    EXPECT_EQ(bancos["target_required_columns"], json::array({"EMPRESA"}));
    EXPECT_EQ(bancos["records_refused"], 2);
    ASSERT_EQ(bancos["pairs_at_risk"].size(), 1u) << bancos.dump();
    // 'Banco do Brasil' has 15 characters for a column of 8, while 'Caixa' fits. The cut is
    // counted although EMPRESA already has both records refused, so a refused record still has its
    // values examined.
    EXPECT_EQ(bancos["pairs_at_risk"][0]["cut"], 1);
    EXPECT_EQ(bancos["pairs_at_risk"][0]["first_record"], 1);
}

}  // namespace
}  // namespace tabrino::teste
