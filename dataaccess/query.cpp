#include "query.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "connection.h"
#include "errors.h"

namespace tabrino::da {

namespace {

bool equalsAsciiNoCase(std::string_view a, std::string_view b) {
    auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) { return up(x) == up(y); });
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The table of "SELECT * FROM <name>", or empty for any other statement.
std::string tableOf(const std::string& sql) {
    std::vector<std::string_view> tokens;
    std::string_view s(sql);
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && isBlank(s[i])) ++i;
        const std::size_t start = i;
        while (i < s.size() && !isBlank(s[i])) ++i;
        if (i > start) tokens.push_back(s.substr(start, i - start));
    }
    if (tokens.size() != 4 || !equalsAsciiNoCase(tokens[0], "SELECT") || tokens[1] != "*" ||
        !equalsAsciiNoCase(tokens[2], "FROM"))
        return {};
    return std::string(tokens[3]);
}

const Value kNull{};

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
    // Until the task has run; returns what it threw, if anything.
    std::exception_ptr wait() noexcept {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !busy_; });
        return std::exchange(error_, nullptr);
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

void SqlLines::Clear() {
    owner_.sqlChanged();
    lines_.clear();
}

void SqlLines::Add(const std::string& line) {
    owner_.sqlChanged();
    lines_.push_back(line);
}

std::string SqlLines::Text() const {
    std::string text;
    for (const auto& line : lines_) {
        text += line;
        text += "\r\n";
    }
    return text;
}

Query::Query(Connection& connection, std::string name) : connection_(connection), name_(std::move(name)), sql_(*this) {
    connection_.attach(this);
}

Query::~Query() {
    Close();
    if (attached_) connection_.detach(this);
}

void Query::sqlChanged() noexcept { Close(); }

void Query::connectionClosing() noexcept { Close(); }

void Query::checkActive() const {
    if (state_ == DataSetState::dsInactive)
        throw DatabaseError(name_ + ": Cannot perform this operation on a closed dataset");
}

void Query::Open() {
    Close();
    const std::string text = sql_.Text();
    cursor_ = connection_.session().prepare(text);
    try {
        const auto& columns = cursor_->columns();
        for (std::size_t i = 0; i < columns.size(); ++i) fields_.emplace_back(*this, columns[i], static_cast<int>(i));
    } catch (...) {
        Close();
        throw;
    }
    table_ = tableOf(text);
    executed_ = false;
    eof_ = true;
    count_.reset();
    state_ = DataSetState::dsBrowse;
}

void Query::ExecSQL() {
    Close();
    connection_.session().execute(sql_.Text());
}

void Query::Close() noexcept {
    // A batch in flight is let finish: its thread uses the prepared inserts.
    waitForSender();
    inFlight_ = 0;
    flightBatch_.reset();
    readyBatch_.reset();
    readyCount_ = 0;
    spareBatch_.reset();
    flightValues_.clear();
    flightAssigned_.clear();
    flightInsert_.clear();
    // Prepared inserts before the cursor: both belong to the same session.
    // Queued records are dropped unsent.
    queued_ = 0;
    queueValues_.clear();
    queueAssigned_.clear();
    queueInsert_.clear();
    groupRows_.clear();
    allFields_.reset();
    allFieldsTried_ = false;
    inserts_.clear();
    cursor_.reset();
    fields_.clear();
    row_.clear();
    spare_.clear();
    pending_.clear();
    assigned_.clear();
    table_.clear();
    count_.reset();
    executed_ = false;
    eof_ = true;
    state_ = DataSetState::dsInactive;
}

void Query::ensureExecuted() {
    if (executed_ || !cursor_) return;
    cursor_->execute();
    executed_ = true;
    row_.clear();
    eof_ = !cursor_->fetch(row_);
    if (eof_) row_.clear();
}

std::int64_t Query::RecordCount() {
    checkActive();
    if (count_) return *count_;
    std::int64_t n = -1;
    if (!executed_ && cursor_ && connection_.session().countsBesideCursor()) ensureExecuted();
    if (executed_ && cursor_) n = cursor_->reportedCount();
    // Otherwise the count query runs before the walk, while no cursor is busy.
    if (n < 0) n = connection_.session().count(sql_.Text());
    count_ = n;
    return n;
}

bool Query::Eof() {
    if (state_ == DataSetState::dsInactive) return true;
    if (state_ == DataSetState::dsBrowse) ensureExecuted();
    return eof_;
}

void Query::Next() {
    checkActive();
    if (state_ == DataSetState::dsInsert) {
        if (std::find(assigned_.begin(), assigned_.end(), true) != assigned_.end())
            Post();
        else
            Cancel();
    }
    ensureExecuted();
    if (eof_) return;
    // The row before goes back to the cursor, which may reuse it.
    if (cursor_->fetch(spare_))
        row_.swap(spare_);
    else
        eof_ = true;  // stays on the last record
}

