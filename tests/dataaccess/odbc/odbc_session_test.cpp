// The ODBC backend's Session, Cursor and Inserter on the real drivers:
// SQLite's ODBC driver on a file and MariaDB Connector/ODBC on the local server.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "dataaccess/errors.h"
#include "dataaccess/odbc/session.h"
#include "odbc_support.h"

namespace tabrino::da::odbctest {
namespace {

// The test parameter: each TEST_P in this file runs once for SQLite and once for MariaDB.
enum class Db { SQLite, MariaDB };

std::string dbName(const ::testing::TestParamInfo<Db>& info) { return info.param == Db::SQLite ? "SQLite" : "MariaDB"; }

// Works on the Session interface directly, without Connection or Query. SetUp creates one of the
// two database holders and keeps its connection string, so that a test can open a second session
// on the same database.
class OnEachDriver : public ::testing::TestWithParam<Db> {
protected:
    void SetUp() override {
        if (GetParam() == Db::SQLite) {
            file_ = std::make_unique<SqliteFile>();
            connectionString_ = file_->connectionString();
        } else {
            maria_ = std::make_unique<MariaDbTestDb>();
            connectionString_ = maria_->connectionString();
        }
        session_ = odbc::openOdbcSession(connectionString_, "MSDASQL");
    }

    bool maria() const { return GetParam() == Db::MariaDB; }
    Session& db() { return *session_; }

    // A new table in the test's own database (SQLite file or MariaDB database).
    std::string table(const std::string& suffix, const std::string& columns, const std::string& options = {}) {
        // The name goes into the SQL unquoted, so the suffix must be a plain identifier. The
        // options follow the closing parenthesis directly and need their own leading space, as in
        // " CHARACTER SET latin1".
        const std::string name = "odbcbe_" + suffix;
        db().execute("CREATE TABLE " + name + " (" + columns + ")" + options);
        return name;
    }

    // Wraps a name in the database's own quote character and doubles that character inside it: on
    // MariaDB x`y becomes `x``y`.
    std::string quoted(const std::string& name) const {
        const char q = maria() ? '`' : '"';
        std::string out(1, q);
        for (char c : name) {
            out += c;
            if (c == q) out += c;
        }
        return out + q;
    }

    // Preparing is enough to learn the columns; the statement is not executed. The result is
    // returned by value because the cursor is gone when the function ends.
    std::vector<ColumnInfo> columnsOf(const std::string& name) {
        return db().prepare("SELECT * FROM " + name)->columns();
    }

    // Column infos of `name` for the given column names, in that order.
    std::vector<ColumnInfo> pick(const std::string& name, const std::vector<std::string>& wanted) {
        // The result follows the order of the wanted names, not of the table, since callers pass
        // insert values by position. A name that is not found fails the size check below instead
        // of silently shifting the values.
        const auto all = columnsOf(name);
        std::vector<ColumnInfo> out;
        for (const auto& w : wanted)
            for (const auto& c : all)
                if (c.name == w) out.push_back(c);
        EXPECT_EQ(out.size(), wanted.size());
        return out;
    }

    // Each fetch writes into the same row vector, so a copy is stored before the next one
    // overwrites it.
    std::vector<std::vector<Value>> rows(const std::string& sql) {
        auto cursor = db().prepare(sql);
        cursor->execute();
        std::vector<std::vector<Value>> out;
        std::vector<Value> row;
        while (cursor->fetch(row)) out.push_back(row);
        return out;
    }

