// The statements the program sends to SQL Server, through FreeTDS: the
// count, DELETE FROM, INSERT with and without columns, the foreign-key
// step's catalogue query and NOCHECK statements, one active statement per
// connection, cancelling a half-read result, and the records SQL Server
// refuses, with its message, SQLSTATE and native code.

#include <gtest/gtest.h>

#include <functional>

#include "dataaccess/field.h"
#include "mssql_support.h"

namespace tabrino::da::mssqltest {
namespace {

// Runs the program's kinds of statement against real tables and checks rows, counts and errors.
// Every test starts with c_ open on its own db_, creates its tables through exec, and then reads
// or appends through Query objects that share that one connection. Several tests depend on this
// sharing, because a statement sent while another query still has rows must not disturb it. fill
// supplies the bulk rows for tests that need a result too long to be read in one go.
class MssqlStatements : public ::testing::Test {
protected:
    void SetUp() override { db_.open(c_); }

    // Inserts rows from..to, both ends included, into a table of exactly two columns, a number and
    // a text. The name goes into the SQL as given, so the caller brackets it where needed.
    // Statements are gathered and sent whenever i is a multiple of 500 or the last one: 1 to 1200
    // goes out as three batches, ending at 500, 1000 and 1200. With from above to, nothing is
    // sent.
    void fill(const std::string& table, int from, int to) {
        std::string sql;
        for (int i = from; i <= to; ++i) {
            sql += "INSERT INTO " + table + " VALUES (" + std::to_string(i) + ", N'linha " + std::to_string(i) + "')";
            // No line break after the last statement of a batch; the same condition below sends
            // the text and empties it.
            sql += (i % 500 == 0 || i == to) ? "" : "\r\n";
            if (i % 500 == 0 || i == to) {
                exec(c_, sql);
                sql.clear();
            }
        }
    }

