// Deferred posting on Firebird: a flush runs in one transaction, and each
// kind of refusal must cost its own row only, never the rows around it.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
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

TEST_F(FbFlush, aThrowingRefusalCommitsTheRowsBeforeIt) {
    for (const Registro& r : {Registro{"1", "a", "1", "1", false}, Registro{"2", "b", "1", "1", false},
                              Registro{"2", "c", "1", "1", true}, Registro{"4", "d", "1", "1", false}})
        queue(r);
    onRefused_ = [](std::size_t, const DatabaseError&) { throw std::runtime_error("log"); };
    EXPECT_THROW(batch_->Flush(), std::runtime_error);
    EXPECT_EQ(batch_->Unreported(), 0u);
    EXPECT_EQ(db_.queryText("SELECT LIST(ID, ',') FROM (SELECT ID FROM FILHO ORDER BY ID)"), "1,2");
    // The session is usable again, posting at once too.
    startBatch(1);
    queue(Registro{"5", "e", "1", "1", false});
    EXPECT_EQ(db_.queryText("SELECT LIST(ID, ',') FROM (SELECT ID FROM FILHO ORDER BY ID)"), "1,2,5");
}

}  // namespace
}  // namespace tabrino::da::fbtest
