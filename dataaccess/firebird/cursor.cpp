/*
 * Turns the rows of a Firebird SELECT into lists of Value and hands them to the caller, normally
 * through a reader thread. Prepared's constructor prepares the statement, describes its columns
 * and binds one buffer per column; execute() starts it, and each fetch() lets the engine overwrite
 * those same buffers before readInto() converts them. FirebirdCursor runs that loop in readAhead()
 * and passes filled blocks to its own fetch() through blocks_, getting emptied ones back through
 * spare_. mutex_ guards both queues and the end, stop and error state, while prepared_ belongs to
 * the reader as long as it runs.
 */
#include "dataaccess/firebird/cursor.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

#include "dataaccess/common/digits.h"
#include "dataaccess/common/utf8.h"
#include "dataaccess/firebird/session.h"

namespace tabrino::da::firebird {

namespace {

// Bytes to reserve for one column. A varying value is preceded by a two-byte length, so sqllen 10
// needs 12 bytes. The minimum of 8 leaves room for the widest fixed-size value read() copies out.
std::size_t bufferSize(const XSQLVAR& v) {
    std::size_t n = static_cast<std::size_t>(v.sqllen < 0 ? 0 : v.sqllen);
    if ((v.sqltype & ~1) == SQL_VARYING) n += 2;
    return n < 8 ? 8 : n;
}

// ---- one value of a fetched row --------------------------------------------
// Functions of this file only, so that the compiler builds them into
// Prepared::fetch()'s loop.

// Multi-byte sets pad to the byte length; keep the declared length.
void trimFixed(const OutColumn& c, std::string& s) {
    // A CHAR(3) in a four-byte set arrives as 12 bytes: "abc" and nine blanks, so 12 characters
    // are cut back to 3. Blanks within the declared length stay, and fixedChars 0 switches
    // trimming off.
    if (!c.fixedChars) return;
    std::size_t chars = utf8::length(s);
    while (chars > c.fixedChars && !s.empty() && s.back() == ' ') {
        s.pop_back();
        --chars;
    }
}

// Every kind but text, which readInto decodes in place.
Value read(const OutColumn& c, const XSQLVAR& v, Attachment& att, Transaction& tr) {
    // The low bit of sqltype says the column may be null; without it the indicator is not
    // consulted. The values below are copied with memcpy because the buffer consists of 64-bit
    // integers and must not be accessed through pointers to other types.
    if ((v.sqltype & 1) && *v.sqlind < 0) return Null{};
    const char* p = v.sqldata;
    switch (c.kind) {
    case Kind::Text:
    case Kind::Fixed: break;
    case Kind::VarBytes: {
        unsigned short len;
        std::memcpy(&len, p, sizeof len);
        return Bytes{std::string(p + 2, len)};
    }
    case Kind::FixedBytes: return Bytes{std::string(p, static_cast<std::size_t>(v.sqllen))};
    case Kind::Short:
    case Kind::Long:
    case Kind::Int64: {
        std::int64_t n;
        if (c.kind == Kind::Short) {
            std::int16_t x;
            std::memcpy(&x, p, sizeof x);
            n = x;
        } else if (c.kind == Kind::Long) {
            std::int32_t x;
            std::memcpy(&x, p, sizeof x);
            n = x;
        } else {
            std::memcpy(&n, p, sizeof n);
        }
        // Firebird gives the scale as a negative power of ten, so a column of scale -2 is written
        // with 2 decimals. Going from the integer straight to text avoids the rounding a double
        // would bring.
        if (c.decimal) return Decimal{digits::toText(n, -c.scale)};
        return n;
    }
    case Kind::Float: {
        float f;
        std::memcpy(&f, p, sizeof f);
        if (c.decimal) return Decimal{doubleToFixed(f, -c.scale)};
        return static_cast<double>(f);
    }
    case Kind::Double: {
        double d;
        std::memcpy(&d, p, sizeof d);
        if (c.decimal) return Decimal{doubleToFixed(d, -c.scale)};
        return d;
    }
    case Kind::Date: {
        ISC_DATE d;
        std::memcpy(&d, p, sizeof d);
        return DateTime{toDays(d, 0)};
    }
    case Kind::Time: {
        ISC_TIME t;
        std::memcpy(&t, p, sizeof t);
        // A time alone becomes a fraction of a day: half of kTicksPerDay gives 0.5.
        return DateTime{static_cast<double>(t) / kTicksPerDay};
    }
    case Kind::Timestamp: {
        ISC_TIMESTAMP ts;
        std::memcpy(&ts, p, sizeof ts);
        return DateTime{toDays(ts.timestamp_date, ts.timestamp_time)};
    }
    case Kind::Boolean: {
        FB_BOOLEAN b;
        std::memcpy(&b, p, sizeof b);
        return b != 0;
    }
    case Kind::Blob: {
        ISC_QUAD id;
        std::memcpy(&id, p, sizeof id);
        std::string data = readBlob(att, tr, id);
        // The row holds just the blob's id, so each blob costs further calls within the same
        // transaction. A null codec marks binary content, which is returned undecoded.
        if (c.codec) return c.codec->decode(data);
        return Bytes{std::move(data)};
    }
    case Kind::Unknown: break;
    }
    return Null{};
}

// Text goes into the string `out` already holds, if any: rows handed
// back for reuse keep their strings' room.
void readInto(const OutColumn& c, const XSQLVAR& v, Attachment& att, Transaction& tr, Value& out) {
    // A null text value fails this test and goes on to read(), which returns Null. Both text kinds
    // need c.codec to be set, as it is used unchecked.
    if ((c.kind == Kind::Text || c.kind == Kind::Fixed) && !((v.sqltype & 1) && *v.sqlind < 0)) {
        std::string* s = std::get_if<std::string>(&out);
        // The slot may hold another alternative, such as Null from an earlier row; then a new
        // string takes its place.
        if (!s) s = &out.emplace<std::string>();
        const char* p = v.sqldata;
        if (c.kind == Kind::Text) {
            unsigned short len;
            std::memcpy(&len, p, sizeof len);
            c.codec->decodeInto(std::string_view(p + 2, len), *s);
        } else {
            c.codec->decodeInto(std::string_view(p, static_cast<std::size_t>(v.sqllen)), *s);
            trimFixed(c, *s);
        }
        return;
    }
    out = read(c, v, att, tr);
}

}  // namespace

// ---- a prepared statement with its result columns -------------------------

Prepared::Prepared(std::shared_ptr<Attachment> att, Transaction& tr, const std::string& sql, bool describeRelations)
    : att_(std::move(att)), tr_(&tr), st_(att_), out_(16) {
    ISC_STATUS_ARRAY st;
    isc_dsql_prepare(st, tr_->handle(), st_.handle(), 0, sql.c_str(), att_->dialect, out_.get());
    check(st);
    // out_ starts with room for 16 columns. For a statement with 20, prepare reports sqld 20 but
    // cannot describe them all, so the area is enlarged and described again. This must come before
    // describe(), which stores buffer addresses in it.
    if (out_.get()->sqld > out_.get()->sqln) {
        out_.resize(out_.get()->sqld);
        isc_dsql_describe(st, st_.handle(), SQLDA_VERSION1, out_.get());
        check(st);
    }
    describe(describeRelations);
}

// One copy for each character set the columns use, not one per column: a
// copy costs two iconv_open and a 256-byte table, and one thread decodes
// the columns one after another.
void Prepared::useOwnCodecs() {
    std::vector<std::pair<const TextCodec*, const TextCodec*>> copies;
    for (auto& c : cols_) {
        if (!c.codec) continue;
        auto it = std::find_if(copies.begin(), copies.end(), [&](const auto& p) { return p.first == c.codec; });
        if (it == copies.end()) {
            // ownCodecs_ holds pointers, so the codecs stay where they are when the vector grows
            // and the addresses given to the columns remain valid.
            ownCodecs_.push_back(TextCodec::create(c.codec->name()));
            it = copies.insert(copies.end(), {c.codec, ownCodecs_.back().get()});
        }
        c.codec = it->second;
    }
}

// Runs the statement without fetching. With no output columns eof_ is set at once, so fetch()
// returns false without asking the engine for a row.
void Prepared::execute() {
    ISC_STATUS_ARRAY st;
    isc_dsql_execute(st, tr_->handle(), st_.handle(), SQLDA_VERSION1, nullptr);
    check(st);
    executed_ = true;
    eof_ = out_.count() == 0;  // not a SELECT: nothing to fetch
}

bool Prepared::fetch(std::vector<Value>& row) {
    if (!executed_) execute();
    if (eof_) return false;
    ISC_STATUS_ARRAY st;
    const ISC_STATUS r = isc_dsql_fetch(st, st_.handle(), SQLDA_VERSION1, out_.get());
    // 100 is the end of the rows, not an error, so it is handled before check(). eof_ keeps later
    // calls from fetching on the closed cursor.
    if (r == 100) {
        eof_ = true;
        st_.closeCursor();
        return false;
    }
    check(st);
    // Resizing a row that already has the right size keeps its values, which lets readInto()
    // refill their strings.
    row.resize(cols_.size());
    for (std::size_t i = 0; i < cols_.size(); ++i) readInto(cols_[i], out_.var(cols_[i].var), *att_, *tr_, row[i]);
    return true;
}

// Binds the buffers, then builds cols_ for decoding and columns_ for the caller; the two grow
// together, so index i means the same column in both.
void Prepared::describe(bool describeRelations) {
    const int n = out_.count();
    std::size_t total = 0;
    std::vector<std::size_t> offsets(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        offsets[static_cast<std::size_t>(i)] = total;
        // Sizes are rounded up to whole 64-bit units, which aligns each column to 8 bytes: 12
        // bytes take 2 units, and the next column starts at unit 2.
        total += (bufferSize(out_.var(i)) + 7) / 8;
    }
    buffer_.assign(total, 0);
    inds_.assign(static_cast<std::size_t>(n), 0);
    for (int i = 0; i < n; ++i) {
        // Addresses are taken only after both vectors have their final size; resizing either one
        // later would leave the descriptor pointing at freed memory.
        out_.var(i).sqldata = reinterpret_cast<ISC_SCHAR*>(buffer_.data() + offsets[static_cast<std::size_t>(i)]);
        out_.var(i).sqlind = &inds_[static_cast<std::size_t>(i)];
    }

    // Each table is looked up once, however many of its columns are selected. The lookup passes
    // describeRelations as false, so it does not look up the catalogue tables in turn.
    std::map<std::string, std::map<std::string, RelationColumn>> relations;
    if (describeRelations) {
        for (int i = 0; i < n; ++i) {
            const XSQLVAR& v = out_.var(i);
            std::string rel(v.relname, static_cast<std::size_t>(v.relname_length));
            if (!rel.empty() && !relations.count(rel)) relations.emplace(rel, relationColumns(rel));
        }
    }

    for (int i = 0; i < n; ++i) {
        const XSQLVAR& v = out_.var(i);
        OutColumn c;
        // Skipped columns make cols_ shorter than the descriptor, so the original position is
        // kept: if the second of three is unknown, cols_ holds var 0 and 2.
        c.var = i;
        c.kind = kindOf(v.sqltype);
        if (c.kind == Kind::Unknown) continue;  // no field for a type the layer does not know
        ColumnInfo info;
        info.name.assign(v.aliasname, static_cast<std::size_t>(v.aliasname_length));
        info.nullable = (v.sqltype & 1) != 0;
        const std::string rel(v.relname, static_cast<std::size_t>(v.relname_length));
        const std::string fieldName(v.sqlname, static_cast<std::size_t>(v.sqlname_length));
        const RelationColumn* meta = nullptr;
        if (!rel.empty()) {
            auto r = relations.find(rel);
            if (r != relations.end()) {
                auto f = r->second.find(fieldName);
                if (f != r->second.end()) meta = &f->second;
            }
        }
        // A value the statement computes has no table column to be inserted into.
        info.readOnly = rel.empty() || fieldName.empty() || (meta && meta->computed) || (describeRelations && !meta);
        classify(v, c, info, meta, *att_);
        // True if leaving the column out of an insert surely stores null: it must be nullable,
        // writable and known to the catalogue, with no identity or default to supply a value.
        info.omittedIsNull = meta && !info.readOnly && !meta->identity && !meta->defaulted && info.nullable;
        cols_.push_back(c);
        columns_.push_back(std::move(info));
    }
}

// Reads the catalogue's facts about one table or view, keyed by column name. The name goes into
// the SQL as a literal, so quotes in it are doubled. TRIM removes the padding of catalogue names,
// which would otherwise not match the names describe() looks up.
std::map<std::string, RelationColumn> Prepared::relationColumns(const std::string& relation) {
    std::string quoted;
    for (char ch : relation) {
        quoted += ch;
        if (ch == '\'') quoted += '\'';
    }
    // Older catalogues have no identity columns. A view's column counts as
    // defaulted: left out, it may get its table's default.
    const std::string identity =
        att_->identityColumns ? "CASE WHEN RF.RDB$IDENTITY_TYPE IS NULL THEN 0 ELSE 1 END" : "0";
    Prepared q(att_, *tr_,
               "SELECT TRIM(RF.RDB$FIELD_NAME), "
               "CASE WHEN F.RDB$COMPUTED_BLR IS NULL THEN 0 ELSE 1 END, "
               "COALESCE(F.RDB$FIELD_PRECISION, 0), COALESCE(F.RDB$CHARACTER_SET_ID, -1), " +
                   identity +
                   ", CASE WHEN RF.RDB$DEFAULT_SOURCE IS NULL AND F.RDB$DEFAULT_SOURCE IS NULL AND R.RDB$VIEW_BLR IS "
                   "NULL THEN 0 ELSE 1 END"
                   " FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
                   "JOIN RDB$RELATIONS R ON R.RDB$RELATION_NAME = RF.RDB$RELATION_NAME "
                   "WHERE RF.RDB$RELATION_NAME = '" +
                   quoted + "'",
               false);
    std::map<std::string, RelationColumn> result;
    std::vector<Value> row;
    while (q.fetch(row)) {
        RelationColumn rc;
        // std::get throws if the value is of another type, Null included; the CASE and COALESCE
        // expressions in the query keep nulls out of these columns.
        rc.computed = std::get<std::int64_t>(row[1]) != 0;
        rc.precision = static_cast<int>(std::get<std::int64_t>(row[2]));
        rc.charset = static_cast<int>(std::get<std::int64_t>(row[3]));
        rc.identity = std::get<std::int64_t>(row[4]) != 0;
        rc.defaulted = std::get<std::int64_t>(row[5]) != 0;
        result.emplace(std::get<std::string>(row[0]), rc);
    }
    return result;
}

// ---- the cursor and its read-ahead -----------------------------------------

FirebirdCursor::FirebirdCursor(std::shared_ptr<Attachment> att, const std::string& sql)
    : tr_(att, true), prepared_(att, tr_, sql, true) {
    // Must precede the start of the reader, which decodes while other users of the attachment may
    // be using the shared codecs.
    prepared_.useOwnCodecs();
}

// The thread is joined here, before any member it uses is destroyed; prepared_ then goes before
// tr_, the transaction it runs in.
FirebirdCursor::~FirebirdCursor() { stopReading(); }

// The statement runs on the caller's thread, so its failure is thrown here and not at the first
// fetch().
void FirebirdCursor::execute() {
    prepared_.execute();
    try {
        reader_ = std::thread([this] { readAhead(); });
    } catch (const std::system_error&) {
        // No thread: rows are read on demand.
    }
}

// block_ and next_ belong to the caller's thread, so the lock is taken only when a block is used
// up, not for each row.
bool FirebirdCursor::fetch(std::vector<Value>& row) {
    if (!reader_.joinable()) return prepared_.fetch(row);
    if (next_ >= block_.count) {
        std::unique_lock lock(mutex_);
        if (!block_.rows.empty()) {
            block_.count = 0;
            spare_.push_back(std::move(block_));
            // Moving a Block copies its count, so block_ is reset explicitly; at the end of the
            // rows it then stays empty and is not handed back twice.
            block_ = Block{};
        }
        changed_.wait(lock, [&] { return !blocks_.empty() || finished_; });
        if (blocks_.empty()) {
            // Queued blocks are used up first, so the error comes after the last good row. It is
            // thrown once; later calls return false because finished_ stays set.
            if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
            return false;
        }
        block_ = std::move(blocks_.front());
        blocks_.pop_front();
        next_ = 0;
        // Wakes the reader, which may be waiting for room in blocks_.
        changed_.notify_all();
    }
    row.swap(block_.rows[next_++]);
    return true;
}

void FirebirdCursor::readAhead() {
    // Reading ahead is background work: the threads that wait on the
    // database get the processor first when they wake up.
    sched_param none{};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &none);  // best effort
    for (;;) {
        Block block;
        {
            std::lock_guard lock(mutex_);
            if (!spare_.empty()) {
                block = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        std::exception_ptr error;
        bool end = false;
        try {
            while (block.count < kBlockRows) {
                // Rows are added only when the block has too few; a reused block already has them,
                // with their strings' memory.
                if (block.rows.size() <= block.count) block.rows.emplace_back();
                if (!prepared_.fetch(block.rows[block.count])) {
                    end = true;
                    break;
                }
                ++block.count;
            }
        } catch (...) {
            // An exception leaving the thread function would end the program, so it is stored for
            // the caller. The failed row is not counted, but those before it are still delivered.
            error = std::current_exception();
            end = true;
        }
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return blocks_.size() < kMaxBlocks || stop_; });
        if (stop_) return;
        // 600 rows arrive as blocks of 256, 256 and 88. With exactly 512, the third round finds no
        // row, so nothing is queued and just finished_ is set.
        if (block.count > 0) blocks_.push_back(std::move(block));
        if (end) {
            error_ = error;
            finished_ = true;
        }
        changed_.notify_all();
        if (end) return;
    }
}

// stop_ is set under the mutex so that the reader cannot miss it between testing its condition and
// going to sleep. The reader looks at stop_ only once its block is filled, so the join may last as
// long as reading up to kBlockRows rows.
void FirebirdCursor::stopReading() noexcept {
    if (!reader_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    reader_.join();
}

}  // namespace tabrino::da::firebird
