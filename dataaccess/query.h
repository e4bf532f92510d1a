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
class BackgroundTask;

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

    // Deferred posting. With a batch size above 1, Post takes the pending
    // record into a queue (the query is in browse state again, as after a
    // post) and FlushPosts sends the queue in order: the same rows are
    // written as by posting each record at once, and each refused one is
    // reported through onRefused with its index in the queue, in order. If
    // onRefused throws, the records after that one are not written and the
    // exception propagates; the queue is empty afterwards in every case.
    // Nothing is flushed by itself: Close (and so Open, ExecSQL and SQL text
    // changes) drops queued records unsent. The size may change only while
    // nothing is queued.
    void SetBatchSize(int n);
    int BatchSize() const { return batchSize_; }
    std::size_t PendingPosts() const { return queued_; }
    void FlushPosts(const RefusedRow& onRefused);

    // Sending in the background, for backends that write a whole queue all
    // or nothing (MariaDB InnoDB): SendPosts hands the queue to a thread of
    // the query's own and returns at once, so that the next records can be
    // read and queued while the database writes these. False when nothing
    // was started (other backends, fewer than two records): the caller
    // flushes instead. FinishPosts waits for the records in flight; if the
    // database refused them as a whole, they go again in smaller parts, each
    // refusal reported through onRefused as FlushPosts does. If FinishPosts
    // throws, the records queued after those in flight are dropped unsent,
    // as they come after the failure.
    // While records are in flight nothing else may use the connection
    // (the query itself waits for them before it needs it); FlushPosts and
    // SetBatchSize may not be called then; Close waits for them and drops
    // their outcome.
    bool SendPosts();
    // Readies the queued records for SendPosts without using the
    // connection, so that this work overlaps the sending of those in
    // flight. Optional: SendPosts does it itself otherwise.
    void PreparePosts();
    bool PostsInFlight() const { return inFlight_ > 0; }
    void FinishPosts(const RefusedRow& onRefused);

    // The table the SQL text reads ("SELECT * FROM X"), empty otherwise.
    const std::string& TableName() const { return table_; }

private:
    friend class Field;
    friend class SqlLines;
    friend class Connection;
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

    int batchSize_ = 1;
    // Queued records: every field's value, which fields were assigned, and
    // the index of the prepared insert for those. Slots are reused, so
    // their storage is too.
    std::vector<std::vector<Value>> queueValues_;
    std::vector<std::vector<bool>> queueAssigned_;
    std::vector<std::size_t> queueInsert_;
    std::size_t queued_ = 0;
    std::vector<std::vector<Value>> groupRows_;  // scratch of FlushPosts
    // One INSERT over every field, for backends that take a whole queue at
    // once with unassigned fields left to their defaults; tried once.
    std::unique_ptr<Inserter> allFields_;
    bool allFieldsTried_ = false;
    Inserter* allFieldsInserter();
    // The batch in flight: the queue's slots trade places with these.
    std::vector<std::vector<Value>> flightValues_;
    std::vector<std::vector<bool>> flightAssigned_;
    std::vector<std::size_t> flightInsert_;
    std::size_t inFlight_ = 0;
    bool flightWritten_ = false;             // set by the sending thread
    std::unique_ptr<RowBatch> flightBatch_;  // what the sending thread sends
    std::unique_ptr<RowBatch> readyBatch_;   // the queue, made ready by PreparePosts
    std::size_t readyCount_ = 0;             // records in readyBatch_; 0: none ready
    std::unique_ptr<RowBatch> spareBatch_;   // storage for the next one
    std::unique_ptr<BackgroundTask> sender_;
    void waitForSender() noexcept;
    void sendByColumns(std::vector<std::vector<Value>>& values, const std::vector<std::size_t>& insert, std::size_t n,
                       const RefusedRow& onRefused);
};

}  // namespace tabrino::da