Field& Query::Fields(int i) {
    if (i < 0 || i >= FieldCount())
        throw std::out_of_range(name_ + ": field index " + std::to_string(i) + " out of range");
    return fields_[static_cast<std::size_t>(i)];
}

Field* Query::FindField(const std::string& name) {
    for (auto& f : fields_)
        if (equalsAsciiNoCase(f.FieldName(), name)) return &f;
    return nullptr;
}

Field& Query::FieldByName(const std::string& name) {
    if (Field* f = FindField(name)) return *f;
    throw DatabaseError(name_ + ": Field '" + name + "' not found");
}

void Query::Append() {
    checkActive();
    if (table_.empty()) throw DatabaseError(name_ + ": Cannot modify a read-only dataset");
    if (state_ == DataSetState::dsInsert) {
        // A record already being appended is sent if anything was written to it.
        if (std::find(assigned_.begin(), assigned_.end(), true) != assigned_.end())
            Post();
        else
            Cancel();
    }
    pending_.assign(fields_.size(), Value{});
    assigned_.assign(fields_.size(), false);
    state_ = DataSetState::dsInsert;
}

std::size_t Query::inserterFor(const std::vector<int>& columns) {
    for (std::size_t k = 0; k < inserts_.size(); ++k)
        if (inserts_[k].columns == columns) return k;
    std::vector<ColumnInfo> infos;
    infos.reserve(columns.size());
    for (int c : columns) infos.push_back(fields_[static_cast<std::size_t>(c)].Info());
    // The connection is the sending thread's until it is done.
    waitForSender();
    auto inserter = connection_.session().prepareInsert(table_, infos);
    // Kept until the query closes: drivers may still point at its bound buffers.
    inserts_.push_back(PreparedInsert{columns, std::move(inserter)});
    return inserts_.size() - 1;
}

void Query::Post() {
    if (state_ != DataSetState::dsInsert) throw DatabaseError(name_ + ": Dataset not in edit or insert mode");
    postColumns_.clear();
    for (std::size_t i = 0; i < fields_.size(); ++i)
        if (assigned_[i]) postColumns_.push_back(static_cast<int>(i));
    const std::size_t k = inserterFor(postColumns_);
    if (batchSize_ > 1) {
        if (queueValues_.size() <= queued_) {
            queueValues_.resize(queued_ + 1);
            queueAssigned_.resize(queued_ + 1);
        }
        queueInsert_.resize(queued_ + 1);
        queueValues_[queued_].swap(pending_);
        queueAssigned_[queued_].swap(assigned_);
        queueInsert_[queued_] = k;
        ++queued_;
        readyCount_ = 0;
    } else {
        std::vector<Value> values;
        values.reserve(postColumns_.size());
        for (int c : postColumns_) values.push_back(pending_[static_cast<std::size_t>(c)]);
        inserts_[k].inserter->insert(values);
    }
    pending_.clear();
    assigned_.clear();
    state_ = DataSetState::dsBrowse;
}

void Query::SetBatchSize(int n) {
    if (queued_ > 0 || inFlight_ > 0) throw std::logic_error(name_ + ": batch size changed with records queued");
    batchSize_ = n < 1 ? 1 : n;
}

Inserter* Query::allFieldsInserter() {
    if (!allFieldsTried_) {
        allFieldsTried_ = true;
        const bool writable = std::none_of(fields_.begin(), fields_.end(), [](const Field& f) { return f.ReadOnly(); });
        if (writable) {
            std::vector<ColumnInfo> infos;
            infos.reserve(fields_.size());
            for (const Field& f : fields_) infos.push_back(f.Info());
            try {
                allFields_ = connection_.session().prepareInsert(table_, infos);
            } catch (const DatabaseError&) {
                // Record by record then, as each record's own INSERT.
            }
        }
    }
    return allFields_.get();
}

void Query::FlushPosts(const RefusedRow& onRefused) {
    if (inFlight_ > 0) throw std::logic_error(name_ + ": records queued while others are in flight");
    if (queued_ == 0) return;
    const std::size_t n = queued_;
    queued_ = 0;  // empty afterwards, however the flush ends
    readyCount_ = 0;
    Session& session = connection_.session();
    if (n >= 2 && session.insertsAllOrNothing()) {
        Inserter* all = allFieldsInserter();
        if (all && all->insertAllOrNothing(std::span<const std::vector<Value>>(queueValues_.data(), n),
                                           std::span<const std::vector<bool>>(queueAssigned_.data(), n)))
            return;
    }
    sendByColumns(queueValues_, queueInsert_, n, onRefused);
}

