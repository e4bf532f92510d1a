// Firebird cursors read ahead on a thread of their own: the caller must
// still see every row in order, a failure at the row where it happened,
// and a cursor dropped in the middle must stop its reader.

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

}  // namespace
}  // namespace tabrino::da::fbtest
