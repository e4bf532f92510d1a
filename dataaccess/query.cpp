/*
 * Runs a statement as a forward-only dataset and appends records to the table it reads. Open only
 * prepares the cursor and builds the fields; the statement is executed when a row, the end flag
 * or, on some sessions, the record count is first asked for. Append switches to insert state,
 * assign collects values in a pending record, and Post sends them through an insert prepared for
 * that set of columns, while takePending hands them to the caller instead. Changing the SQL text
 * or closing the connection ends in Close, which drops all of this state.
 */
#include "query.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "batch.h"
#include "connection.h"
#include "dataaccess/common/ascii.h"
#include "errors.h"

namespace tabrino::da {

namespace {

// What separates the words of a statement (not ascii::isBlank: other control characters are part of a word).
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The table of "SELECT * FROM <name>", or empty for any other statement.
std::string tableOf(const std::string& sql) {
    // The views point into `sql`, so the name is copied into a string of its own on return.
    std::vector<std::string_view> tokens;
    std::string_view s(sql);
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && isSpace(s[i])) ++i;
        const std::size_t start = i;
        while (i < s.size() && !isSpace(s[i])) ++i;
        // SqlLines::Text ends every statement with a line break, so the last pass finds no word
        // and must not add an empty one.
        if (i > start) tokens.push_back(s.substr(start, i - start));
    }
    // Exactly four words are required: a WHERE clause, a column list or a table name with a space
    // in it gives an empty result, and Append then treats the dataset as read-only.
    if (tokens.size() != 4 || !ascii::equalsNoCase(tokens[0], "SELECT") || tokens[1] != "*" ||
        !ascii::equalsNoCase(tokens[2], "FROM"))
        return {};
    return std::string(tokens[3]);
}

// Outlives every call, so currentValue can return a reference even when there is no row.
const Value kNull{};

}  // namespace

void SqlLines::Clear() {
    // The query is closed before the text changes, so an open dataset never stands beside lines it
    // was not opened with.
    owner_.sqlChanged();
    lines_.clear();
}

void SqlLines::Add(const std::string& line) {
    owner_.sqlChanged();
    lines_.push_back(line);
}

// Each line gets a line break, the last one too, so words on neighbouring lines never run
// together.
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
    // The batch may outlive the query, so its pointer back is cleared.
    if (batch_) batch_->target_ = nullptr;
    if (attached_) connection_.detach(this);
}

void Query::sqlChanged() noexcept { Close(); }

void Query::connectionClosing() noexcept { Close(); }

void Query::checkActive() const {
    if (state_ == DataSetState::dsInactive)
        throw DatabaseError(name_ + ": Cannot perform this operation on a closed dataset");
}