    TestDatabase db_;
    Connection c_{"BDOrigem", FormatSettings{}};
};

TEST_F(MssqlStatements, countsDeletesAndInsertsAsTheProgramSendsThem) {
    exec(c_, "CREATE TABLE [Itens Venda] (id int NOT NULL PRIMARY KEY, nome nvarchar(30))");
    fill("[Itens Venda]", 1, 1200);
    Query q(c_, "QueryOrigem");
    select(q, "SELECT * FROM [Itens Venda]");
    // The count runs as a query of its own, before the walk.
    EXPECT_EQ(q.RecordCount(), 1200);
    int seen = 0;
    // The count must not have moved the cursor: the walk still starts at the first row and sees
    // all 1200.
    for (; !q.Eof(); q.Next()) ++seen;
    EXPECT_EQ(seen, 1200);

    exec(c_, "DELETE FROM [Itens Venda]");
    select(q, "SELECT * FROM [Itens Venda]");
    EXPECT_EQ(q.RecordCount(), 0);
    EXPECT_TRUE(q.Eof());
    // DELETE on an empty table: no rows, no failure.
    exec(c_, "DELETE FROM [Itens Venda]");
}

TEST_F(MssqlStatements, aRecordWithNoAssignedFieldGetsEveryDefault) {
    // The identity starts at 10 and steps by 5, so the two records get 10 and 15, numbers that a
    // default seed of 1 could not give.
    exec(c_,
         "CREATE TABLE padrao (id int IDENTITY(10,5) NOT NULL PRIMARY KEY, nome varchar(10) DEFAULT 'sem nome', "
         "qtd int NOT NULL DEFAULT (0), criado datetime DEFAULT GETDATE())");
    Query q(c_, "QueryDestino");
    select(q, "SELECT * FROM padrao");
    for (int i = 0; i < 2; ++i) {
        q.Append();
        q.Post();  // INSERT INTO [padrao] DEFAULT VALUES
    }
    // criado is left out here because its value depends on the clock; the count below checks only
    // that it was filled.
    select(q, "SELECT id, nome, qtd FROM padrao ORDER BY id");
    EXPECT_EQ(rows(q), "10|sem nome|0\n15|sem nome|0");
    EXPECT_EQ(scalar(c_, "SELECT COUNT(*) FROM padrao WHERE criado IS NOT NULL"), "2");
}

// The foreign-key step: the catalogue query, exactly as written, and a
// NOCHECK statement for each row, on the one connection while the query's
// rows are being read.
TEST_F(MssqlStatements, theForeignKeyStepSwitchesOffEachKey) {
    // One table and one key have a ] in their names, written doubled inside brackets, and the key
    // of Itens has no name, so SQL Server makes one up. Both shapes have to survive the round trip
    // from catalogue to ALTER TABLE.
    exec(c_,
         "CREATE TABLE [Cli]]entes] (id int NOT NULL PRIMARY KEY, nome varchar(20))\r\n"
         "CREATE TABLE Vendedores (id int NOT NULL PRIMARY KEY)\r\n"
         "CREATE TABLE Pedidos (id int NOT NULL PRIMARY KEY, cliente int NOT NULL, vendedor int,\r\n"
         "  CONSTRAINT [FK_Pedidos_Cli]]entes] FOREIGN KEY (cliente) REFERENCES [Cli]]entes] (id),\r\n"
         "  CONSTRAINT FK_Pedidos_Vendedores FOREIGN KEY (vendedor) REFERENCES Vendedores (id))\r\n"
         "CREATE TABLE Itens (pedido int NOT NULL REFERENCES Pedidos (id), linha int NOT NULL,\r\n"
         "  PRIMARY KEY (pedido, linha))");
    Query keys(c_, "QueryChaves");
    keys.SQL().Add("SELECT b.NAME as TABELA, a.NAME AS INDICE, a.TYPE");
    // The inner SELECT keeps user tables only, and the join on PARENT_OBJ pairs each foreign key
    // with the table that owns it.
    keys.SQL().Add("FROM sysobjects a , (SELECT * FROM sysobjects WHERE TYPE='U') b");
    keys.SQL().Add("WHERE a.PARENT_OBJ=b.ID");
    keys.SQL().Add("AND b.NAME <> 'dtproperties'");
    keys.SQL().Add("AND a.TYPE = 'F'");
    keys.SQL().Add("order by tabela");
    keys.Open();
    ASSERT_EQ(keys.FieldCount(), 3);
    EXPECT_EQ(keys.Fields(0).FieldName(), "TABELA");
    EXPECT_EQ(keys.Fields(1).FieldName(), "INDICE");
    // This column has no alias, so it keeps the catalogue's own lower-case name.
    // FieldByName("TYPE") in the loop finds it all the same: the look-up ignores letter case.
    EXPECT_EQ(keys.Fields(2).FieldName(), "type");
    std::vector<std::string> seen;
    for (; !keys.Eof(); keys.Next()) {
        const std::string table = keys.FieldByName("TABELA").AsString();
        const std::string key = keys.FieldByName("INDICE").AsString();
        // sysobjects.type is char(2): blank-padded.
        EXPECT_EQ(keys.FieldByName("TYPE").AsString(), "F ");
        // A system name ends in characters that differ from run to run, so it is replaced by a
        // fixed text. The two named keys start with FK_P, not FK__, and are kept as they are.
        seen.push_back(table + "." + (key.rfind("FK__", 0) == 0 ? "FK__(system name)" : key));
        // Quotes a name as SQL Server expects it, doubling each closing bracket: Cli]entes becomes
        // [Cli]]entes]. Left single, the bracket would end the name early.
        auto bracket = [](std::string name) {
            std::string out = "[";
            for (char ch : name) {
                out += ch;
                if (ch == ']') out += ']';
            }
            return out + "]";
        };
        // ALTER TABLE ... NOCHECK answers SQL_NO_DATA: no rows, no count.
        exec(c_, "ALTER TABLE " + bracket(table) + " NOCHECK CONSTRAINT " + bracket(key));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"Itens.FK__(system name)", "Pedidos.FK_Pedidos_Cli]entes",
                                              "Pedidos.FK_Pedidos_Vendedores"}));
    // Every key is off: rows referencing nothing go in, parents later.
    exec(c_, "INSERT INTO Itens VALUES (7, 1)");
    exec(c_, "INSERT INTO Pedidos VALUES (7, 70, 700)");
    EXPECT_EQ(scalar(c_, "SELECT COUNT(*) FROM sys.foreign_keys WHERE is_disabled = 1"), "3");
}

