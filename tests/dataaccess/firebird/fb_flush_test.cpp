// Deferred posting on Firebird: a flush runs in one transaction, and each
// kind of refusal must cost its own row only, never the rows around it.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dataaccess/batch.h"
#include "dataaccess/connection.h"
#include "dataaccess/query.h"
#include "fb_support.h"

namespace tabrino::da::fbtest {
namespace {

class FbFlush : public ::testing::Test {
protected:
    FbFlush() : db_(FirebirdTestDb::Where::Server, "UTF8"), connection_("BDDestino", FormatSettings{}) {}

    void SetUp() override {
        db_.exec("CREATE TABLE PAI (ID INTEGER NOT NULL PRIMARY KEY)");
        db_.exec("INSERT INTO PAI VALUES (1)");
        db_.exec(
            "CREATE TABLE FILHO (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(5) NOT NULL, QTD SMALLINT CHECK (QTD <> "
            "13), "
            "PAI INTEGER REFERENCES PAI (ID), OBS BLOB SUB_TYPE TEXT)");
        connection_.SetConnectionString(db_.connectionString());
        connection_.Open();
        query_.SQL().Add("SELECT * FROM FILHO");
        query_.Open();
        startBatch(100);
    }

    void startBatch(int size) {
        batch_.reset();
        batch_ = std::make_unique<Batch>(
            query_, size, [](std::int64_t) {},
            [this](std::int64_t tag, const DatabaseError& e) { onRefused_(static_cast<std::size_t>(tag), e); });
    }

    struct Registro {
        const char* id;
        const char* nome;  // nullptr: not assigned
        const char* qtd;
        const char* pai;
        bool refused;
    };

    void queue(const Registro& r, std::int64_t tag = 0) {
        query_.Append();
        query_.FieldByName("ID").SetAsString(r.id);
        if (r.nome) query_.FieldByName("NOME").SetAsString(r.nome);
        query_.FieldByName("QTD").SetAsString(r.qtd);
        query_.FieldByName("PAI").SetAsString(r.pai);
        query_.FieldByName("OBS").SetAsString(std::string("obs ") + r.id + " ção");
        batch_->Post(tag);
    }

