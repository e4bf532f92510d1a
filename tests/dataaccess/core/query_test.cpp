// The query's life: SQL text, open and walk, record count, field lookup,
// and appending records with Append/Post/Cancel, over the fake backend.

#include "support.h"

using namespace tabrino::da;
using namespace tabrino::da::test;
using fake::column;
using F = FieldType;

namespace {

// Shared by field writes and Post, which fail with the same words when no record is pending.
const std::string kNotEditing = "QueryDestino: Dataset not in edit or insert mode";

// CLIENTES(ID integer, NOME varchar(20), SALDO bcd, CODIGO autoinc read-only)
// with three rows, opened on a query named like the program's target query.
class ClientesTest : public ::testing::Test {
protected:
    // The session must be given to the connection before the query can open. "Nome" is declared in
    // mixed case on purpose, as the tests look it up as NOME, and Bia's SALDO is null.
    void SetUp() override {
        state->addTable("CLIENTES",
                        {column("ID", F::ftInteger), column("Nome", F::ftString, 20), column("SALDO", F::ftBCD),
                         column("CODIGO", F::ftAutoInc, 0, true)},
                        {{I(1), S("Ana"), D("10.5"), I(100)},
                         {I(2), S("Bia"), Value{Null{}}, I(101)},
                         {I(3), S("Caio"), D("-1"), I(102)}});
        // The session shares the state with the fixture, so the counters can still be read after
        // the connection has dropped the session.
        connection.OpenWith(std::make_unique<fake::FakeSession>(state));
        open("SELECT * FROM CLIENTES");
    }
    // Replaces the text and starts a new opening. Clearing already closes an open query, so no
    // Close is needed first.
    void open(const std::string& sql) {
        query.SQL().Clear();
        query.SQL().Add(sql);
        query.Open();
    }
    static Value I(std::int64_t i) { return Value{i}; }
    static Value S(std::string s) { return Value{std::move(s)}; }
    static Value D(std::string d) { return Value{Decimal{std::move(d)}}; }

    // Members are destroyed in reverse order, so the query goes before the connection it refers
    // to.
    std::shared_ptr<fake::FakeState> state = std::make_shared<fake::FakeState>();
    Connection connection{"BDDestino", dotFormat()};
    Query query{connection, "QueryDestino"};
};

}  // namespace

// The last line gets its line end too. The text is sent with these line ends, and the table name
// is still found although the statement spans two lines.
TEST_F(ClientesTest, SqlTextIsTheLinesEachEndedByCrLf) {
    query.SQL().Clear();
    query.SQL().Add("SELECT *");
    query.SQL().Add("FROM CLIENTES");
    EXPECT_EQ("SELECT *\r\nFROM CLIENTES\r\n", query.SQL().Text());
    EXPECT_EQ(2, query.SQL().Count());
    query.Open();
    EXPECT_EQ("SELECT *\r\nFROM CLIENTES\r\n", state->rawStatements.back());
    EXPECT_EQ("CLIENTES", query.TableName());
}

// Both Add and Clear close the query, and its fields go with it, so fields never describe a text
// that has since changed.
TEST_F(ClientesTest, ChangingTheSqlTextClosesTheQuery) {
    ASSERT_TRUE(query.Active());
    query.SQL().Add("WHERE 1=1");
    EXPECT_FALSE(query.Active());
    EXPECT_EQ(0, query.FieldCount());
    open("SELECT * FROM CLIENTES");
    query.SQL().Clear();
    EXPECT_FALSE(query.Active());
}

// Letter case and runs of blanks, tabs and line ends do not matter, but the words must be
// separated: "*FROM" gives no table. Nor does a column list or a WHERE clause. The name is
// returned as written, brackets and case included.
TEST_F(ClientesTest, TableNameOnlyForSelectStarFrom) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"select * from Clientes", "Clientes"}, {"  SeLeCt \t*\r\n FROM   [dbo].[X]  ", "[dbo].[X]"},
        {"SELECT ID FROM CLIENTES", ""},        {"SELECT * FROM CLIENTES WHERE ID=1", ""},
        {"SELECT *FROM CLIENTES", ""},
    };
    for (const auto& [sql, table] : cases) {
        state->script(sql + "\r\n", {column("ID", F::ftInteger)}, {});
        open(sql);
        EXPECT_EQ(table, query.TableName()) << sql;
    }
}