TEST_F(MssqlStatements, noCheckSwitchesOffOnlyTheNamedKey) {
    exec(c_,
         "CREATE TABLE a (id int NOT NULL PRIMARY KEY)\r\n"
         "CREATE TABLE b (id int NOT NULL PRIMARY KEY)\r\n"
         "CREATE TABLE filho (x int CONSTRAINT fk_a REFERENCES a (id), y int CONSTRAINT fk_b REFERENCES b (id))");
    exec(c_, "ALTER TABLE [filho] NOCHECK CONSTRAINT [fk_a]");
    // The column left out is NULL, and a NULL reference is not checked, so each of these two
    // inserts tests one key alone.
    exec(c_, "INSERT INTO filho (x) VALUES (1)");
    const DatabaseError e = errorOf([&] { exec(c_, "INSERT INTO filho (y) VALUES (1)"); });
    EXPECT_EQ(e.nativeCode(), 547) << e.what();
    // A name that is no constraint of the table: both of SQL Server's records.
    const DatabaseError missing = errorOf([&] { exec(c_, "ALTER TABLE [filho] NOCHECK CONSTRAINT [fk_c]"); });
    EXPECT_NE(std::string(missing.what()).find("Constraint 'fk_c' does not exist."), std::string::npos)
        << missing.what();
    EXPECT_NE(std::string(missing.what()).find("Could not enable or disable the constraint. See previous errors."),
              std::string::npos)
        << missing.what();
}

// FreeTDS serves one statement at a time per connection: the data layer
// reads the rest of a half-read result into memory before the next one.
TEST_F(MssqlStatements, aSecondStatementWhileACursorHasUnreadRows) {
    exec(c_, "CREATE TABLE muitos (id int NOT NULL PRIMARY KEY, nome nvarchar(30))");
    fill("muitos", 1, 3000);
    Query first(c_, "QueryOrigem");
    select(first, "SELECT * FROM muitos");
    // Open stands on the first row, so ten steps lead to id 11 and leave 2989 rows unread.
    for (int i = 0; i < 10; ++i) first.Next();
    EXPECT_EQ(first.FieldByName("id").AsString(), "11");

    Query second(c_, "QueryDestino");
    select(second, "SELECT * FROM muitos WHERE id > 2990");
    EXPECT_EQ(second.RecordCount(), 10);
    exec(c_, "INSERT INTO muitos VALUES (5000, N'nova')");

    // Starts at 11 because that row is already current; the loop moves on before it counts, so the
    // first id it compares is 12.
    int seen = 11;
    for (first.Next(); !first.Eof(); first.Next()) {
        ++seen;
        ASSERT_EQ(first.FieldByName("id").AsString(), std::to_string(seen));
    }
    EXPECT_EQ(seen, 3000);  // the row inserted meanwhile is not in the earlier result
}

// Closing a half-read result cancels it (ATTENTION); the connection serves
// the next statement.
TEST_F(MssqlStatements, closingAHalfReadResultLeavesTheConnectionUsable) {
    exec(c_, "CREATE TABLE muitos (id int NOT NULL PRIMARY KEY, nome nvarchar(30))");
    fill("muitos", 1, 5000);
    // Repeated on the same connection, so that anything a cancelled result left behind would upset
    // the next round.
    for (int round = 0; round < 3; ++round) {
        Query q(c_, "QueryOrigem");
        select(q, "SELECT * FROM muitos");
        q.Next();
        EXPECT_EQ(q.FieldByName("id").AsString(), "2");
        q.Close();
        EXPECT_EQ(scalar(c_, "SELECT COUNT(*) FROM muitos WHERE id <= 100"), "100");
    }
}

// The SQLSTATEs are FreeTDS's own, from the native code: 8115 gets HY019.
struct Refusal {
    const char* name;
    const char* fixture;
    // Fills the record between Append and Post, with just the fields that provoke the refusal.
    std::function<void(Query&)> assign;
    long native;
    const char* sqlstate;
    // Looked for right after the driver's prefix, not compared whole, so it may stop short of the
    // server's full text, as the check case does. @DB@ marks where the name of the test database
    // goes.
    const char* message;
    bool terminated;  // followed by "The statement has been terminated."
};

