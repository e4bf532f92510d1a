#pragma once
// Records appended to a query and sent to the database together.
//
// Post takes the query's pending record, as Query::Post would (the query is
// in browse state again), under a tag of the caller's (the record number).
// The records go out `size` at a time, in post order; each one's outcome
// comes back through the accepted or refused callback with its tag, in post
// order, and the rows written are those that posting each record at once
// would have written. Where the backend writes a whole queue all or nothing
// (MariaDB InnoDB), a full queue is sent on a thread of the batch's own
// while the caller goes on posting; the outcome of those records is reported
// at the next Post that fills the queue, or at Flush.
//
// A callback that throws stops the batch: the records after that one are
// not sent, and the exception leaves Post or Flush unchanged. When a sending
// fails as a whole without naming a record, its records go again one by
// one, so that each gets its own outcome; a lost connection, or a failure
// of the one-by-one sending itself, leaves Post or Flush as SendError, and
// the records not reported by then are dropped.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dataaccess/backend.h"
#include "dataaccess/errors.h"

namespace tabrino::da {

class Query;
class BackgroundTask;

// The sending of records failed, not by one record's refusal: the driver's
// error, and the tag of the first record whose outcome was not reported.
// Not a DatabaseError, so that no guard around a single record takes it for
// that record's.
class SendError : public std::runtime_error {
public:
    SendError(const DatabaseError& cause, std::int64_t tag)
        : std::runtime_error(cause.what()), cause_(cause), tag_(tag) {}
    const DatabaseError& cause() const noexcept { return cause_; }
    std::int64_t tag() const noexcept { return tag_; }

private:
    DatabaseError cause_;
    std::int64_t tag_;
};

class Batch {
public:
    using Accepted = std::function<void(std::int64_t tag)>;
    using Refused = std::function<void(std::int64_t tag, const DatabaseError& error)>;

    // `target` must be open on "SELECT * FROM <table>"; one batch at a time
    // per query. A size below 2 sends each record as it is posted. Wide
    // records go fewer at a time: a queue is also sent when its records
    // take about kMaxBatchBytes (each column as wide as its widest value,
    // as in a parameter array).
    static constexpr std::size_t kMaxBatchBytes = std::size_t{2} << 20;
    Batch(Query& target, int size, Accepted accepted, Refused refused);
    // Waits for records in flight; records still queued are dropped unsent.
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    int Size() const { return size_; }

    // Takes the target's pending record (DatabaseError "<query>: Dataset not
    // in edit or insert mode" when there is none) and queues it; a full
    // queue is sent. With size 1 the record is sent at once and its outcome
    // reported before Post returns.
    void Post(std::int64_t tag);
    // Sends every queued record and waits for those in flight; every
    // outcome is reported before it returns.
    void Flush();
    // Records posted whose outcome has not been reported yet.
    std::size_t Unreported() const { return queue_.count + flight_.count; }
    // Of those, the records being sent in the background.
    std::size_t InFlight() const { return flight_.count; }

private:
    friend class Query;
    // The target is closing: records in flight are waited for, the rest
    // dropped, prepared statements released. Never throws.
    void abandon() noexcept;

    // Records in post order; slots are reused, and so is their storage.
    struct Records {
        std::vector<std::vector<Value>> values;  // every field's value
        std::vector<std::vector<bool>> assigned;
        std::vector<std::size_t> insert;  // index in inserts_ of the INSERT for the assigned fields
        std::vector<std::int64_t> tags;
        std::size_t count = 0;
        void swap(Records& other) noexcept;
    };
    struct PreparedInsert {
        std::vector<int> columns;
        std::unique_ptr<Inserter> inserter;
    };

    Session& session();
    std::size_t inserterFor(const std::vector<bool>& assigned);
    Inserter* allFieldsInserter();
    bool measure(const std::vector<Value>& values, std::size_t n);
    void sendQueue();
    void prepareQueued();
    bool startSending();
    void finishFlight();
    void flushQueued();
    // Sends the records one INSERT each (grouped by assigned fields),
    // reporting each outcome in order.
    void sendEach(Records& records);
    void reportAccepted(const Records& records, std::size_t& reported, std::size_t upTo);
    void waitForSender() noexcept;
    void dropQueued() noexcept;

    Query* target_;
    int size_;
    Accepted accepted_;
    Refused refused_;

    std::vector<PreparedInsert> inserts_;   // kept until the batch ends: drivers point at their buffers
    std::vector<int> columns_;              // scratch of inserterFor
    std::vector<bool> omittedIsNull_;       // of each field, read once
    std::vector<std::size_t> widest_;       // the queue's widest value of each column
    std::size_t rowBytes_ = 0;              // a queued record's bytes, as wide as the widest
    std::vector<std::vector<Value>> rows_;  // scratch of sendEach
    // One INSERT over every field, for backends that take a whole queue at
    // once with unassigned fields left to their defaults; tried once.
    std::unique_ptr<Inserter> allFields_;
    bool allFieldsTried_ = false;

    Records queue_;
    Records flight_;
    bool flightWritten_ = false;            // set by the sending thread
    std::unique_ptr<RowBatch> flightRows_;  // what the sending thread sends
    std::unique_ptr<RowBatch> readyRows_;   // the queue, made ready while the records before are in flight
    std::size_t readyCount_ = 0;            // records in readyRows_; 0: none ready
    std::unique_ptr<RowBatch> spareRows_;   // storage for the next one
    std::unique_ptr<BackgroundTask> sender_;
};

}  // namespace tabrino::da