    FirebirdTestDb db_;
    Connection connection_;
    Query query_{connection_, "QueryDestino"};
    std::function<void(std::size_t, const DatabaseError&)> onRefused_ = [](std::size_t, const DatabaseError&) {};
    std::unique_ptr<Batch> batch_;
};

TEST_F(FbFlush, everyKindOfRefusalCostsItsOwnRowOnly) {
    const std::vector<Registro> registros{
        {"1", "um", "1", "1", false},     {"1", "dup", "1", "1", true},  // primary key
        {"3", nullptr, "1", "1", true},                                  // NOT NULL left out
        {"4", "quatro", "1", "1", false},                                // cut to the column, not refused
        {"5", "cinco", "13", "1", true},                                 // CHECK
        {"7", "sete", "1", "99", true},                                  // foreign key
        {"8", "oito", "8", "", false},    {"9", "nove", "9", "1", false},
    };
    std::vector<std::size_t> expected;
    for (std::size_t i = 0; i < registros.size(); ++i) {
        queue(registros[i], static_cast<std::int64_t>(i));
        if (registros[i].refused) expected.push_back(i);
    }
    std::vector<std::size_t> refused;
    onRefused_ = [&](std::size_t i, const DatabaseError&) { refused.push_back(i); };
    batch_->Flush();
    EXPECT_EQ(refused, expected);
    // Read through another attachment: committed.
    EXPECT_EQ(db_.queryText("SELECT LIST(ID || ':' || NOME || ':' || COALESCE(PAI, '-') || ':' || "
                            "CAST(OBS AS VARCHAR(20)), ',') FROM (SELECT * FROM FILHO ORDER BY ID)"),
              "1:um:1:obs 1 ção,4:quatr:1:obs 4 ção,8:oito:-:obs 8 ção,9:nove:1:obs 9 ção");
}

// A refusal whose callback throws (the log cannot be written) ends the
// sending there, at Flush and at a Post that fills the queue (batches of 2):
// the rows before it are committed, the record after it is never sent.
TEST_F(FbFlush, aThrowingRefusalCommitsTheRowsBeforeIt) {
    for (int size : {100, 2}) {
        SCOPED_TRACE(size);
        startBatch(size);
        db_.exec("DELETE FROM FILHO");
        onRefused_ = [](std::size_t, const DatabaseError&) { throw std::runtime_error("log"); };
        try {
            for (const Registro& r : {Registro{"1", "a", "1", "1", false}, Registro{"2", "b", "1", "1", false},
                                      Registro{"2", "c", "1", "1", true}, Registro{"4", "d", "1", "1", false}})
                queue(r);
            batch_->Flush();
            ADD_FAILURE() << "the refusal's callback threw";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "log");
        }
        EXPECT_EQ(batch_->Unreported(), 0u);
        EXPECT_EQ(db_.queryText("SELECT LIST(ID, ',') FROM (SELECT ID FROM FILHO ORDER BY ID)"), "1,2");
    }
    // The session is usable again, posting at once too.
    startBatch(1);
    queue(Registro{"5", "e", "1", "1", false});
    EXPECT_EQ(db_.queryText("SELECT LIST(ID, ',') FROM (SELECT ID FROM FILHO ORDER BY ID)"), "1,2,5");
}

// Wide records go fewer at a time: a queue that holds about the batch's
// bytes is sent before it holds its count, whatever that count.
TEST_F(FbFlush, wideRecordsAreSentBeforeTheCountIsReached) {
    const std::string wide(Batch::kMaxBatchBytes / 4, 'x');
    std::vector<std::size_t> queued;
    for (int i = 1; i <= 10; ++i) {
        query_.Append();
        query_.FieldByName("ID").SetAsString(std::to_string(i));
        query_.FieldByName("NOME").SetAsString("n");
        query_.FieldByName("OBS").SetAsString(wide);
        batch_->Post(i);
        queued.push_back(batch_->Unreported() - batch_->InFlight());
    }
    EXPECT_EQ(queued, (std::vector<std::size_t>{1, 2, 3, 0, 1, 2, 3, 0, 1, 2}));
    batch_->Flush();
    EXPECT_EQ(db_.queryInt("SELECT COUNT(*) FROM FILHO WHERE CHAR_LENGTH(OBS) = " + std::to_string(wide.size())), 10);
}

// A column that stores NULL when left out is sent NULL, so that records
// leaving it out or not go in one run of blocks; a column with a default of
// its own or its domain's, an identity and a view's column still get what
// the database gives a column left out.
TEST_F(FbFlush, columnsLeftOutGetWhatTheDatabaseGivesThemWhileRunsStayWhole) {
    db_.exec("CREATE DOMAIN D_UF CHAR(2) DEFAULT 'SC'");
    db_.exec(
        "CREATE TABLE MISTO (ID INTEGER NOT NULL PRIMARY KEY, A VARCHAR(10), B VARCHAR(10) DEFAULT 'padrão', "
        "UF D_UF, N INTEGER GENERATED BY DEFAULT AS IDENTITY, OBS BLOB SUB_TYPE TEXT)");
    db_.exec("CREATE VIEW VMISTO AS SELECT ID, A, B, UF, OBS FROM MISTO");
    struct Caso {
        const char* relation;
        std::vector<const char*> leftOut;  // of A, B, UF, OBS, by record
        const char* expected;
        bool blocks;  // the records went as one run
    };
    const Caso casos[] = {
        // A and OBS have no default: left out or not, one run of eight.
        {"MISTO",
         {"A", "", "OBS", "", "A", "OBS", "", "A"},
         "1:-:b1:u1:obs,2:a2:b2:u2:obs,3:a3:b3:u3:-,4:a4:b4:u4:obs,5:-:b5:u5:obs,6:a6:b6:u6:-,7:a7:b7:u7:obs,"
         "8:-:b8:u8:obs",
         true},
        {"MISTO",
         {"B", "UF", "", "B", "A"},
         "1:a1:padrão:u1:obs,2:a2:b2:SC:obs,3:a3:b3:u3:obs,4:a4:padrão:u4:obs,5:-:b5:u5:obs",
         false},
        // Through a view, a column left out may get its table's default.
        {"VMISTO", {"B", "B", "UF", "A"}, "1:a1:padrão:u1:obs,2:a2:padrão:u2:obs,3:a3:b3:SC:obs,4:-:b4:u4:obs", false},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.relation);
        batch_.reset();
        query_.Close();
        db_.exec("DELETE FROM MISTO");
        query_.SQL().Clear();
        query_.SQL().Add(std::string("SELECT * FROM ") + caso.relation);
        query_.Open();
        startBatch(100);
        for (std::size_t i = 0; i < caso.leftOut.size(); ++i) {
            const std::string n = std::to_string(i + 1);
            const std::string out = caso.leftOut[i];
            query_.Append();
            query_.FieldByName("ID").SetAsString(n);
            if (out != "A") query_.FieldByName("A").SetAsString("a" + n);
            if (out != "B") query_.FieldByName("B").SetAsString("b" + n);
            if (out != "UF") query_.FieldByName("UF").SetAsString("u" + n);
            if (out != "OBS") query_.FieldByName("OBS").SetAsString("obs");
            batch_->Post(static_cast<std::int64_t>(i));
        }
        batch_->Flush();
        EXPECT_EQ(db_.queryText("SELECT LIST(ID || ':' || COALESCE(A, '-') || ':' || B || ':' || UF || ':' || "
                                "COALESCE(CAST(OBS AS VARCHAR(10)), '-'), ',') FROM (SELECT * FROM MISTO ORDER BY ID)"),
                  caso.expected);
        // Numbered by the identity, never sent.
        EXPECT_EQ(db_.queryInt("SELECT COUNT(*) FROM MISTO WHERE N IS NULL"), 0);
        if (caso.blocks) {
            EXPECT_GE(db_.queryInt("SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$SQL_TEXT STARTING WITH "
                                   "'EXECUTE BLOCK' AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION"),
                      1);
        }
    }
}

}  // namespace
}  // namespace tabrino::da::fbtest