// Reopening starts from nothing, as Close comes first. The state turns to dsBrowse last, so a
// failure on the way leaves the dataset closed.
void Query::Open() {
    Close();
    const std::string text = sql_.Text();
    cursor_ = connection_.session().prepare(text);
    try {
        const auto& columns = cursor_->columns();
        for (std::size_t i = 0; i < columns.size(); ++i) fields_.emplace_back(*this, columns[i], static_cast<int>(i));
    } catch (...) {
        // The cursor is already held here; without this the query would stay inactive with a live
        // cursor and half its fields.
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

// Can be called in any state and more than once; Open, ExecSQL, the destructor and the change
// notices all rely on that.
void Query::Close() noexcept {
    // A batch's prepared inserts go before the cursor: both belong to the
    // same session, and a batch in flight is let finish first.
    if (batch_) batch_->abandon();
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
    identityInsert_ = false;
    state_ = DataSetState::dsInactive;
}

// Runs the statement once per Open and fetches the first row. The flag is set only after execute
// succeeds, so a failed execution is tried again at the next call.
void Query::ensureExecuted() {
    if (executed_ || !cursor_) return;
    cursor_->execute();
    executed_ = true;
    row_.clear();
    eof_ = !cursor_->fetch(row_);
    if (eof_) row_.clear();
}

// Takes the cheapest source first: the count kept from an earlier call, then the cursor's own
// report, then a separate count query. A negative report means the cursor cannot tell.
std::int64_t Query::RecordCount() {
    checkActive();
    if (count_) return *count_;
    std::int64_t n = -1;
    // Executing first is allowed only where the session can still run a count query beside the
    // open cursor, in case the report turns out negative.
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

// A record being appended is settled before moving: posted if any field was assigned, dropped
// otherwise. On a fresh dataset ensureExecuted fetches the first row, and the fetch below then
// moves to the second.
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
    // Case is ignored, and of two columns with the same name the first is found.
    for (auto& f : fields_)
        if (ascii::equalsNoCase(f.FieldName(), name)) return &f;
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
    // A null in `pending_` is not enough to tell an untouched field from one set to null, so
    // `assigned_` records it separately.
    pending_.assign(fields_.size(), Value{});
    assigned_.assign(fields_.size(), false);
    state_ = DataSetState::dsInsert;
}

// One insert is prepared per distinct list of columns and then reused: records that set fields 0
// and 2 share one, and a record that also sets field 1 gets another.
std::size_t Query::inserterFor(const std::vector<int>& columns) {
    for (std::size_t k = 0; k < inserts_.size(); ++k)
        if (inserts_[k].columns == columns) return k;
    std::vector<ColumnInfo> infos;
    infos.reserve(columns.size());
    for (int c : columns) infos.push_back(fields_[static_cast<std::size_t>(c)].Info());
    auto inserter = connection_.session().prepareInsert(table_, infos);
    // Kept until the query closes: drivers may still point at its bound buffers.
    inserts_.push_back(PreparedInsert{columns, std::move(inserter)});
    return inserts_.size() - 1;
}

// Only assigned fields take part in the INSERT. If preparing or inserting throws, the pending
// record and the insert state remain, so the caller can post again or cancel.
void Query::Post() {
    if (state_ != DataSetState::dsInsert) throw DatabaseError(name_ + ": Dataset not in edit or insert mode");
    postColumns_.clear();
    for (std::size_t i = 0; i < fields_.size(); ++i)
        if (assigned_[i]) postColumns_.push_back(static_cast<int>(i));
    const std::size_t k = inserterFor(postColumns_);
    std::vector<Value> values;
    values.reserve(postColumns_.size());
    for (int c : postColumns_) values.push_back(pending_[static_cast<std::size_t>(c)]);
    inserts_[k].inserter->insert(values);
    pending_.clear();
    assigned_.clear();
    state_ = DataSetState::dsBrowse;
}

const std::vector<bool>& Query::pendingAssigned() const {
    if (state_ != DataSetState::dsInsert) throw DatabaseError(name_ + ": Dataset not in edit or insert mode");
    return assigned_;
}

void Query::takePending(std::vector<Value>& values, std::vector<bool>& assigned) {
    if (state_ != DataSetState::dsInsert) throw DatabaseError(name_ + ": Dataset not in edit or insert mode");
    // Swapping hands the record over without copying and leaves the caller's old vectors here,
    // whose room is reused once they are cleared.
    values.swap(pending_);
    assigned.swap(assigned_);
    pending_.clear();
    assigned_.clear();
    state_ = DataSetState::dsBrowse;
}

bool Query::SetIdentityInsert(bool on) {
    checkActive();
    // Asking for the state already in force costs no call to the session. Without a table the
    // answer is false, as the flag is set only further down.
    if (table_.empty() || on == identityInsert_) return identityInsert_;
    if (!connection_.session().setIdentityInsert(table_, on)) return false;
    identityInsert_ = on;
    // The fields' own flags, so that every INSERT prepared from now on
    // carries (or leaves out) the identity columns.
    for (Field& f : fields_)
        if (f.info_.identity) f.info_.readOnly = !on;
    return true;
}

void Query::Cancel() noexcept {
    if (state_ != DataSetState::dsInsert) return;
    pending_.clear();
    assigned_.clear();
    state_ = DataSetState::dsBrowse;
}

// In insert state this reads the pending record, null where nothing was assigned. Otherwise it may
// execute the statement, and an empty result gives null. The reference holds only until the
// dataset moves, posts or closes.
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
    // Set even when the value is null, so an explicit null is sent while an untouched field is
    // left out of the INSERT.
    assigned_.at(i) = true;
}

}  // namespace tabrino::da