    std::unique_ptr<SqliteFile> file_;
    std::unique_ptr<MariaDbTestDb> maria_;
    std::string connectionString_;
    // Declared last so that it is destroyed first: the session closes before the file or database
    // it uses is released.
    std::unique_ptr<Session> session_;
};

INSTANTIATE_TEST_SUITE_P(Drivers, OnEachDriver, ::testing::Values(Db::SQLite, Db::MariaDB), dbName);

// ---------------------------------------------------------------------------
// Type mapping, as each driver reports its columns.

struct ColumnCase {
    std::string ddl;
    FieldType type;
    // Stays 0 for types that have no length, and the mapping check expects the reported size to be
    // 0 for them too.
    int size = 0;
};

// Cases and columns are matched by position: case i must be column "c" plus i, as ddlOf builds
// them. The sizes are asserted first because the loop indexes both lists.
void expectMapping(Session& db, const std::string& tableName, const std::vector<ColumnCase>& cases) {
    const auto columns = db.prepare("SELECT * FROM " + tableName)->columns();
    ASSERT_EQ(columns.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].ddl);
        EXPECT_EQ(columns[i].name, "c" + std::to_string(i));
        // Compares the names of the types rather than the enum values, so that a failure prints
        // readable types.
        EXPECT_EQ(fieldTypeName(columns[i].type), fieldTypeName(cases[i].type));
        EXPECT_EQ(columns[i].size, cases[i].size);
        EXPECT_FALSE(columns[i].readOnly);
        // An auto-increment column is the one kind expected to be flagged as identity, yet by the
        // line above it must still be writable.
        EXPECT_EQ(columns[i].identity, cases[i].type == FieldType::ftAutoInc);
    }
}

// Numbers the columns by case, so two cases VARCHAR(20) and TEXT give "c0 VARCHAR(20), c1 TEXT".
std::string ddlOf(const std::vector<ColumnCase>& cases) {
    std::string ddl;
    for (std::size_t i = 0; i < cases.size(); ++i) ddl += (i ? ", c" : "c") + std::to_string(i) + " " + cases[i].ddl;
    return ddl;
}

TEST_P(OnEachDriver, mapsTheReportedColumnTypes) {
    using enum FieldType;
    // Watch the boundary between DECIMAL(9,0) and DECIMAL(10,0): nine digits reach at most
    // 999,999,999 and fit a 32-bit integer, while ten digits can exceed 2,147,483,647 and so stay
    // decimal.
    const std::vector<ColumnCase> mariaCases = {
        {"VARCHAR(20)", ftString, 20},
        {"VARCHAR(20) CHARACTER SET latin1", ftString, 20},
        {"NATIONAL VARCHAR(20)", ftString, 20},  // MySQL's national text is utf8 text
        {"CHAR(5)", ftFixedChar, 5},
        {"TEXT", ftMemo},
        {"LONGTEXT", ftMemo},
        {"TINYINT", ftSmallint},
        {"SMALLINT", ftSmallint},
        {"INT", ftInteger},
        {"INT AUTO_INCREMENT PRIMARY KEY", ftAutoInc},  // numbered by the server, still writable
        {"BIGINT", ftLargeint},
        {"DECIMAL(9,0)", ftInteger},
        {"DECIMAL(10,0)", ftBCD},
        {"DECIMAL(10,2)", ftBCD},
        {"FLOAT", ftFloat},
        {"DOUBLE", ftFloat},
        {"BIT", ftBoolean},
        {"DATE", ftDate},
        {"DATETIME", ftDateTime},
        {"TIMESTAMP NULL", ftDateTime},
        {"TIME", ftTime},
        {"BINARY(4)", ftBytes, 4},
        {"VARBINARY(10)", ftVarBytes, 10},
        {"LONGBLOB", ftBlob},
    };
    // What SQLite's driver reports from the declared type names.
    const std::vector<ColumnCase> sqliteCases = {
        {"VARCHAR(20)", ftString, 20},
        {"NVARCHAR(20)", ftString, 20},
        {"CHAR(5)", ftString, 5},  // reported as VARCHAR
        {"TEXT", ftMemo},
        {"TINYINT", ftSmallint},
        {"SMALLINT", ftSmallint},
        {"INTEGER", ftInteger},
        {"BIGINT", ftLargeint},
        {"DECIMAL(10,2)", ftString, 10},  // reported as VARCHAR
        {"NUMERIC(18,4)", ftFloat},       // reported as DOUBLE
        {"DOUBLE", ftFloat},
        {"BOOLEAN", ftBoolean},
        {"DATE", ftDate},
        {"DATETIME", ftDateTime},
        {"TIME", ftTime},
        {"VARBINARY(10)", ftVarBytes, 10},
        {"BLOB", ftBytes, 255},  // reported as BINARY(255)
    };
    const auto& cases = maria() ? mariaCases : sqliteCases;
    expectMapping(db(), table("mapping", ddlOf(cases)), cases);
}

