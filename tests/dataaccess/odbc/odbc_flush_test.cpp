// Posting in batches over ODBC: records queued by Batch::Post and sent
// together must leave the same rows and the same refusals as posting each
// at once.
// MariaDB on InnoDB takes parameter arrays (all or nothing, halved on a
// refusal down to a few rows sent one by one), also in the background;
// MariaDB on MyISAM and SQLite go row by row.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

#include "dataaccess/batch.h"
#include "dataaccess/connection.h"
#include "dataaccess/errors.h"
#include "dataaccess/query.h"
#include "odbc_support.h"

namespace tabrino::da::odbctest {
namespace {

enum class Db { SQLite, InnoDB, MyISAM };

class FlushOnEachDriver : public ::testing::TestWithParam<Db> {
protected:
    FlushOnEachDriver() : connection_("BDDestino", FormatSettings{}) {}

    void SetUp() override {
        if (maria()) {
            maria_ = std::make_unique<MariaDbTestDb>();
            connection_.SetConnectionString(maria_->connectionString());
            connection_.SetProvider("MSDASQL");
        } else {
            file_ = std::make_unique<SqliteFile>();
            connection_.SetConnectionString(file_->connectionString());
        }
        connection_.Open();
    }

    bool maria() const { return GetParam() != Db::SQLite; }

    void createTable(const std::string& name, const std::string& columns) {
        std::string sql = "CREATE TABLE " + name + " (" + columns + ")";
        if (GetParam() == Db::InnoDB) sql += " ENGINE=InnoDB";
        if (GetParam() == Db::MyISAM) sql += " ENGINE=MyISAM";
        connection_.session().execute(sql);
    }

    static void select(Query& q, const std::string& sql) {
        q.Close();
        q.SQL().Clear();
        q.SQL().Add(sql);
        q.Open();
    }

    // A batch posting to `q`, its refusals going to onRefused_.
    void startBatch(Query& q, int size) {
        batch_.reset();
        nextTag_ = 0;
        batch_ = std::make_unique<Batch>(
            q, size, [](std::int64_t) {}, [this](std::int64_t tag, const DatabaseError& e) { onRefused_(tag, e); });
    }

    // Queues one record with the given ID and NOME (nullptr: not assigned),
    // tagged with its position among the records posted to the batch.
    void post(Query& q, int id, const char* nome = "x") {
        q.Append();
        q.FieldByName("ID").SetAsString(std::to_string(id));
        if (nome) q.FieldByName("NOME").SetAsString(nome);
        batch_->Post(nextTag_++);
    }

    // A MariaDB status counter of this connection's session.
    std::int64_t sessionStatus(const std::string& name) {
        return std::stoll(
            dump(connection_.session(),
                 "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS WHERE VARIABLE_NAME = '" + name + "'"));
    }
    std::int64_t sessionCommits() { return sessionStatus("HANDLER_COMMIT"); }

    // Table `name` (ID, NOME) holding one row with ID `existing`, opened in
    // `q` with a batch of the given size.
    void queueInto(Query& q, const std::string& name, int existing, int batch) {
        createTable(name, "ID INTEGER PRIMARY KEY, NOME VARCHAR(10)");
        connection_.session().execute("INSERT INTO " + name + " (ID) VALUES (" + std::to_string(existing) + ")");
        select(q, "SELECT * FROM " + name);
        startBatch(q, batch);
    }

