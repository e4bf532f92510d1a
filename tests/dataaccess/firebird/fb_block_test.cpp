// Runs of rows into Firebird go several to a statement (EXECUTE BLOCK): the
// rows written and the refusals, each with Firebird's own message, must be
// those of sending the rows one INSERT each. Every case writes the same rows
// into a table as one run, then again one row at a time, and compares.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "fb_support.h"

namespace tabrino::da::fbtest {
namespace {

struct Refusal {
    std::size_t index;
    std::string message;
    bool operator==(const Refusal&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Refusal& r) { return os << r.index << ": " << r.message; }

class FbBlock : public FbFixture {
protected:
    FbBlock() : FbFixture(FirebirdTestDb::Where::Server) {}

    // Creates table `name` with `columns` (the first one an integer key
    // named ID), writes `data` into it as one run, then empties it and
    // writes `data` row by row, and compares the refusals and the contents.
    // `bracketed`: the run inside the session's batch transaction, as the
    // table copy sends it.
    void expectSameAsRowByRow(const std::string& name, const std::string& columns,
                              const std::vector<std::vector<Value>>& data,
                              const std::vector<std::size_t>& expectedRefused, bool bracketed = true) {
        db_.exec("CREATE TABLE " + name + " (" + columns + ")");
        const auto cols = columnsOf(name);
        const std::string select = "SELECT * FROM " + name + " ORDER BY ID";

        std::vector<Refusal> byRun, byRow;
        {
            auto ins = s().prepareInsert(name, cols);
            if (bracketed) s().beginInserts();
            ins->insertMany(data, [&](std::size_t i, const DatabaseError& e) { byRun.push_back({i, e.what()}); });
            if (bracketed) s().endInserts();
            // The run went as blocks (the prepared statements are still there).
            EXPECT_GE(db_.queryInt("SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$SQL_TEXT STARTING WITH "
                                   "'EXECUTE BLOCK' AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION"),
                      1);
        }
        const auto written = rows(select);
        s().execute("DELETE FROM " + name);
        {
            auto ins = s().prepareInsert(name, cols);
            for (std::size_t i = 0; i < data.size(); ++i) {
                try {
                    ins->insert(data[i]);
                } catch (const DatabaseError& e) {
                    byRow.push_back({i, e.what()});
                }
            }
        }
        EXPECT_EQ(byRun, byRow);
        std::vector<std::size_t> refused;
        for (const Refusal& r : byRun) refused.push_back(r.index);
        EXPECT_EQ(refused, expectedRefused);
        EXPECT_EQ(written, rows(select));
        EXPECT_EQ(written.size(), data.size() - expectedRefused.size());
    }
};

// A refusal anywhere in a run costs its own row only, with the message the
// single INSERT gets; inside the batch transaction (the failed block undone
// to its own savepoint) and in autocommit.
TEST_F(FbBlock, aRefusedRowCostsItsOwnRowOnlyWithFirebirdsMessage) {
    struct Case {
        std::size_t rows;
        std::vector<std::size_t> duplicates;  // rows whose key repeats row 0's
        bool bracketed;
    };
    const std::vector<Case> cases{
        {16, {9}, true},             // one block, the refusal in the middle
        {16, {1, 15}, false},        // at both ends of a block, autocommit
        {300, {0, 130, 299}, true},  // full blocks, a shorter one and single rows at the end
        {7, {}, true},               // a short run: one block and the rest row by row
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(testing::Message() << c.rows << " rows, bracketed " << c.bracketed);
        std::vector<std::vector<Value>> data;
        for (std::size_t i = 0; i < c.rows; ++i) {
            const bool dup = std::find(c.duplicates.begin(), c.duplicates.end(), i) != c.duplicates.end();
            const auto id = static_cast<std::int64_t>(dup ? 1000 : i + 1000);
            data.push_back({Value(id), Value("linha " + std::to_string(i))});
        }
        std::vector<std::size_t> refused = c.duplicates;
        if (!refused.empty() && refused.front() == 0) refused.erase(refused.begin());  // row 0 holds the key first
        expectSameAsRowByRow("K" + std::to_string(k), "ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(20)", data,
                             refused, c.bracketed);
    }
}

// Every kind of refusal the row-by-row walk meets, mixed in one run: the
// constraints' messages name the constraint, the check its condition.
TEST_F(FbBlock, everyKindOfRefusalInOneRun) {
    db_.exec("CREATE TABLE PAI (ID INTEGER NOT NULL PRIMARY KEY)");
    db_.exec("INSERT INTO PAI VALUES (1)");
    std::vector<std::vector<Value>> data;
    for (std::int64_t i = 0; i < 40; ++i)
        data.push_back({Value(i), Value("n"), Value(std::int64_t{1}), Value(std::int64_t{1})});
    data[3][1] = Null{};                         // NOT NULL
    data[10][2] = Value(std::int64_t{13});       // CHECK
    data[17][2] = Value(std::int64_t{1} << 40);  // out of SMALLINT's range
    data[25][3] = Value(std::int64_t{7});        // foreign key
    data[33][0] = Value(std::int64_t{32});       // primary key, repeated
    expectSameAsRowByRow(
        "KINDS",
        "ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(5) NOT NULL, QTD SMALLINT CHECK (QTD <> 13), PAI INTEGER "
        "REFERENCES PAI (ID)",
        data, {3, 10, 17, 25, 33});
}

// Texts: cut to the column in characters (not bytes), kept whole in
// multi-byte and single-byte sets, CHAR padded; a character the column's
// set cannot hold refused with Firebird's transliteration message.
TEST_F(FbBlock, textIsCutAndConvertedAsByTheSingleInsert) {
    const std::vector<std::string> texts{
        "ação",           "ÁÉÍÓÚ çãõ ñ ü",  "cinco", "seisss", "€ 1,00",     "",  " espaços ",
        "日本語テキスト", "ação ação ação", "x",     "Ωmega",  "ascii only", "ß", "œ",
        "naïve",          "😀 emoji",
    };
    std::vector<std::vector<Value>> data;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto id = static_cast<std::int64_t>(i);
        data.push_back({Value(id), Value(texts[i]), Value(texts[i]), Value(texts[i]), Value(texts[i])});
    }
    // WIN1252 holds neither the Japanese, the Greek nor the emoji, Latin-1
    // not the euro sign and the "œ" either: those rows are refused, by the
    // single INSERT as by the run.
    expectSameAsRowByRow(
        "TEXTS",
        "ID INTEGER NOT NULL PRIMARY KEY, W VARCHAR(5) CHARACTER SET WIN1252, U VARCHAR(5) CHARACTER SET UTF8, "
        "F CHAR(6) CHARACTER SET UTF8, L CHAR(3) CHARACTER SET ISO8859_1",
        data, {4, 7, 10, 13, 15});
}

// NULLs in every kind of column, text and binary blobs (an empty one, one
// with zero bytes, one larger than a segment), decimals at their scale,
// dates, times, logical values.
TEST_F(FbBlock, nullsAndBlobsAndEveryValueKind) {
    std::string big(100000, 'a');
    for (std::size_t i = 0; i < big.size(); i += 7) big[i] = 'z';
    std::vector<std::vector<Value>> data;
    for (std::int64_t i = 0; i < 21; ++i) {
        std::vector<Value> r{Value(i),
                             Value("memo " + std::to_string(i) + " ção"),
                             Value(Bytes{std::string("\0\1\2\xff", 4) + std::to_string(i)}),
                             Value(Decimal{"-12345.67"}),
                             Value(DateTime{45000.5 + static_cast<double>(i)}),
                             Value(i % 2 == 0),
                             Value(std::string("v") + std::to_string(i)),
                             Value(2.5 * static_cast<double>(i))};
        // Each row a different column left null (the key never).
        if (i >= 1) r[static_cast<std::size_t>(1 + i % 7)] = Null{};
        data.push_back(std::move(r));
    }
    data[4][1] = Value(big);
    data[6][2] = Value(Bytes{big});
    data[9][1] = Value(std::string());
    data[12][2] = Value(Bytes{});
    data[15] = {Value(std::int64_t{15}), Null{}, Null{}, Null{}, Null{}, Null{}, Null{}, Null{}};
    expectSameAsRowByRow(
        "VALUES_",
        "ID INTEGER NOT NULL PRIMARY KEY, M BLOB SUB_TYPE TEXT CHARACTER SET UTF8, B BLOB SUB_TYPE BINARY, "
        "D NUMERIC(15,2), T TIMESTAMP, L BOOLEAN, V VARCHAR(10), F DOUBLE PRECISION",
        data, {});
}

}  // namespace
}  // namespace tabrino::da::fbtest
