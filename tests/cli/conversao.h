#pragma once
// Whole runs of tabrino-cli from a Firebird file (embedded engine) into a
// MariaDB database of the test's own, over tables that show each thing a
// run can tell: a refused record, cut values, a table that ends early, a
// table only the source has and one only the target has.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/firebirddb.h"
#include "common/mariadb.h"
#include "common/process.h"
#include "common/tempfolder.h"

namespace tabrino::teste {

using testkit::Command;
using testkit::lines;
using testkit::Outcome;
using testkit::readFile;
using testkit::run;
using testkit::runOnTerminal;
using testkit::writeFile;

// In the list's order, the tables these runs choose:
//   AGENDA    in neither database          absent from the source
//   BANCOS    in the source only           absent from the target
//   CIDADES   record 2's FUNDACAO is no date: the copy ends there (record 1
//             written)
//   CONTATOS  5 records; record 3 repeats record 1's CPF (refused); NOME is
//             cut to the target's 8 characters in records 1, 3 and 4 (3 is
//             refused: 2 cut values written, the first in record 1)
//   USUARIOS  in the target only           absent from the source
//   VENDEDOR  `registrosVendedor` records (a long table, for interrupts)
//   VENDREGI  2 records, nothing lost; the target held another row before
inline const std::vector<std::string>& TabelasDaConversao() {
    static const std::vector<std::string> t{"AGENDA",   "BANCOS",   "CIDADES", "CONTATOS",
                                            "USUARIOS", "VENDEDOR", "VENDREGI"};
    return t;
}

class ConversaoReal : public ::testing::Test {
protected:
    static void CriaOrigem(int registrosVendedor) {
        origem_ = new testkit::FirebirdTestDb(testkit::FirebirdTestDb::Where::Embedded, "WIN1252");
        for (const char* sql : {
                 "CREATE TABLE BANCOS (CODIGO VARCHAR(3), NOME VARCHAR(60))",
                 "INSERT INTO BANCOS VALUES ('001', 'Banco do Brasil')",
                 "CREATE TABLE CIDADES (CODIGO INTEGER, NOME VARCHAR(30), FUNDACAO VARCHAR(20))",
                 "INSERT INTO CIDADES VALUES (1, 'Curitiba', '')",
                 "INSERT INTO CIDADES VALUES (2, 'Recife', 'amanhã')",
                 "INSERT INTO CIDADES VALUES (3, 'Natal', '')",
                 "CREATE TABLE CONTATOS (CODIGO INTEGER NOT NULL, NOME VARCHAR(40), CPF VARCHAR(14))",
                 "INSERT INTO CONTATOS VALUES (1, '  José Conceição  ', '111')",
                 "INSERT INTO CONTATOS VALUES (2, 'Ana', '222')",
                 "INSERT INTO CONTATOS VALUES (3, 'Recusado Longo', '111')",
                 "INSERT INTO CONTATOS VALUES (4, 'Müller & Filhos', '444')",
                 "INSERT INTO CONTATOS VALUES (5, 'Bia', '555')",
                 "CREATE TABLE VENDEDOR (CODIGO INTEGER, NOME VARCHAR(20))",
                 "CREATE TABLE VENDREGI (VENDEDOR INTEGER, REGIAO VARCHAR(20))",
                 "INSERT INTO VENDREGI VALUES (7, 'Sul')",
                 "INSERT INTO VENDREGI VALUES (8, 'Nordeste')",
             })
            origem_->exec(sql);
        if (registrosVendedor > 0)
            origem_->exec(
                "EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= " + std::to_string(registrosVendedor) +
                ") DO BEGIN INSERT INTO VENDEDOR VALUES (:i, 'Vendedor ' || :i); i = i + 1; END END");
        origem_->detach();  // for tabrino-cli's own embedded engine
    }
    static void SetUpTestSuite() { CriaOrigem(0); }
    static void TearDownTestSuite() {
        delete origem_;
        origem_ = nullptr;
    }

    void SetUp() override {
        senha_ = testkit::MariaDbTestDb::password();
        destino_ = std::make_unique<testkit::MariaDbTestDb>();
        for (const char* sql : {
                 "CREATE TABLE CIDADES (codigo INT, nome VARCHAR(30), fundacao DATE)",
                 "CREATE TABLE CONTATOS (codigo INT NOT NULL PRIMARY KEY, nome VARCHAR(8), cpf VARCHAR(14), "
                 "UNIQUE KEY contatos_cpf (cpf)) CHARACTER SET utf8mb4",
                 "CREATE TABLE USUARIOS (codigo INT)",
                 "INSERT INTO USUARIOS VALUES (1)",
                 "CREATE TABLE VENDEDOR (codigo INT, nome VARCHAR(20))",
                 "CREATE TABLE VENDREGI (vendedor INT, regiao VARCHAR(20))",
                 "INSERT INTO VENDREGI VALUES (99, 'linha antiga')",
             })
            destino_->exec(sql);
    }

    // The settings of both sides, then `mais`.
    std::vector<std::string> Args(const std::vector<std::string>& mais) const {
        std::vector<std::string> a{"--source-kind",     "FIREBIRD",
                                   "--source-server",   origem_->server(),
                                   "--source-user",     "SYSDBA",
                                   "--source-database", origem_->database(),
                                   "--target-kind",     "MYSQL",
                                   "--target-server",   testkit::MariaDbTestDb::server(),
                                   "--target-user",     testkit::MariaDbTestDb::user(),
                                   "--target-database", destino_->name()};
        a.insert(a.end(), mais.begin(), mais.end());
        return a;
    }
    // A run in the test's folder, the target's password from the environment.
    Command Com(const std::vector<std::string>& mais) const {
        return Command{Args(mais), pasta_.path(), {{"TABRINO_TARGET_PASSWORD", senha_}}};
    }
    // The tables above, given out of order and in lower case: the run still
    // walks them in the list's order.
    static std::string Escolhidas() { return "vendregi,VENDEDOR, usuarios,contatos,CIDADES,bancos,agenda"; }

    std::string Log() const { return readFile(pasta_.path() / "Tabrino.ERR"); }
    std::vector<std::string> Coluna(const std::string& sql) { return destino_->column(sql); }

    testkit::TempFolder pasta_{"tabrino-cli"};
    std::string senha_;
    std::unique_ptr<testkit::MariaDbTestDb> destino_;
    static testkit::FirebirdTestDb* origem_;
};

inline testkit::FirebirdTestDb* ConversaoReal::origem_ = nullptr;

}  // namespace tabrino::teste