// Eof turns true on the Next after the third row, yet the fields go on showing Caio. The walk uses
// a single cursor.
TEST_F(ClientesTest, WalksForwardAndStaysOnTheLastRecordAtTheEnd) {
    std::vector<std::string> names;
    while (!query.Eof()) {
        names.push_back(query.FieldByName("NOME").AsString());
        query.Next();
    }
    EXPECT_EQ((std::vector<std::string>{"Ana", "Bia", "Caio"}), names);
    query.Next();  // at the end: nothing happens
    EXPECT_TRUE(query.Eof());
    EXPECT_EQ("Caio", query.Fields(1).AsString());
    EXPECT_EQ(1, state->cursorsExecuted);
}

// Opening describes the columns without running the cursor, so a count asked for at this point
// comes from a separate query. The walk can then still start at the first row.
TEST_F(ClientesTest, RecordCountBeforeTheWalkRunsACountQueryFirst) {
    EXPECT_EQ(0, state->cursorsExecuted);  // Open only describes
    EXPECT_EQ(3, query.RecordCount());
    EXPECT_EQ(0, state->cursorsExecuted);
    EXPECT_EQ("COUNT SELECT * FROM CLIENTES", state->statements.back());
    EXPECT_FALSE(query.Eof());
    EXPECT_EQ(3, query.RecordCount());  // kept for this opening
    EXPECT_EQ(1, state->countQueries);
}

// Once the cursor has run, the driver's own count is used and no count query is sent.
TEST_F(ClientesTest, RecordCountAfterExecutionTakesTheDriversCount) {
    state->reportedCount = 3;
    open("SELECT * FROM CLIENTES");
    // Asking for Eof is what runs the cursor here; without it RecordCount would take the count
    // query path.
    ASSERT_FALSE(query.Eof());
    EXPECT_EQ(3, query.RecordCount());
    EXPECT_EQ(0, state->countQueries);

    state->reportedCount = -1;  // driver has none: the count query runs
    open("SELECT * FROM CLIENTES");
    ASSERT_FALSE(query.Eof());
    EXPECT_EQ(3, query.RecordCount());
    EXPECT_EQ(1, state->countQueries);
}

// Post names the missing record rather than the closed dataset. Eof answers true and Cancel does
// nothing, so loops and clean-up code need no check for a closed query.
TEST_F(ClientesTest, ClosedQueryRefusesDatasetOperations) {
    query.Close();
    query.Close();  // twice is fine
    const std::string closed = "QueryDestino: Cannot perform this operation on a closed dataset";
    expectFailure(
        dbErr(closed), [&] { query.RecordCount(); }, "RecordCount");
    expectFailure(
        dbErr(closed), [&] { query.Next(); }, "Next");
    expectFailure(
        dbErr(closed), [&] { query.Append(); }, "Append");
    expectFailure(
        dbErr(kNotEditing), [&] { query.Post(); }, "Post");
    EXPECT_TRUE(query.Eof());
    query.Cancel();
}

// "ÇÃO" does not find "ção" because accented letters are compared as they are. FieldByName throws
// when there is no match, whereas FindField returns null.
TEST_F(ClientesTest, FieldByNameIgnoresOnlyAsciiLetterCase) {
    state->addTable("ACENTOS", {column("ção", F::ftString), column("Nome", F::ftString), column("NOME", F::ftInteger)});
    open("SELECT * FROM ACENTOS");
    EXPECT_EQ(1, query.FieldByName("nome").Index());  // the first of two matches
    EXPECT_EQ(1, query.FieldByName("NoMe").Index());
    EXPECT_EQ(0, query.FieldByName("ção").Index());
    expectFailure(
        dbErr("QueryDestino: Field 'ÇÃO' not found"), [&] { query.FieldByName("ÇÃO"); }, "accented");
    expectFailure(
        dbErr("QueryDestino: Field 'X' not found"), [&] { query.FieldByName("X"); }, "unknown");
    EXPECT_EQ(nullptr, query.FindField("ÇãO"));
    EXPECT_EQ(0, query.FindField("çãO")->Index());  // only the ASCII letter differs
}

// SALDO is assigned before ID, but the insert lists ID first, as in the table. NOME was not
// assigned, so it is left out rather than sent as null.
TEST_F(ClientesTest, PostSendsOnlyAssignedFieldsInFieldOrder) {
    query.Append();
    EXPECT_EQ(DataSetState::dsInsert, query.State());
    query.FieldByName("SALDO").SetAsString("2.5");
    query.FieldByName("ID").SetAsString("7");
    EXPECT_EQ("2.5", query.FieldByName("SALDO").AsString());  // reads the pending record
    EXPECT_TRUE(query.FieldByName("NOME").IsNull());
    query.Post();
    EXPECT_EQ(DataSetState::dsBrowse, query.State());

    ASSERT_EQ(1u, state->inserts.size());
    EXPECT_EQ("CLIENTES", state->inserts[0].table);
    EXPECT_EQ((std::vector<std::string>{"ID", "SALDO"}), state->inserts[0].columns);
    EXPECT_EQ((std::vector<Value>{I(7), D("2.5")}), state->inserts[0].values);
    EXPECT_EQ(0, state->cursorsExecuted);  // appending never reads the target's rows
}

