#include "dataaccess/batch.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#include "dataaccess/connection.h"
#include "dataaccess/query.h"

namespace tabrino::da {

namespace {

// Inside a catch handler: the driver's failure of a sending becomes
// SendError; anything else goes on unchanged.
[[noreturn]] void rethrowAsSendError(std::int64_t tag) {
    try {
        throw;
    } catch (const DatabaseError& e) {
        throw SendError(e, tag);
    }
}

// Inside a catch handler: whether the failure is the driver's, for records
// that may go again one by one (the connection still stands).
bool retryable() {
    try {
        throw;
    } catch (const DatabaseError& e) {
        return !e.connectionLost();
    } catch (...) {
        return false;
    }
}

// A record's values as the parameter arrays would hold them: texts and
// bytes by their length, the rest in a fixed slot.
std::size_t widthOf(const Value& v) {
    if (const auto* text = std::get_if<std::string>(&v)) return text->size();
    if (const auto* raw = std::get_if<Bytes>(&v)) return raw->data.size();
    if (const auto* decimal = std::get_if<Decimal>(&v)) return decimal->digits.size();
    return sizeof(std::int64_t);
}

}  // namespace

// One task at a time on a thread of its own; an exception the task throws
// is kept for whoever waits.
class BackgroundTask {
public:
    BackgroundTask() : thread_([this] { run(); }) {}
    ~BackgroundTask() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;

    void start(std::function<void()> task) {
        std::lock_guard lock(mutex_);
        task_ = std::move(task);
        error_ = nullptr;
        busy_ = true;
        changed_.notify_all();
    }
    // Until the task has run; returns what it threw, if anything, as
    // often as asked until the next task starts (a wait for the connection
    // to be free must not take the error from the one that reports it).
    std::exception_ptr wait() noexcept {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !busy_; });
        return error_;
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return busy_ || stop_; });
            if (busy_) {
                auto task = std::move(task_);
                lock.unlock();
                std::exception_ptr error;
                try {
                    task();
                } catch (...) {
                    error = std::current_exception();
                }
                lock.lock();
                error_ = error;
                busy_ = false;
                changed_.notify_all();
            } else if (stop_) {
                return;
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> task_;
    bool busy_ = false;
    bool stop_ = false;
    std::exception_ptr error_;
    std::thread thread_;  // last: started after everything it uses
};

void Batch::Records::swap(Records& other) noexcept {
    values.swap(other.values);
    assigned.swap(other.assigned);
    insert.swap(other.insert);
    tags.swap(other.tags);
    std::swap(count, other.count);
}

Batch::Batch(Query& target, int size, Accepted accepted, Refused refused)
    : target_(&target), size_(size < 1 ? 1 : size), accepted_(std::move(accepted)), refused_(std::move(refused)) {
    if (target.batch_) throw std::logic_error(target.Name() + ": another batch posts to this query");
    target.batch_ = this;
}

Batch::~Batch() {
    abandon();
    if (target_) target_->batch_ = nullptr;
}

Session& Batch::session() {
    if (!target_) throw std::logic_error("the batch's query is gone");
    return target_->GetConnection().session();
}

void Batch::Post(std::int64_t tag) {
    if (!target_) throw std::logic_error("the batch's query is gone");
    // The INSERT first: a record it cannot be prepared for stays pending, as
    // after a refused Query::Post.
    const std::size_t k = inserterFor(target_->pendingAssigned());
    Records& q = queue_;
    const std::size_t n = q.count;
    if (q.values.size() <= n) {
        q.values.resize(n + 1);
        q.assigned.resize(n + 1);
    }
    q.insert.resize(n + 1);
    q.tags.resize(n + 1);
    target_->takePending(q.values[n], q.assigned[n]);
    q.insert[n] = k;
    q.tags[n] = tag;
    readyCount_ = 0;  // what was made ready no longer holds the whole queue

    if (size_ <= 1) {
        // Sent at once, as Query::Post sends it.
        q.count = 0;
        std::vector<Value> row;
        row.reserve(inserts_[k].columns.size());
        for (int c : inserts_[k].columns) row.push_back(std::move(q.values[n][static_cast<std::size_t>(c)]));
        try {
            inserts_[k].inserter->insert(row);
        } catch (const DatabaseError& e) {
            refused_(tag, e);
            return;
        }
        accepted_(tag);
        return;
    }
    const bool full = measure(q.values[n], n);
    ++q.count;
    if (full || q.count >= static_cast<std::size_t>(size_)) sendQueue();
}

