// Firebird cursors read ahead on a thread of their own: the caller must
// still see every row in order, a failure at the row where it happened,
// and a cursor dropped in the middle must stop its reader.

#include "dataaccess/connection.h"
#include "dataaccess/query.h"
#include "fb_support.h"

namespace tabrino::da::fbtest {
namespace {

class FbReadAhead : public FbFixture {
protected:
    void SetUp() override {
        FbFixture::SetUp();
        db_.exec("CREATE TABLE NUMEROS (N INTEGER, T VARCHAR(20))");
        db_.exec(
            "EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= 2000) DO BEGIN "
            "INSERT INTO NUMEROS VALUES (:i, 't ' || :i); i = i + 1; END END");
    }
};

TEST_F(FbReadAhead, aFailureComesAfterTheRowsBeforeIt) {
    // Row 1300 divides by zero, in the middle of a later block.
    auto cursor = s().prepare("SELECT N, T, 1 / (N - 1300) FROM NUMEROS ORDER BY N");
    cursor->execute();
    std::vector<Value> row;
    std::int64_t seen = 0;
    try {
        while (cursor->fetch(row)) {
            ++seen;
            ASSERT_EQ(std::get<std::int64_t>(row[0]), seen);
            ASSERT_EQ(std::get<std::string>(row[1]), "t " + std::to_string(seen));
        }
        ADD_FAILURE() << "no failure after " << seen << " rows";
    } catch (const DatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("divide"), std::string::npos) << e.what();
    }
    EXPECT_EQ(seen, 1299);
}

TEST_F(FbReadAhead, everyRowInOrderAndADroppedCursorStopsItsReader) {
    {
        auto cursor = s().prepare("SELECT N FROM NUMEROS ORDER BY N");
        cursor->execute();
        std::vector<Value> row;
        for (std::int64_t i = 1; i <= 2000; ++i) {
            ASSERT_TRUE(cursor->fetch(row));
            ASSERT_EQ(std::get<std::int64_t>(row[0]), i);
        }
        EXPECT_FALSE(cursor->fetch(row));
        EXPECT_FALSE(cursor->fetch(row));
    }
    for (int k = 0; k < 20; ++k) {
        auto cursor = s().prepare("SELECT N FROM NUMEROS");
        cursor->execute();
        std::vector<Value> row;
        ASSERT_TRUE(cursor->fetch(row));
    }
    // The session is free for other work after the dropped cursors.
    EXPECT_EQ(s().count("SELECT * FROM NUMEROS"), 2000);
}

// Rows and their strings are reused between the reader and the walk: a
// null, a shorter text or another kind after a longer value must show as
// itself. The count runs beside the reading cursor.
TEST_F(FbReadAhead, reusedRowsShowEachRecordsOwnValuesAndTheCountIsRight) {
    db_.exec(
        "CREATE TABLE MISTO (N INTEGER, T VARCHAR(30) CHARACTER SET WIN1252, C CHAR(5) CHARACTER SET UTF8, "
        "D NUMERIC(9,2))");
    db_.exec(
        "EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= 1500) DO BEGIN "
        "INSERT INTO MISTO VALUES (:i, IIF(MOD(:i, 3) = 0, NULL, IIF(MOD(:i, 2) = 0, 'ação longa ' || :i, 'x')), "
        "IIF(MOD(:i, 5) = 0, NULL, IIF(MOD(:i, 2) = 0, 'é', 'abcde')), IIF(MOD(:i, 7) = 0, NULL, :i / 100.00)); "
        "i = i + 1; END END");
    Connection c("BDOrigem");
    c.SetConnectionString(db_.connectionString());
    c.SetLoginPrompt(false);
    c.Open();
    Query q(c, "QueryOrigem");
    q.SQL().Add("SELECT * FROM MISTO ORDER BY N");
    q.Open();
    EXPECT_EQ(q.RecordCount(), 1500);
    std::int64_t i = 0;
    for (; !q.Eof(); q.Next()) {
        ++i;
        ASSERT_EQ(q.FieldByName("N").AsString(), std::to_string(i));
        const std::string t = i % 3 == 0 ? "" : i % 2 == 0 ? "ação longa " + std::to_string(i) : "x";
        ASSERT_EQ(q.FieldByName("T").IsNull(), i % 3 == 0) << i;
        ASSERT_EQ(q.FieldByName("T").AsString(), t) << i;
        ASSERT_EQ(q.FieldByName("C").AsString(), i % 5 == 0 ? "" : i % 2 == 0 ? "é    " : "abcde") << i;
        ASSERT_EQ(q.FieldByName("D").IsNull(), i % 7 == 0) << i;
        if (i % 7 != 0) {
            ASSERT_DOUBLE_EQ(std::stod(std::get<Decimal>(q.FieldByName("D").GetValue()).digits), i / 100.0) << i;
        }
    }
    EXPECT_EQ(i, 1500);
    EXPECT_EQ(q.RecordCount(), 1500);
}

}  // namespace
}  // namespace tabrino::da::fbtest