// Assigning null and assigning nothing differ: a null is sent and overrides the column's default.
// Empty text on the BCD field counts as assigned null. The insert uses the declared name "Nome",
// not the spelling used for the lookup.
TEST_F(ClientesTest, NullAssignedIsSentAsNull) {
    query.Append();
    query.FieldByName("NOME").SetAsString("x");
    query.FieldByName("ID").SetValue(Value{Null{}});
    query.FieldByName("SALDO").SetAsString("");
    query.Post();
    EXPECT_EQ((std::vector<std::string>{"ID", "Nome", "SALDO"}), state->inserts[0].columns);
    EXPECT_EQ((std::vector<Value>{Value{Null{}}, S("x"), Value{Null{}}}), state->inserts[0].values);
}

// No column is named, so the values come from the table's defaults. The rows are cleared first so
// that row 0 is the new one.
TEST_F(ClientesTest, PostWithNothingAssignedInsertsARowOfDefaults) {
    state->tables["CLIENTES"].defaults = {I(0), S("sem nome"), D("0"), I(999)};
    state->tables["CLIENTES"].rows.clear();
    query.Append();
    query.Post();
    ASSERT_EQ(1u, state->inserts.size());
    EXPECT_TRUE(state->inserts[0].columns.empty());
    EXPECT_EQ((std::vector<Value>{I(0), S("sem nome"), D("0"), I(999)}), state->tables["CLIENTES"].rows.at(0));
}

// A failed Post keeps the record and its values, so the caller can still read them, and must
// Cancel to leave insert mode.
TEST_F(ClientesTest, RefusedRowStaysPendingUntilCancelled) {
    state->refuseWhere("ID", I(2), "Violation of PRIMARY KEY constraint 'PK_CLIENTES'.");
    query.Append();
    // The 2 given as a float is stored as an integer, which is what the refusal rule compares
    // with.
    query.FieldByName("ID").SetAsFloat(2);
    try {
        query.Post();
        FAIL() << "refused row was posted";
    } catch (const DatabaseError& e) {
        EXPECT_EQ("[Fake][SQL Server]Violation of PRIMARY KEY constraint 'PK_CLIENTES'.", std::string(e.what()));
        EXPECT_EQ("23000", e.sqlstate());
        EXPECT_EQ(2627, e.nativeCode());
    }
    EXPECT_EQ(DataSetState::dsInsert, query.State());
    EXPECT_EQ(2, query.FieldByName("ID").AsFloat());
    query.Cancel();
    EXPECT_EQ(DataSetState::dsBrowse, query.State());
    // Once dropped, every later write and the Post fail as not pending.
    expectFailure(
        dbErr(kNotEditing), [&] { query.FieldByName("NOME").SetAsString("x"); }, "field");
    expectFailure(
        dbErr(kNotEditing), [&] { query.Post(); }, "post");
    query.Cancel();  // nothing pending: nothing happens

    query.Append();
    query.FieldByName("ID").SetAsString("3");
    query.Post();
    // One insert in total: the refused row was not recorded, and cancelling it left nothing behind
    // in the new record.
    ASSERT_EQ(1u, state->inserts.size());
    EXPECT_EQ(I(3), state->inserts[0].values[0]);
}

// Four rows need two prepared inserts, one for ID alone and one for ID with Nome. The last row has
// ID alone again and takes the first one, although another was used in between.
TEST_F(ClientesTest, PreparedInsertsAreReusedPerColumnSetAndKeptUntilClose) {
    for (const char* id : {"10", "11"}) {
        query.Append();
        query.FieldByName("ID").SetAsString(id);
        query.Post();
    }
    query.Append();
    query.FieldByName("ID").SetAsString("12");
    query.FieldByName("NOME").SetAsString("Di");
    query.Post();
    query.Append();
    query.FieldByName("ID").SetAsString("13");
    query.Post();
    EXPECT_EQ(4u, state->inserts.size());
    EXPECT_EQ(2, state->insertersPrepared);
    EXPECT_EQ(2, state->liveInserters);
    query.Close();
    EXPECT_EQ(0, state->liveInserters);
}

// The second Append finds nothing assigned and sends nothing. The third finds ID 5, posts it, and
// starts a record in which ID is null again.
TEST_F(ClientesTest, AppendWhilePendingPostsAnAssignedRecordAndDropsAnEmptyOne) {
    query.Append();
    query.Append();  // nothing assigned: dropped
    EXPECT_TRUE(state->inserts.empty());
    query.FieldByName("ID").SetAsString("5");
    query.Append();  // assigned: sent first
    ASSERT_EQ(1u, state->inserts.size());
    EXPECT_EQ(DataSetState::dsInsert, query.State());
    EXPECT_TRUE(query.FieldByName("ID").IsNull());
}