// Whether the queue, with the record just taken as its n-th, holds the
// bytes of a batch: every record is as wide as the widest value of each
// column so far, as in the arrays, plus its slots.
bool Batch::measure(const std::vector<Value>& values, std::size_t n) {
    if (n == 0) {
        widest_.assign(values.size(), 0);
        rowBytes_ = values.size() * sizeof(Value);
    }
    for (std::size_t c = 0; c < values.size(); ++c) {
        const std::size_t w = widthOf(values[c]);
        if (w > widest_[c]) {
            rowBytes_ += w - widest_[c];
            widest_[c] = w;
        }
    }
    return rowBytes_ * (n + 1) >= kMaxBatchBytes;
}

void Batch::Flush() {
    finishFlight();
    flushQueued();
}

std::size_t Batch::inserterFor(const std::vector<bool>& assigned) {
    // A column that stores NULL when left out is sent NULL instead, so that
    // records leaving out different ones of those share one INSERT and go
    // in the same runs.
    if (omittedIsNull_.size() != assigned.size()) {
        omittedIsNull_.assign(assigned.size(), false);
        for (std::size_t i = 0; i < assigned.size(); ++i)
            omittedIsNull_[i] = target_->Fields(static_cast<int>(i)).Info().omittedIsNull;
    }
    columns_.clear();
    for (std::size_t i = 0; i < assigned.size(); ++i)
        if (assigned[i] || omittedIsNull_[i]) columns_.push_back(static_cast<int>(i));
    for (std::size_t k = 0; k < inserts_.size(); ++k)
        if (inserts_[k].columns == columns_) return k;
    std::vector<ColumnInfo> infos;
    infos.reserve(columns_.size());
    for (int c : columns_) infos.push_back(target_->Fields(c).Info());
    // The connection is the sending thread's until it is done.
    waitForSender();
    auto inserter = session().prepareInsert(target_->TableName(), infos);
    inserts_.push_back(PreparedInsert{columns_, std::move(inserter)});
    return inserts_.size() - 1;
}

Inserter* Batch::allFieldsInserter() {
    if (!allFieldsTried_) {
        allFieldsTried_ = true;
        bool writable = true;
        std::vector<ColumnInfo> infos;
        for (int i = 0; i < target_->FieldCount(); ++i) {
            const ColumnInfo& info = target_->Fields(i).Info();
            writable = writable && !info.readOnly;
            infos.push_back(info);
        }
        if (writable) {
            try {
                allFields_ = session().prepareInsert(target_->TableName(), infos);
            } catch (const DatabaseError&) {
                // Record by record then, each with its own INSERT.
            }
        }
    }
    return allFields_.get();
}

// A full queue: in the background where the backend allows, while the
// caller goes on posting; otherwise at once.
void Batch::sendQueue() {
    prepareQueued();  // while the records before are still being written
    finishFlight();
    if (!startSending()) flushQueued();
}

// Readies the queue for the sending thread without using the connection.
void Batch::prepareQueued() {
    readyCount_ = 0;
    // The all-fields INSERT is prepared by the first sending, with the
    // connection free; until then nothing here may use it.
    if (queue_.count < 2 || !allFields_) return;
    auto rows =
        allFields_->prepareAllOrNothing(std::span<const std::vector<Value>>(queue_.values.data(), queue_.count),
                                        std::span<const std::vector<bool>>(queue_.assigned.data(), queue_.count),
                                        std::move(spareRows_), flight_.count == 0);
    if (!rows) return;
    readyRows_ = std::move(rows);
    readyCount_ = queue_.count;
}

bool Batch::startSending() {
    const std::size_t ready = std::exchange(readyCount_, 0);
    if (queue_.count < 2 || !session().insertsAllOrNothing()) return false;
    Inserter* all = allFieldsInserter();
    if (!all) return false;
    if (!sender_) {
        try {
            sender_ = std::make_unique<BackgroundTask>();
        } catch (const std::system_error&) {
            return false;  // no thread: sent at once instead
        }
    }
    if (ready != queue_.count || !readyRows_) {
        if (readyRows_) spareRows_ = std::move(readyRows_);
        readyRows_ = all->prepareAllOrNothing(std::span<const std::vector<Value>>(queue_.values.data(), queue_.count),
                                              std::span<const std::vector<bool>>(queue_.assigned.data(), queue_.count),
                                              std::move(spareRows_), true);
        if (!readyRows_) return false;
    }
    flightRows_ = std::move(readyRows_);
    flight_.swap(queue_);  // the queue takes the flight's emptied slots
    flightWritten_ = false;
    sender_->start([this, all] { flightWritten_ = all->sendAllOrNothing(*flightRows_); });
    return true;
}