// The columns are read before execute(), which shows that a prepared statement can describe
// itself. The same cursor must then still run.
TEST_P(OnEachDriver, describesBeforeRunningAndKeepsPrecision) {
    const std::string t = maria() ? table("describe", "a DECIMAL(18,4) NOT NULL, b VARCHAR(7)")
                                  : table("describe", "a INTEGER NOT NULL, b VARCHAR(7)");
    auto cursor = db().prepare("SELECT * FROM " + t);
    const auto& columns = cursor->columns();
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_EQ(columns[0].name, "a");
    EXPECT_EQ(columns[1].name, "b");
    // Only the MariaDB table has a decimal column, so precision and scale are checked there alone.
    if (maria()) {
        EXPECT_EQ(columns[0].precision, 18);
        EXPECT_EQ(columns[0].scale, 4);
    }
    EXPECT_TRUE(columns[1].nullable);
    cursor->execute();
    std::vector<Value> row;
    // The table is empty, so the first fetch already reports the end.
    EXPECT_FALSE(cursor->fetch(row));
}

// ---------------------------------------------------------------------------
// Values both ways.

TEST_P(OnEachDriver, roundTripsEveryValueKindAndNulls) {
    struct Col {
        std::string name, mariaDdl, sqliteDdl;
        Value value;
    };
    std::string blob;
    // 7 and 256 share no factor, so each run of 256 bytes holds every byte value once, zero
    // included. A blob treated as text or cut at a zero byte would not compare equal.
    for (int i = 0; i < 100'000; ++i) blob += static_cast<char>(i * 7 % 256);
    const double stampWithMs = 45351.0 + 43'200'123.0 / 86'400'000.0;  // 2024-02-29 12:00:00.123
    // The values sit at the edges of their types, such as the smallest 32-bit and the largest
    // 64-bit integer. In -1.25 the sign belongs to the day alone: day -1 is 1899-12-29 and .25
    // adds six hours, so it is not a day and a quarter before 1899-12-30.
    const std::vector<Col> cols = {
        {"s", "VARCHAR(50)", "VARCHAR(50)", std::string("Ação € 😀")},
        {"i", "INT", "INTEGER", std::int64_t{std::numeric_limits<std::int32_t>::min()}},
        {"si", "SMALLINT", "SMALLINT", std::int64_t{-32768}},
        {"bi", "BIGINT", "BIGINT", std::int64_t{std::numeric_limits<std::int64_t>::max()}},
        {"d9", "DECIMAL(9,0)", "INTEGER", std::int64_t{999'999'999}},
        {"f", "DOUBLE", "DOUBLE", 0.1},
        {"b", "BIT", "BOOLEAN", true},
        {"dt", "DATE", "DATE", DateTime{45351.0}},
        {"ts", "DATETIME(3)", "TIMESTAMP", DateTime{stampWithMs}},
        {"old", "DATETIME", "TIMESTAMP", DateTime{-1.25}},  // 1899-12-29 06:00
        {"tm", "TIME", "TIME", DateTime{0.75}},
        {"vb", "VARBINARY(20)", "VARBINARY(20)", Bytes{std::string("\0\x01\xff\x7f", 4)}},
        {"bl", "LONGBLOB", "BLOB", Bytes{blob}},
        {"m", "LONGTEXT", "TEXT", std::string(40'000, 'x') + "ç"},
    };
    std::string ddl;
    std::vector<std::string> names;
    for (const Col& c : cols) {
        ddl += (ddl.empty() ? "" : ", ") + c.name + " " + (maria() ? c.mariaDdl : c.sqliteDdl);
        names.push_back(c.name);
    }
    // Exact decimals are tried on MariaDB only, since SQLite's driver has no decimal type to
    // report for them. The first value fills all 18 digits of its column, and the second is the
    // largest 64-bit integer divided by 10,000.
    if (maria()) ddl += ", bcd DECIMAL(18,4), money DECIMAL(19,4)";
    const std::string t = table("values", "id INTEGER, " + ddl);

    // Names, full row and null row are built in the same order, id first and the decimals last,
    // because the inserter and the comparison below both go by position.
    std::vector<std::string> insertNames = {"id"};
    insertNames.insert(insertNames.end(), names.begin(), names.end());
    if (maria()) {
        insertNames.push_back("bcd");
        insertNames.push_back("money");
    }
    auto inserter = db().prepareInsert(t, pick(t, insertNames));
    std::vector<Value> full = {std::int64_t{1}};
    std::vector<Value> nulls = {std::int64_t{2}};
    for (const Col& c : cols) {
        full.push_back(c.value);
        nulls.emplace_back(std::in_place_type<Null>);
    }
    if (maria()) {
        full.push_back(Decimal{"-12345678901234.5678"});
        full.push_back(Decimal{"922337203685477.5807"});
        nulls.push_back(Null{});
        nulls.push_back(Null{});
    }
    // One inserter takes the full row and then the row of nulls, so a value left over from the
    // first insert would show up in the second row.
    inserter->insert(full);
    inserter->insert(nulls);

    const auto read = rows("SELECT * FROM " + t + " ORDER BY id");
    ASSERT_EQ(read.size(), 2u);
    ASSERT_EQ(read[0].size(), full.size());
    for (std::size_t i = 0; i < full.size(); ++i) {
        SCOPED_TRACE(insertNames[i]);
        EXPECT_EQ(read[0][i], full[i]);
        EXPECT_EQ(read[1][i], nulls[i]);
    }
}

TEST_P(OnEachDriver, textSurvivesInEveryCharacterSet) {
    std::string longText;
    // The five characters take 1, 2, 2, 1 and 3 bytes, nine in all, so character and byte counts
    // differ and a buffer sized by the wrong one would show.
    for (int i = 0; i < 3000; ++i) longText += "ação€";  // 15,000 characters, 27,000 bytes
    std::string veryLong;
    for (int i = 0; i < 15'000; ++i) veryLong += "€";  // 45,000 bytes: read in pieces that split characters
    // These texts also fit MariaDB's latin1, which is Windows-1252 and so includes the euro sign.
    // The empty text must come back as empty and not as null, and the blanks at both ends must
    // survive.
    const std::vector<std::string> everywhere = {
        "", "ação", "€", "ÁÉÍÓÚ áéíóú ç ñ", std::string(200, 'a') + "é", "  blanks kept  ", longText};
    const std::vector<std::string> utf8Only = {"emoji 😀 and 中文", veryLong};

    struct Target {
        std::string name, ddl, options;
        bool fullUnicode;
    };
    std::vector<Target> targets;
    // At up to four bytes a character, VARCHAR(16000) takes 64,000 bytes in utf8mb4, just under
    // MariaDB's row limit of 65,535.
    if (maria()) {
        targets = {{"utf8", "id INT, v VARCHAR(16000), l LONGTEXT", " CHARACTER SET utf8mb4", true},
                   {"latin1", "id INT, v VARCHAR(16000), l LONGTEXT", " CHARACTER SET latin1", false}};
    } else {
        targets = {{"text", "id INTEGER, v VARCHAR(16000), l TEXT", "", true}};
    }
    for (const Target& target : targets) {
        SCOPED_TRACE(target.name);
        const std::string t = table("text_" + target.name, target.ddl, target.options);
        auto inserter = db().prepareInsert(t, pick(t, {"id", "v", "l"}));
        std::vector<std::string> texts = everywhere;
        // Emoji and Chinese characters have no latin1 form, so the second list goes only to tables
        // that can hold it.
        if (target.fullUnicode) texts.insert(texts.end(), utf8Only.begin(), utf8Only.end());
        // The index serves as the id, so ordering by id returns the rows in the order of the texts
        // and read[i] belongs to texts[i].
        for (std::size_t i = 0; i < texts.size(); ++i) inserter->insert({std::int64_t(i), texts[i], texts[i]});
        const auto read = rows("SELECT id, v, l FROM " + t + " ORDER BY id");
        ASSERT_EQ(read.size(), texts.size());
        for (std::size_t i = 0; i < texts.size(); ++i) {
            EXPECT_EQ(read[i][1], Value(texts[i])) << "VARCHAR, text " << i;
            EXPECT_EQ(read[i][2], Value(texts[i])) << "long text, text " << i;
        }
    }
}

// The third number has 24 digits before the point and 6 after it, far more than a double can hold,
// so it survives only if the value is never converted to floating point. Zeros that merely pad the
// scale are dropped: 1234.500000 reads as 1234.5 and 0.000000 as 0.
TEST(MariaDbDecimals, readAsExactDigits) {
    MariaDbTestDb maria;
    auto db = odbc::openOdbcSession(maria.connectionString(), "MSDASQL");
    db->execute("CREATE TABLE odbcbe_decimals (id INT, d DECIMAL(30,6))");
    db->execute(
        "INSERT INTO odbcbe_decimals VALUES (1, 1234.5), (2, -0.000001), "
        "(3, 123456789012345678901234.123456), (4, 0)");
    EXPECT_EQ(dump(*db, "SELECT d FROM odbcbe_decimals ORDER BY id"),
              "1234.5\n-0.000001\n123456789012345678901234.123456\n0");
}

// The catalogue lookups take a table's name as a literal of their own: a
// name with a quote, a backslash or an accent is found as written, its
// generated column is filled by the database and left out of inserts, and
// its engine gives it parameter arrays.
TEST(MariaDbCatalogue, namesThatNeedQuotingAreLookedUpAsWritten) {
    MariaDbTestDb maria;
    auto db = odbc::openOdbcSession(maria.connectionString(), "MSDASQL");
    // Each name upsets a different step: the quote and the backslash are special in a string
    // literal, the backtick ends a quoted identifier, and the question mark is ODBC's parameter
    // marker.
    for (const std::string name : {"it's", "a\\b", "ação", "x`y", "?"}) {
        SCOPED_TRACE(name);
        std::string quoted = "`";
        for (char ch : name) quoted += ch == '`' ? std::string("``") : std::string(1, ch);
        quoted += "`";
        db->execute("CREATE TABLE " + quoted +
                    " (id INT PRIMARY KEY, n INT DEFAULT 7, dobro INT AS (id * 2) VIRTUAL) ENGINE=InnoDB");
        EXPECT_EQ(db->tablesNamed(name), std::vector<std::string>{name});
        // The generated column counts as one with a default, next to n, because the database fills
        // both when an insert leaves them out. The key id has neither and is not listed.
        EXPECT_EQ(db->columnsWithDefault(name), std::optional(std::vector<std::string>{"n", "dobro"}));
        auto cursor = db->prepare("SELECT * FROM " + quoted);
        std::vector<ColumnInfo> columns = cursor->columns();
        ASSERT_EQ(columns.size(), 3u);
        EXPECT_TRUE(columns[2].readOnly);
        // Removes dobro, which was reported as read-only. The rows below therefore hold two values
        // each, for id and n.
        columns.pop_back();
        // The second row passes an explicit null for n, which must be stored as null and not
        // replaced by the default 7.
        const std::vector<std::vector<Value>> rows{{std::int64_t{1}, std::int64_t{10}}, {std::int64_t{2}, Null{}}};
        EXPECT_TRUE(db->prepareInsert(quoted, columns)->insertAllOrNothing(rows, {}));
        EXPECT_EQ(dump(*db, "SELECT id, n, dobro FROM " + quoted + " ORDER BY id"), "1|10|2\n2|<null>|4");
    }
}

// ---------------------------------------------------------------------------
// Inserts: assigned columns only, defaults, quoting, refusals.

TEST_P(OnEachDriver, insertsOnlyTheGivenColumnsAndLeavesDefaults) {
    const std::string t = table("defaults", "id INTEGER, name VARCHAR(10) DEFAULT 'dflt', n INTEGER DEFAULT 7");
    db().prepareInsert(t, pick(t, {"id"}))->insert({std::int64_t{1}});
    // With no columns at all, the inserter must still write a row, made of defaults only.
    db().prepareInsert(t, {})->insert({});
    // That row was inserted second but comes first: its id is null, and both databases sort nulls
    // before numbers in ascending order.
    EXPECT_EQ(dump(db(), "SELECT id, name, n FROM " + t + " ORDER BY id"), "<null>|dflt|7\n1|dflt|7");
}

TEST_P(OnEachDriver, quotesColumnNames) {
    // The odd name contains the database's own quote character, so it works only if that character
    // is doubled inside the quotes. The other two names need quoting for a space and for a
    // reserved word.
    const std::string odd = maria() ? "x`y" : "x\"y";
    const std::string t =
        table("quoting", quoted("a b") + " INTEGER, " + quoted("order") + " INTEGER, " + quoted(odd) + " VARCHAR(5)");
    // pick() matches the bare names the driver reports, so the inserter must add the quotes
    // itself.
    db().prepareInsert(t, pick(t, {"a b", "order", odd}))->insert({std::int64_t{1}, std::int64_t{2}, std::string("q")});
    EXPECT_EQ(dump(db(), "SELECT * FROM " + t), "1|2|q");
}

TEST_P(OnEachDriver, refusedRowIsReportedNotWrittenAndTheNextRowWorks) {
    const std::string t = table("refused", "id INTEGER PRIMARY KEY, name VARCHAR(10) NOT NULL");
    // The same inserter is kept through both refusals, to show that a failed row leaves it usable.
    auto inserter = db().prepareInsert(t, pick(t, {"id", "name"}));
    inserter->insert({std::int64_t{1}, std::string("a")});

    const std::vector<std::pair<std::string, std::vector<Value>>> refusals = {
        {"duplicate key", {std::int64_t{1}, std::string("b")}},
        {"null in NOT NULL", {std::int64_t{2}, Null{}}},
    };
    for (const auto& [why, values] : refusals) {
        SCOPED_TRACE(why);
        try {
            inserter->insert(values);
            ADD_FAILURE() << "the row was accepted";
        } catch (const DatabaseError& e) {
            EXPECT_FALSE(std::string(e.what()).empty());
            // Both drivers must supply a five-character SQLSTATE. Only for MariaDB is its class
            // checked: 23 is the standard's class for integrity constraint violations.
            EXPECT_EQ(e.sqlstate().size(), 5u) << e.what();
            if (maria()) {
                EXPECT_EQ(e.sqlstate().substr(0, 2), "23") << e.what();
                EXPECT_NE(std::string(e.what()).find("[ma-"), std::string::npos) << e.what();
                EXPECT_NE(e.nativeCode(), 0);
            }
        }
    }
    // Uses the id that was refused with a null name. Had that row been written after all, this
    // insert would fail as a duplicate key.
    inserter->insert({std::int64_t{2}, std::string("c")});
    EXPECT_EQ(dump(db(), "SELECT id, name FROM " + t + " ORDER BY id"), "1|a\n2|c");
}

// ---------------------------------------------------------------------------
// Statements and counts.

TEST_P(OnEachDriver, countsWhatASelectReturns) {
    const std::string t = table("count", "id INTEGER");
    EXPECT_EQ(db().count("SELECT * FROM " + t + "\r\n"), 0);
    db().execute("INSERT INTO " + t + " VALUES (1), (2), (3)");
    EXPECT_EQ(db().count("SELECT * FROM " + t + "\r\n"), 3);
    // The count must cope with a closing semicolon and line break after the statement. Of the ids
    // 1, 2 and 3, two are greater than 1.
    EXPECT_EQ(db().count("SELECT * FROM " + t + " WHERE id > 1;\r\n"), 2);

    auto cursor = db().prepare("SELECT * FROM " + t + "\r\n");
    // A reported count of -1 means that the driver does not know the size, so a caller must be
    // ready to count by fetching, as the loop below does.
    cursor->execute();
    // MariaDB's connector holds the whole result and says how big it is; SQLite's says nothing.
    EXPECT_EQ(cursor->reportedCount(), maria() ? 3 : -1);
    std::vector<Value> row;
    int n = 0;
    while (cursor->fetch(row)) ++n;
    EXPECT_EQ(n, 3);
}

// ODBC answers an UPDATE or DELETE that touches no row with SQL_NO_DATA rather than success, and
// this must not surface as an error.
TEST_P(OnEachDriver, statementsTouchingNoRowSucceed) {
    const std::string t = table("norows", "id INTEGER");
    EXPECT_NO_THROW(db().execute("DELETE FROM " + t + "\r\n"));
    EXPECT_NO_THROW(db().execute("UPDATE " + t + " SET id = 1 WHERE id = 2"));
}

TEST_P(OnEachDriver, refusedStatementsCarryTheDriversDiagnostics) {
    for (const std::string sql : {"SELECT * FROM odbcbe_no_such_table", "DELETE FROM odbcbe_no_such_table"}) {
        SCOPED_TRACE(sql);
        try {
            // The two statements take different routes, a prepared cursor and a direct execute.
            // Preparing and executing share one expression because a driver may report the missing
            // table at either step.
            if (sql.starts_with("SELECT"))
                db().prepare(sql)->execute();
            else
                db().execute(sql);
            ADD_FAILURE() << "no error";
        } catch (const DatabaseError& e) {
            EXPECT_NE(std::string(e.what()).find("odbcbe_no_such_table"), std::string::npos) << e.what();
            EXPECT_EQ(e.sqlstate().size(), 5u);
            if (maria()) {
                // 42S02 is the SQLSTATE for a table that was not found, and 1146 is the server's
                // own number for the same error.
                EXPECT_EQ(e.sqlstate(), "42S02");
                EXPECT_EQ(e.nativeCode(), 1146);
            }
        }
    }
}

// As the foreign-key step does on SQL Server: statements on the connection
// while a cursor walks; FreeTDS allows one active statement per connection.
TEST_P(OnEachDriver, statementsWhileACursorWalksOnAOneStatementConnection) {
    const std::string src = table("walk_src", "id INTEGER");
    const std::string dst = table("walk_dst", "id INTEGER");
    db().execute("INSERT INTO " + src + " VALUES (1), (2), (3), (4), (5)");
    // A second session on the same database, limited to one active statement. The fixture's own
    // session stays open beside it and has no such limit set here.
    auto one = odbc::openOdbcSession(connectionString_, "MSDASQL", {.oneActiveStatement = true});

    auto walk = one->prepare("SELECT id FROM " + src + " ORDER BY id");
    walk->execute();
    std::vector<Value> row;
    // Reads one row and leaves four unread, so the walk is still active when the next statements
    // need the connection.
    ASSERT_TRUE(walk->fetch(row));
    EXPECT_EQ(row[0], Value(std::int64_t{1}));

    // The walk's unread rows move to memory before this statement runs, so
    // the change does not reach them.
    one->execute("DELETE FROM " + src + " WHERE id > 1");
    one->execute("INSERT INTO " + dst + " VALUES (10)");
    EXPECT_EQ(one->count("SELECT * FROM " + dst), 1);
    auto second = one->prepare("SELECT id FROM " + dst);
    second->execute();
    ASSERT_TRUE(second->fetch(row));
    EXPECT_EQ(row[0], Value(std::int64_t{10}));
    // pick() describes the table over the fixture's session, so only the insert itself runs on the
    // limited one.
    one->prepareInsert(dst, pick(dst, {"id"}))->insert({std::int64_t{11}});
    // The second cursor was opened when the table held only 10, and it must not see the 11
    // inserted since.
    EXPECT_FALSE(second->fetch(row));

    std::string rest;
    while (walk->fetch(row)) rest += std::to_string(std::get<std::int64_t>(row[0]));
    // The walk still delivers the four rows it had not read, although they were deleted from the
    // table in the meantime.
    EXPECT_EQ(rest, "2345");
    EXPECT_EQ(dump(*one, "SELECT id FROM " + dst + " ORDER BY id"), "10\n11");
}

}  // namespace
}  // namespace tabrino::da::odbctest