// The table to insert into comes from TableName, which is empty for a column list, so Append
// refuses and the state stays at browse.
TEST_F(ClientesTest, AppendNeedsATable) {
    state->script("SELECT ID FROM CLIENTES", {column("ID", F::ftInteger)}, {});
    open("SELECT ID FROM CLIENTES");
    expectFailure(
        dbErr("QueryDestino: Cannot modify a read-only dataset"), [&] { query.Append(); }, "append");
    EXPECT_EQ(DataSetState::dsBrowse, query.State());
}

// The query was open on a SELECT before; running a statement must not leave it active with the old
// fields.
TEST_F(ClientesTest, ExecSqlRunsTheTextAndLeavesTheQueryClosed) {
    query.SQL().Clear();
    query.SQL().Add("DELETE FROM CLIENTES");
    query.ExecSQL();
    EXPECT_FALSE(query.Active());
    EXPECT_EQ("DELETE FROM CLIENTES\r\n", state->rawStatements.back());
    EXPECT_TRUE(state->tables["CLIENTES"].rows.empty());

    // The same text now fails, and the SQLSTATE and the native code must both reach the caller.
    state->failOn("DELETE FROM CLIENTES", "The DELETE statement conflicted with the REFERENCE constraint.", "23000",
                  547);
    try {
        query.ExecSQL();
        FAIL() << "no failure";
    } catch (const DatabaseError& e) {
        EXPECT_EQ("23000", e.sqlstate());
        EXPECT_EQ(547, e.nativeCode());
    }
}

// The failed Open must not leave columns or an active state from the earlier successful opening.
TEST_F(ClientesTest, OpenFailureLeavesTheQueryClosed) {
    query.SQL().Clear();
    query.SQL().Add("SELECT * FROM NADA");
    expectFailure(
        dbErr("[Fake][SQL Server]Invalid object name 'NADA'."), [&] { query.Open(); }, "open");
    EXPECT_FALSE(query.Active());
    EXPECT_EQ(0, query.FieldCount());
}

// Closing the connection releases the prepared insert and drops the pending record without posting
// it. The query object stays valid and fails by the connection's name until a session is given
// again.
TEST_F(ClientesTest, ClosingTheConnectionClosesItsQueries) {
    query.Append();
    query.FieldByName("ID").SetAsString("1");
    query.Post();
    query.Append();
    ASSERT_EQ(1, state->liveInserters);
    connection.Close();
    EXPECT_FALSE(connection.Connected());
    EXPECT_FALSE(query.Active());
    EXPECT_EQ(0, state->liveInserters);
    connection.Close();  // closed: nothing happens
    expectFailure(
        dbErr("BDDestino: Connection is closed"), [&] { query.Open(); }, "open on closed connection");

    // Reopened with another session, the same query works again.
    auto other = std::make_shared<fake::FakeState>();
    other->addTable("CLIENTES", {column("ID", F::ftInteger)}, {{I(42)}});
    // The new session has its own state with one column and one row, so reading 42 shows that
    // nothing of the first opening is reused.
    connection.OpenWith(std::make_unique<fake::FakeSession>(other));
    open("SELECT * FROM CLIENTES");
    EXPECT_EQ("42", query.Fields(0).AsString());
}

// Moving on saves the pending record instead of losing it, and ends insert mode.
TEST_F(ClientesTest, NextWhileAppendingPostsTheRecord) {
    query.Append();
    query.FieldByName("ID").SetAsString("9");
    query.Next();
    EXPECT_EQ(1u, state->inserts.size());
    EXPECT_EQ(DataSetState::dsBrowse, query.State());
}

// The connection is held by pointer so that it can be destroyed while the query is still alive
// with a record pending. The query must end up closed and must not reach for the connection in its
// own destructor.
TEST(QueryLifetime, ConnectionDestroyedFirstLeavesItsQueriesClosed) {
    auto state = std::make_shared<fake::FakeState>();
    state->addTable("T", {column("ID", F::ftInteger)}, {{Value{std::int64_t{1}}}});
    auto connection = std::make_unique<Connection>("BDOrigem", dotFormat());
    Query query(*connection, "QueryOrigem");
    connection->OpenWith(std::make_unique<fake::FakeSession>(state));
    query.SQL().Add("SELECT * FROM T");
    query.Open();
    query.Append();
    connection.reset();
    EXPECT_FALSE(query.Active());
    EXPECT_EQ(0, state->liveInserters);
}