void Batch::finishFlight() {
    if (flight_.count == 0) return;
    const std::exception_ptr error = sender_->wait();
    spareRows_ = std::move(flightRows_);
    try {
        if (error) {
            try {
                std::rethrow_exception(error);
            } catch (...) {
                if (!retryable()) rethrowAsSendError(flight_.tags[0]);
            }
            // Failed as a whole without naming a record: one by one, as the
            // walk would have sent them.
            sendEach(flight_);
            return;
        }
        if (flightWritten_) {
            std::size_t reported = 0;
            reportAccepted(flight_, reported, flight_.count);
            flight_.count = 0;
            return;
        }
        // Refused as a whole: one INSERT each, which places every refusal.
        sendEach(flight_);
    } catch (...) {
        flight_.count = 0;
        dropQueued();  // those come after the failure
        throw;
    }
}

void Batch::flushQueued() {
    if (queue_.count == 0) return;
    readyCount_ = 0;
    const std::size_t n = queue_.count;
    if (n >= 2 && session().insertsAllOrNothing()) {
        Inserter* all = allFieldsInserter();
        bool written = false;
        try {
            written = all && all->insertAllOrNothing(std::span<const std::vector<Value>>(queue_.values.data(), n),
                                                     std::span<const std::vector<bool>>(queue_.assigned.data(), n));
        } catch (...) {
            if (!retryable()) {
                queue_.count = 0;
                rethrowAsSendError(queue_.tags[0]);
            }
            // Failed as a whole without naming a record: one by one below.
        }
        if (written) {
            std::size_t reported = 0;
            reportAccepted(queue_, reported, n);
            queue_.count = 0;
            return;
        }
    }
    sendEach(queue_);
}

void Batch::sendEach(Records& records) {
    const std::size_t n = records.count;
    if (n == 0) return;
    Session& s = session();
    std::size_t reported = 0;
    std::exception_ptr callbackError;
    try {
        s.beginInserts();
        // Consecutive records with the same assigned fields go together,
        // each with the values of its INSERT's columns only.
        for (std::size_t first = 0; first < n;) {
            const std::size_t k = records.insert[first];
            std::size_t end = first + 1;
            while (end < n && records.insert[end] == k) ++end;
            const std::vector<int>& columns = inserts_[k].columns;
            if (rows_.size() < end - first) rows_.resize(end - first);
            for (std::size_t r = first; r < end; ++r) {
                std::vector<Value>& row = rows_[r - first];
                row.clear();
                for (int c : columns) row.push_back(std::move(records.values[r][static_cast<std::size_t>(c)]));
            }
            inserts_[k].inserter->insertMany(std::span<const std::vector<Value>>(rows_.data(), end - first),
                                             [&](std::size_t i, const DatabaseError& e) {
                                                 try {
                                                     reportAccepted(records, reported, first + i);
                                                     refused_(records.tags[first + i], e);
                                                     reported = first + i + 1;
                                                 } catch (...) {
                                                     callbackError = std::current_exception();
                                                     throw;
                                                 }
                                             });
            first = end;
        }
    } catch (...) {
        // What was written before the failure stays written.
        try {
            s.endInserts();
        } catch (...) {
        }
        records.count = 0;
        if (callbackError) std::rethrow_exception(callbackError);
        rethrowAsSendError(records.tags[std::min(reported, n - 1)]);
    }
    try {
        s.endInserts();
    } catch (...) {
        records.count = 0;
        rethrowAsSendError(records.tags[std::min(reported, n - 1)]);
    }
    records.count = 0;
    reportAccepted(records, reported, n);
}

void Batch::reportAccepted(const Records& records, std::size_t& reported, std::size_t upTo) {
    for (; reported < upTo; ++reported) accepted_(records.tags[reported]);
}

void Batch::waitForSender() noexcept {
    if (sender_ && flight_.count > 0) sender_->wait();
}

void Batch::dropQueued() noexcept {
    queue_.count = 0;
    readyCount_ = 0;
}

void Batch::abandon() noexcept {
    // The sending thread uses the prepared inserts: it finishes first.
    waitForSender();
    flight_.count = 0;
    dropQueued();
    flightRows_.reset();
    readyRows_.reset();
    spareRows_.reset();
    allFields_.reset();
    allFieldsTried_ = false;
    inserts_.clear();
}

}  // namespace tabrino::da
