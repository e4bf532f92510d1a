#pragma once
// A query on a connection: SQL text as lines, a forward walk over its result,
// and appending new records to the table that "SELECT * FROM X" reads.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend.h"
#include "field.h"

namespace tabrino::da {

class Connection;
class Batch;

// The SQL text: lines; the statement sent is each line followed by CR LF.
// Changing it closes the query.
class SqlLines {
public:
    explicit SqlLines(Query& owner) : owner_(owner) {}
    void Clear();
    void Add(const std::string& line);
    int Count() const { return static_cast<int>(lines_.size()); }
    const std::string& operator[](int i) const { return lines_.at(static_cast<std::size_t>(i)); }
    std::string Text() const;

private:
    Query& owner_;
    std::vector<std::string> lines_;
};

enum class DataSetState { dsInactive, dsBrowse, dsInsert };

class Query {
public:
    Query(Connection& connection, std::string name);
    ~Query();
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    const std::string& Name() const { return name_; }
    Connection& GetConnection() const { return connection_; }
    SqlLines& SQL() { return sql_; }
    const SqlLines& SQL() const { return sql_; }

    // Runs the SQL text as a query and positions on its first record.
    void Open();
    // Runs the SQL text as a statement that returns no rows.
    void ExecSQL();
    // Drops the result and any pending record; does nothing when closed.
    void Close() noexcept;
    bool Active() const { return state_ != DataSetState::dsInactive; }
    DataSetState State() const { return state_; }

    // Records the result holds; known before the walk.
    std::int64_t RecordCount();
    bool Eof();
    void Next();

    int FieldCount() const { return static_cast<int>(fields_.size()); }
    Field& Fields(int i);
    // First field whose name matches ignoring ASCII letter case; DatabaseError
    // "Field '<name>' not found" otherwise.
    Field& FieldByName(const std::string& name);
    Field* FindField(const std::string& name);

    // Starts a new record at the end, every field null.
    void Append();
    // Sends the pending record: one INSERT with exactly the assigned fields.
    // A refused row stays pending (Cancel drops it) and raises DatabaseError.
    void Post();
    // Drops the pending record; does nothing when none is pending.
    void Cancel() noexcept;

    // Values its fields stored cut to their size, over the query's life:
    // one comparison per record tells whether any field has to be looked at
    // (Field::CutValues says which).
    std::int64_t CutValues() const { return cutValues_; }

    // The table the SQL text reads ("SELECT * FROM X"), empty otherwise.
    const std::string& TableName() const { return table_; }

    // While on, the appended records carry the values of the table's
    // identity columns: the database is told so where it needs to be
    // (SQL Server's IDENTITY_INSERT, which holds for one table of a session
    // at a time) and those fields become writable. Returns whether the
    // database needed it; off puts both back.
    bool SetIdentityInsert(bool on);

private:
    friend class Field;
    friend class SqlLines;
    friend class Connection;
    friend class Batch;
    void sqlChanged() noexcept;
    void connectionClosing() noexcept;
    void ensureExecuted();
    // The value a field shows: the pending record's while appending, else
    // the current row's (running the query first if it has not run yet).
    const Value& currentValue(int index);
    void assign(int index, Value v);
    void checkActive() const;
    // Index in inserts_ of the prepared INSERT for these columns.
    std::size_t inserterFor(const std::vector<int>& columns);
    bool hasPendingRecord() const { return state_ == DataSetState::dsInsert; }
    // For a batch: the pending record's assigned flags, and the record
    // itself, handed over instead of sent (the query is in browse state
    // again, as after Post). DatabaseError when no record is pending.
    const std::vector<bool>& pendingAssigned() const;
    void takePending(std::vector<Value>& values, std::vector<bool>& assigned);

    Connection& connection_;
    bool attached_ = true;  // false once the connection is destroyed first
    std::string name_;
    SqlLines sql_;
    DataSetState state_ = DataSetState::dsInactive;
    std::unique_ptr<Cursor> cursor_;
    bool executed_ = false;
    bool eof_ = true;
    std::optional<std::int64_t> count_;
    std::deque<Field> fields_;
    std::vector<Value> row_;      // current record
    std::vector<Value> spare_;    // the record before, handed back to the cursor by Next
    std::vector<Value> pending_;  // record being appended
    std::vector<bool> assigned_;
    std::string table_;
    // Prepared INSERTs by the set of assigned columns.
    struct PreparedInsert {
        std::vector<int> columns;
        std::unique_ptr<Inserter> inserter;
    };
    std::vector<PreparedInsert> inserts_;
    std::vector<int> postColumns_;  // scratch of Post, kept to spare allocations

    std::int64_t cutValues_ = 0;
    Batch* batch_ = nullptr;  // posting this query's records, if any
    bool identityInsert_ = false;
};

}  // namespace tabrino::da