TEST_F(MssqlStatements, refusedRecordsCarrySqlServersErrors) {
    // The single row of alvo is what the duplicate cases collide with. Columns other than id are
    // nullable or have a default, so a case can leave them out without causing a second error.
    exec(c_,
         "CREATE TABLE pai (id int NOT NULL PRIMARY KEY)\r\n"
         "INSERT INTO pai VALUES (1)\r\n"
         "CREATE TABLE alvo (id int NOT NULL CONSTRAINT PK_alvo PRIMARY KEY, codigo varchar(10) CONSTRAINT "
         "UQ_alvo_codigo UNIQUE, apelido varchar(10), obrig nvarchar(10) NOT NULL DEFAULT N'x', pai int "
         "CONSTRAINT FK_alvo_pai REFERENCES pai (id), valor decimal(5,2), pequeno tinyint, bin varbinary(4), "
         "qtd int CONSTRAINT CK_alvo_qtd CHECK (qtd >= 0))\r\n"
         "CREATE UNIQUE INDEX IX_alvo_apelido ON alvo (apelido)\r\n"
         "INSERT INTO alvo (id, codigo, apelido) VALUES (1, 'A1', 'um')");
    const Refusal cases[] = {
        {"primary key", "", [](Query& w) { w.FieldByName("id").SetAsString("1"); }, 2627, "23000",
         "Violation of PRIMARY KEY constraint 'PK_alvo'. Cannot insert duplicate key in object 'dbo.alvo'. The "
         "duplicate key value is (1).",
         true},
        {"unique constraint", "",
         [](Query& w) {
             w.FieldByName("id").SetAsString("2");
             w.FieldByName("codigo").SetAsString("A1");
         },
         2627, "23000",
         "Violation of UNIQUE KEY constraint 'UQ_alvo_codigo'. Cannot insert duplicate key in object 'dbo.alvo'. "
         "The duplicate key value is (A1).",
         true},
        {"unique index", "",
         [](Query& w) {
             w.FieldByName("id").SetAsString("2");
             w.FieldByName("apelido").SetAsString("um");
         },
         2601, "23000",
         "Cannot insert duplicate key row in object 'dbo.alvo' with unique index 'IX_alvo_apelido'. The duplicate "
         "key value is (um).",
         true},
        {"null into not null", "",
         [](Query& w) {
             w.FieldByName("id").SetAsString("2");
             // A default applies only to a column missing from the INSERT. An assigned null must
             // therefore be sent as NULL and refused, not dropped and replaced by 'x'.
             w.FieldByName("obrig").SetValue(Value{Null{}});
         },
         515, "23000",
         "Cannot insert the value NULL into column 'obrig', table '@DB@.dbo.alvo'; column does not "
         "allow nulls. INSERT fails.",
         true},
        {"foreign key", "",
         [](Query& w) {
             w.FieldByName("id").SetAsString("2");
             // pai holds only id 1, so 9 has no parent.
             w.FieldByName("pai").SetAsString("9");
         },
         547, "23000",
         "The INSERT statement conflicted with the FOREIGN KEY constraint \"FK_alvo_pai\". The conflict occurred "
         "in database \"@DB@\", table \"dbo.pai\", column 'id'.",
         true},
        {"check", "",
         [](Query& w) {
             w.FieldByName("id").SetAsString("2");
             // Foreign key and check conflicts share native code 547; only the message tells them
             // apart.
             w.FieldByName("qtd").SetAsString("-1");
         },
         547, "23000",
         "The INSERT statement conflicted with the CHECK constraint \"CK_alvo_qtd\". The conflict occurred in "
         "database \"@DB@\", table \"dbo.alvo\"",
         true},
        {"binary truncation", "",
         [](Query& w) {
             w.FieldByName("id").SetAsString("2");
             // Five bytes for a varbinary(4).
             w.FieldByName("bin").SetValue(Bytes{"12345"});
         },
         2628, "42000", "String or binary data would be truncated in table '@DB@.dbo.alvo', column 'bin'.", true},
        {"decimal overflow", "",
         [](Query& w) {
             w.FieldByName("id").SetAsString("2");
             // decimal(5,2) leaves three digits before the point, so 999.99 is the largest value
             // it takes.
             w.FieldByName("valor").SetAsString("1000");
         },
         8115, "HY019", "Arithmetic overflow error converting numeric to data type numeric.", true},
        {"tinyint overflow", "",
         [](Query& w) {
             w.FieldByName("id").SetAsString("2");
             // tinyint ends at 255, so this is the first value too large.
             w.FieldByName("pequeno").SetAsString("256");
         },
         8115, "HY019", "Arithmetic overflow error converting expression to data type tinyint.", true},
    };
    for (const Refusal& r : cases) {
        SCOPED_TRACE(r.name);
        Query w(c_, "QueryDestino");
        select(w, "SELECT * FROM alvo");
        w.Append();
        r.assign(w);
        const DatabaseError e = errorOf([&] { w.Post(); });
        std::string expected = r.message;
        // Searches again after each replacement, since a message may hold the mark more than once.
        for (auto at = expected.find("@DB@"); at != std::string::npos; at = expected.find("@DB@"))
            expected.replace(at, 4, db_.name());
        const std::string message = e.what();
        EXPECT_NE(message.find("[FreeTDS][SQL Server]" + expected), std::string::npos) << message;
        EXPECT_EQ(message.find("The statement has been terminated.") != std::string::npos, r.terminated) << message;
        EXPECT_EQ(e.nativeCode(), r.native) << message;
        EXPECT_EQ(e.sqlstate(), r.sqlstate) << message;
        // The refused record stays pending; dropped, the query takes the next one.
        w.Cancel();
        w.Append();
        w.FieldByName("id").SetAsString("100");
        w.Post();
        // The row must go before the next case: its codigo and apelido are NULL, and SQL Server
        // lets a unique constraint or index hold only one NULL. Left in place, it would make the
        // foreign key case, which also leaves codigo unset, fail with 2627 instead of 547.
        exec(c_, "DELETE FROM alvo WHERE id = 100");
    }
    // Only the row from the setup is left: no refused record got in, and every follow-up record
    // was deleted.
    EXPECT_EQ(scalar(c_, "SELECT COUNT(*) FROM alvo"), "1");
}