    std::unique_ptr<SqliteFile> file_;
    std::unique_ptr<MariaDbTestDb> maria_;
    Connection connection_;
    std::vector<std::int64_t> refused_;
    std::function<void(std::int64_t, const DatabaseError&)> onRefused_ = [this](std::int64_t tag,
                                                                                const DatabaseError& e) {
        refused_.push_back(tag);
        EXPECT_NE(std::string(e.what()), "");
    };
    std::unique_ptr<Batch> batch_;  // declared after the connection: gone before it
    std::int64_t nextTag_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Drivers, FlushOnEachDriver, ::testing::Values(Db::SQLite, Db::InnoDB, Db::MyISAM),
                         [](const auto& info) {
                             return std::string(info.param == Db::SQLite   ? "SQLite"
                                                : info.param == Db::InnoDB ? "MariaDB_InnoDB"
                                                                           : "MariaDB_MyISAM");
                         });

// Values of every kind, nulls, unassigned fields (another set of columns)
// and refused records, written once record by record and once queued: the
// two tables must read back the same, and the refusals fall on the same
// records.
TEST_P(FlushOnEachDriver, queuedRecordsWriteWhatPostingEachAtOnceWrites) {
    const std::string columns =
        std::string("ID INTEGER PRIMARY KEY, NOME VARCHAR(30) NOT NULL, FIXO CHAR(4), QTD INTEGER, ") +
        (maria() ? "PRECO DECIMAL(15,4), GRANDE BIGINT, BIN VARBINARY(20), HORA TIME, " : "") +
        "NASC DATE, MOMENTO TIMESTAMP NULL, ATIVO " + (maria() ? "BIT" : "BOOLEAN") +
        ", TAXA DOUBLE, OBS TEXT, PADRAO VARCHAR(10) DEFAULT 'dflt'";
    createTable("odbc_flush_um", columns);
    createTable("odbc_flush_lote", columns);

    // Refusals only among the first 40 records: the later batches go whole.
    std::int64_t commitsAt40 = 0;
    // Without a batch each record is posted at once; with one, the queue is
    // sent every 40 records and at the end.
    auto write = [&](Query& q, Batch* b, int n) {
        const bool sameRow = b != nullptr;
        std::vector<int> refused;
        onRefused_ = [&](std::int64_t tag, const DatabaseError&) { refused.push_back(static_cast<int>(tag)); };
        for (int i = 0; i < n; ++i) {
            if (i == 40 && sameRow && GetParam() == Db::InnoDB) commitsAt40 = sessionCommits();
            const int id = i < 40 && i % 7 == 3 ? 1 : i + 1;  // some repeat the first key
            q.Append();
            q.FieldByName("ID").SetAsString(std::to_string(id));
            if (i >= 40 || i % 11 != 5) q.FieldByName("NOME").SetAsString(i % 2 ? "Ação € 😀 " + std::to_string(i) : "");
            if (i % 3 == 0) {
                q.FieldByName("FIXO").SetAsString("ab");
                q.FieldByName("QTD").SetAsString(std::to_string(-i * 1000));
                q.FieldByName("NASC").SetAsDateTime(45351.0 + i);
                q.FieldByName("MOMENTO").SetAsDateTime(45351.75 + i / 1000.0);
                q.FieldByName("ATIVO").SetAsString(i % 2 ? "True" : "False");
                q.FieldByName("TAXA").SetAsFloat(i / 7.0);
                q.FieldByName("OBS").SetValue(std::string(static_cast<std::size_t>(i * 97), 'z') + "ç");
                if (maria()) {
                    q.FieldByName("PRECO").SetAsString(i % 2 ? "-12345678901.5" : "0.0001");
                    q.FieldByName("GRANDE").SetValue(std::int64_t{-9000000000000000000} + i);
                    q.FieldByName("BIN").SetValue(Bytes{std::string("\0\x01\xff", 3) + std::to_string(i)});
                    q.FieldByName("HORA").SetAsDateTime(0.5 + i / 1440.0);
                }
            } else if (i % 3 == 1) {
                for (const char* f : {"FIXO", "QTD", "NASC", "MOMENTO", "ATIVO", "TAXA", "OBS"})
                    q.FieldByName(f).SetValue(Null{});
            }
            try {
                if (b)
                    b->Post(i);
                else
                    q.Post();
            } catch (const DatabaseError&) {
                EXPECT_FALSE(sameRow) << "a queued record was refused at Post";
                q.Cancel();
                refused.push_back(i);
            }
            if (sameRow && (b->Unreported() == 40 || i == n - 1)) b->Flush();
        }
        return refused;
    };

    Query one(connection_, "QueryDestino");
    select(one, "SELECT * FROM odbc_flush_um");
    const auto refusedOne = write(one, nullptr, 100);
    Query batch(connection_, "QueryDestino");
    select(batch, "SELECT * FROM odbc_flush_lote");
    startBatch(batch, 1000);
    const auto refusedBatch = write(batch, batch_.get(), 100);
    EXPECT_EQ(refusedBatch, refusedOne);
    EXPECT_FALSE(refusedOne.empty());

    const std::string wanted = dump(connection_.session(), "SELECT * FROM odbc_flush_um ORDER BY ID");
    EXPECT_EQ(dump(connection_.session(), "SELECT * FROM odbc_flush_lote ORDER BY ID"), wanted);
    EXPECT_NE(wanted.find("Ação € 😀"), std::string::npos);
    if (GetParam() == Db::InnoDB) {
        // The last 60 records, with three sets of assigned fields among them,
        // went as two arrays, not as one commit per record.
        EXPECT_LT(sessionCommits() - commitsAt40, 10);
    }
}

// Refusals at the start, middle and end of a batch, two in a row, a whole
// batch, a key repeated inside the batch (the first one wins), and a record
// that leaves a NOT NULL column without default unassigned (negative id).
TEST_P(FlushOnEachDriver, eachRefusalIsReportedForItsRecordAndTheOthersAreWritten) {
    struct Case {
        const char* name;
        std::vector<int> ids;
    };
    const Case cases[] = {
        {"start", {5, 1, 2, 3}},        {"middle", {1, 2, 5, 3, 4}},   {"end", {1, 2, 3, 5}},
        {"two in a row", {1, 5, 5, 2}}, {"whole batch", {5, 5, 5}},    {"repeated inside", {1, 2, 1, 3}},
        {"no default", {1, -2, 3, 4}},  {"clean", {1, 2, 3, 4, 6, 7}},
    };
    createTable("odbc_flush_recusa", "ID INTEGER PRIMARY KEY, NOME VARCHAR(10), OBRIG VARCHAR(5) NOT NULL");
    Query q(connection_, "QueryDestino");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connection_.session().execute("DELETE FROM odbc_flush_recusa");
        connection_.session().execute("INSERT INTO odbc_flush_recusa (ID, NOME, OBRIG) VALUES (5, 'antes', 'x')");
        select(q, "SELECT * FROM odbc_flush_recusa");
        startBatch(q, 100);
        refused_.clear();
        std::set<int> present{5};
        std::vector<std::int64_t> expected;
        for (std::size_t i = 0; i < c.ids.size(); ++i) {
            const int id = c.ids[i] < 0 ? -c.ids[i] : c.ids[i];
            q.Append();
            q.FieldByName("ID").SetAsString(std::to_string(id));
            // Unassigned here and there: another set of columns in the batch.
            if (i % 2) q.FieldByName("NOME").SetAsString("novo");
            if (c.ids[i] > 0) q.FieldByName("OBRIG").SetAsString("y");
            batch_->Post(static_cast<std::int64_t>(i));
            if (c.ids[i] < 0 || !present.insert(id).second) expected.push_back(static_cast<std::int64_t>(i));
        }
        batch_->Flush();
        EXPECT_EQ(refused_, expected);
        EXPECT_EQ(batch_->Unreported(), 0u);
        std::map<int, std::string> written{{5, "5|antes|x"}};
        for (std::size_t i = 0; i < c.ids.size(); ++i)
            if (std::find(expected.begin(), expected.end(), static_cast<std::int64_t>(i)) == expected.end())
                written[c.ids[i]] = std::to_string(c.ids[i]) + (i % 2 ? "|novo|y" : "|<null>|y");
        std::string rows;
        for (const auto& [id, row] : written) rows += (rows.empty() ? "" : "\n") + row;
        EXPECT_EQ(dump(connection_.session(), "SELECT ID, NOME, OBRIG FROM odbc_flush_recusa ORDER BY ID"), rows);
    }
}

// A refusal the caller answers with an exception ends the flush there: the
// records before it are written and visible to other connections, the ones
// after are not, and the queue is empty and usable again.
TEST_P(FlushOnEachDriver, aThrowingRefusalKeepsTheRecordsBeforeItOnly) {
    Query q(connection_, "QueryDestino");
    queueInto(q, "odbc_flush_para", 3, 100);
    for (int id : {1, 2, 3, 4, 5}) post(q, id);
    EXPECT_EQ(batch_->Unreported(), 5u);
    onRefused_ = [](std::int64_t, const DatabaseError&) { throw std::runtime_error("log full"); };
    EXPECT_THROW(batch_->Flush(), std::runtime_error);
    EXPECT_EQ(batch_->Unreported(), 0u);
    post(q, 6);
    onRefused_ = [](std::int64_t, const DatabaseError& e) { ADD_FAILURE() << e.what(); };
    batch_->Flush();

    Connection other("outra", FormatSettings{});
    other.SetConnectionString(connection_.ConnectionString());
    other.SetProvider(connection_.Provider());
    other.Open();
    EXPECT_EQ(dump(other.session(), "SELECT ID FROM odbc_flush_para ORDER BY ID"), "1\n2\n3\n6");
}

// A large batch with refused records scattered through it: each refusal is
// reported for its own record and every other record is written. On InnoDB
// the refused array is halved, not sent again record by record.
TEST_P(FlushOnEachDriver, refusalsInALargeBatchCostAFewArraysNotABatchOfRows) {
    Query q(connection_, "QueryDestino");
    queueInto(q, "odbc_flush_grande", 5, 1000);
    // Record i gets ID 1000 + i, but these few repeat the ID already there.
    const std::set<std::size_t> repeated{0, 150, 151, 299};
    for (std::size_t i = 0; i < 300; ++i) post(q, repeated.count(i) ? 5 : 1000 + static_cast<int>(i));
    const std::int64_t before = maria() ? sessionStatus("COM_INSERT") : 0;
    batch_->Flush();
    EXPECT_EQ(refused_, std::vector<std::int64_t>(repeated.begin(), repeated.end()));
    EXPECT_EQ(dump(connection_.session(), "SELECT COUNT(*), MIN(ID), MAX(ID) FROM odbc_flush_grande WHERE ID > 5"),
              "296|1001|1298");
    if (GetParam() == Db::InnoDB) {
        EXPECT_LT(sessionStatus("COM_INSERT") - before, 100) << "statements for 300 records";
    }
}

// Sending in the background: the walk queues the next records (one with
// another set of assigned fields, which needs a new INSERT while the batch
// is in flight) and the outcome is the same as flushing each batch in turn.
TEST_P(FlushOnEachDriver, aBatchInFlightThenTheNextOnesGiveTheSameRowsAndRefusals) {
    Query q(connection_, "QueryDestino");
    queueInto(q, "odbc_flush_voo", 5, 60);
    for (int id = 1; id <= 60; ++id) post(q, id);  // ID 5 is refused; the 60th record fills the queue
    const bool background = batch_->InFlight() > 0;
    EXPECT_EQ(background, GetParam() == Db::InnoDB) << "only all-or-nothing arrays go in the background";
    EXPECT_EQ(refused_, background ? std::vector<std::int64_t>{} : std::vector<std::int64_t>{4});
    for (int id = 61; id <= 80; ++id) post(q, id, id == 70 ? nullptr : "y");
    post(q, 61);  // refused: repeats a record queued just before
    EXPECT_EQ(batch_->Unreported(), background ? 81u : 21u);
    batch_->Flush();
    EXPECT_EQ(batch_->InFlight(), 0u);
    EXPECT_EQ(batch_->Unreported(), 0u);
    EXPECT_EQ(refused_, (std::vector<std::int64_t>{4, 80}));
    EXPECT_EQ(dump(connection_.session(), "SELECT COUNT(*), SUM(ID), SUM(NOME IS NULL) FROM odbc_flush_voo"),
              "80|3240|2");
}

// A refusal answered with an exception while finishing a batch in flight:
// its records before the refused one are written, and the records queued
// after the batch are dropped, as they come after the failure.
TEST_P(FlushOnEachDriver, aThrowingRefusalInFlightDropsTheRecordsQueuedAfter) {
    Query q(connection_, "QueryDestino");
    queueInto(q, "odbc_flush_voo_para", 20, 30);
    for (int id = 1; id <= 30; ++id) post(q, id);
    if (batch_->InFlight() == 0) {
        EXPECT_NE(GetParam(), Db::InnoDB);
        return;  // nothing goes in the background elsewhere
    }
    for (int id = 31; id <= 40; ++id) post(q, id);
    onRefused_ = [](std::int64_t, const DatabaseError&) { throw std::runtime_error("log full"); };
    EXPECT_THROW(batch_->Flush(), std::runtime_error);
    EXPECT_EQ(batch_->Unreported(), 0u);
    EXPECT_EQ(dump(connection_.session(), "SELECT COUNT(*), MAX(ID) FROM odbc_flush_voo_para"), "20|20");
}

// Closing drops what is queued; nothing reaches the table.
TEST_P(FlushOnEachDriver, closeDropsQueuedRecords) {
    createTable("odbc_flush_fecha", "ID INTEGER PRIMARY KEY, NOME VARCHAR(10)");
    Query q(connection_, "QueryDestino");
    select(q, "SELECT * FROM odbc_flush_fecha");
    startBatch(q, 10);
    post(q, 1);
    post(q, 2);
    q.Close();
    EXPECT_EQ(batch_->Unreported(), 0u);
    EXPECT_EQ(dump(connection_.session(), "SELECT COUNT(*) FROM odbc_flush_fecha"), "0");
}

}  // namespace
}  // namespace tabrino::da::odbctest