void Query::PreparePosts() {
    readyCount_ = 0;
    // The all-fields insert is prepared by the first SendPosts, with the
    // connection free; until then nothing here may use it.
    if (queued_ < 2 || !allFields_) return;
    auto batch = allFields_->prepareAllOrNothing(std::span<const std::vector<Value>>(queueValues_.data(), queued_),
                                                 std::span<const std::vector<bool>>(queueAssigned_.data(), queued_),
                                                 std::move(spareBatch_), inFlight_ == 0);
    if (!batch) return;
    readyBatch_ = std::move(batch);
    readyCount_ = queued_;
}

bool Query::SendPosts() {
    if (inFlight_ > 0) throw std::logic_error(name_ + ": records already in flight");
    const std::size_t ready = std::exchange(readyCount_, 0);
    if (queued_ < 2 || !connection_.session().insertsAllOrNothing()) return false;
    Inserter* all = allFieldsInserter();
    if (!all) return false;
    if (!sender_) {
        try {
            sender_ = std::make_unique<BackgroundTask>();
        } catch (const std::system_error&) {
            return false;  // no thread: the caller flushes
        }
    }
    if (ready != queued_ || !readyBatch_) {
        if (readyBatch_) spareBatch_ = std::move(readyBatch_);
        readyBatch_ = all->prepareAllOrNothing(std::span<const std::vector<Value>>(queueValues_.data(), queued_),
                                               std::span<const std::vector<bool>>(queueAssigned_.data(), queued_),
                                               std::move(spareBatch_), true);
        if (!readyBatch_) return false;
    }
    flightBatch_ = std::move(readyBatch_);
    flightValues_.swap(queueValues_);
    flightAssigned_.swap(queueAssigned_);
    flightInsert_.swap(queueInsert_);
    inFlight_ = queued_;
    queued_ = 0;
    flightWritten_ = false;
    sender_->start([this, all] { flightWritten_ = all->sendAllOrNothing(*flightBatch_); });
    return true;
}

void Query::waitForSender() noexcept {
    if (sender_ && inFlight_ > 0) sender_->wait();
}

void Query::FinishPosts(const RefusedRow& onRefused) {
    if (inFlight_ == 0) return;
    const std::size_t n = inFlight_;
    const std::exception_ptr error = sender_->wait();
    inFlight_ = 0;
    spareBatch_ = std::move(flightBatch_);
    try {
        if (error) std::rethrow_exception(error);
        if (flightWritten_) return;
        // Refused as a whole: one by one, which places each refusal.
        sendByColumns(flightValues_, flightInsert_, n, onRefused);
    } catch (...) {
        queued_ = 0;  // those came after the failure
        readyCount_ = 0;
        throw;
    }
}

void Query::sendByColumns(std::vector<std::vector<Value>>& values, const std::vector<std::size_t>& insert,
                          std::size_t n, const RefusedRow& onRefused) {
    Session& session = connection_.session();
    session.beginInserts();
    try {
        // Consecutive records with the same assigned fields go together,
        // each with the values of its INSERT's columns only.
        for (std::size_t first = 0; first < n;) {
            const std::size_t k = insert[first];
            std::size_t end = first + 1;
            while (end < n && insert[end] == k) ++end;
            const std::vector<int>& columns = inserts_[k].columns;
            if (groupRows_.size() < end - first) groupRows_.resize(end - first);
            for (std::size_t r = first; r < end; ++r) {
                std::vector<Value>& row = groupRows_[r - first];
                row.clear();
                for (int c : columns) row.push_back(std::move(values[r][static_cast<std::size_t>(c)]));
            }
            inserts_[k].inserter->insertMany(std::span<const std::vector<Value>>(groupRows_.data(), end - first),
                                             [&](std::size_t i, const DatabaseError& e) { onRefused(first + i, e); });
            first = end;
        }
    } catch (...) {
        // What was written before the failure stays written.
        try {
            session.endInserts();
        } catch (...) {
        }
        throw;
    }
    session.endInserts();
}

void Query::Cancel() noexcept {
    if (state_ != DataSetState::dsInsert) return;
    pending_.clear();
    assigned_.clear();
    state_ = DataSetState::dsBrowse;
}

const Value& Query::currentValue(int index) {
    const auto i = static_cast<std::size_t>(index);
    if (state_ == DataSetState::dsInsert) return pending_.at(i);
    ensureExecuted();
    return i < row_.size() ? row_[i] : kNull;
}

void Query::assign(int index, Value v) {
    if (state_ != DataSetState::dsInsert) throw DatabaseError(name_ + ": Dataset not in edit or insert mode");
    const auto i = static_cast<std::size_t>(index);
    pending_.at(i) = std::move(v);
    assigned_.at(i) = true;
}

}  // namespace tabrino::da