// Conversion failures abort the whole batch, as SQL Server does: the
// statements after the failing one do not run.
TEST_F(MssqlStatements, conversionFailuresAbortTheBatch) {
    exec(c_, "CREATE TABLE conv (id int NOT NULL PRIMARY KEY, n int, d decimal(9,2), dt datetime)");
    // The second value fails because a varchar turned into a decimal needs a point, not a comma;
    // the third because there is no month 13.
    const struct {
        const char* value;
        const char* column;
        long native;
        const char* sqlstate;
        const char* message;
    } cases[] = {
        {"'abc'", "n", 245, "22018", "Conversion failed when converting the varchar value 'abc' to data type int."},
        {"'1,5'", "d", 8114, "42000", "Error converting data type varchar to numeric."},
        {"'2020-13-45'", "dt", 241, "22007",
         "Conversion failed when converting date and/or time from character string."},
    };
    // Each case uses two ids, its own and the next one: 1 and 2, then 3 and 4, then 5 and 6. No
    // case can fail on a key that an earlier one left behind.
    int id = 1;
    for (const auto& t : cases) {
        SCOPED_TRACE(t.value);
        const std::string next = std::to_string(id + 1);
        const DatabaseError e = errorOf([&] {
            exec(c_, "INSERT INTO conv (id, " + std::string(t.column) + ") VALUES (" + std::to_string(id) + ", " +
                         t.value + ")\r\nINSERT INTO conv (id) VALUES (" + next + ")");
        });
        const std::string message = e.what();
        EXPECT_NE(message.find(t.message), std::string::npos) << message;
        // That notice goes with errors that end a single statement, as in the refused records
        // above; here the whole batch ends.
        EXPECT_EQ(message.find("The statement has been terminated."), std::string::npos) << message;
        EXPECT_EQ(e.nativeCode(), t.native) << message;
        EXPECT_EQ(e.sqlstate(), t.sqlstate) << message;
        id += 2;
    }
    EXPECT_EQ(scalar(c_, "SELECT COUNT(*) FROM conv"), "0");
    // A statement-level error lets the batch go on.
    const DatabaseError e = errorOf([&] {
        // The first insert goes in, the second repeats its key and is refused, and the third still
        // runs, which makes two rows. The error must reach the caller although the last statement
        // succeeded.
        exec(c_,
             "INSERT INTO conv (id) VALUES (1)\r\nINSERT INTO conv (id) VALUES (1)\r\nINSERT INTO conv (id) "
             "VALUES (2)");
    });
    EXPECT_EQ(e.nativeCode(), 2627) << e.what();
    EXPECT_EQ(scalar(c_, "SELECT COUNT(*) FROM conv"), "2");
}

TEST_F(MssqlStatements, unknownTableIsError208) {
    Query q(c_, "QueryOrigem");
    q.SQL().Add("SELECT * FROM nao_existe");
    // Only Open is expected to fail: adding the text checks nothing, as the server is the one to
    // look the name up.
    const DatabaseError e = errorOf([&] { q.Open(); });
    EXPECT_EQ(e.nativeCode(), 208) << e.what();
    EXPECT_EQ(e.sqlstate(), "42S02") << e.what();
    EXPECT_NE(std::string(e.what()).find("Invalid object name 'nao_existe'."), std::string::npos) << e.what();
}

}  // namespace
}  // namespace tabrino::da::mssqltest
