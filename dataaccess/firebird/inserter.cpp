#include "dataaccess/firebird/inserter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <variant>

#include "dataaccess/common/utf8.h"
#include "dataaccess/errors.h"
#include "dataaccess/firebird/session.h"
#include "dataaccess/firebird/values.h"

namespace tabrino::da::firebird {

namespace {

// Blocks of rows: their sizes are powers of two, so that the halves of a
// refused block are blocks already prepared or soon reused. Fewer rows than
// kMinBlockRows go one by one.
constexpr std::size_t kMinBlockRows = 4;
// Each INSERT of a block is a context of its own, and Firebird takes 255
// per statement.
constexpr std::size_t kMaxBlockRows = 128;
// Firebird 3 takes 64 KB of statement text through this API, 64 KB of the
// statement's compiled form and of its input message; half of that, for a
// margin.
constexpr std::size_t kMaxBlockText = 32 * 1024;
constexpr std::size_t kMaxBlockMessage = 32 * 1024;
constexpr std::size_t kMaxBlockCompiled = 32 * 1024;
constexpr std::size_t kMaxBlockParams = 4096;

constexpr ISC_STATUS kCancelled = 335544794L;  // isc_cancelled

enum class Outcome { Written, Refused, OneByOne };

}  // namespace

// A prepared EXECUTE BLOCK of `rows` INSERTs, its parameters row after row.
struct FirebirdInserter::Block {
    Block(std::shared_ptr<Attachment> att, std::size_t rows, std::size_t params)
        : st(std::move(att)), in(static_cast<int>(params)), rows(rows), slots(params) {}
    Statement st;
    Sqlda in;
    std::size_t rows;
    std::vector<Slot> slots;
};

FirebirdInserter::FirebirdInserter(std::shared_ptr<Attachment> att, const std::string& table,
                                   const std::vector<ColumnInfo>& columns)
    : att_(att), table_(table), tr_(att, false, true), st_(att), in_(static_cast<int>(columns.size())) {
    std::string marks;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].readOnly) continue;  // computed: the database fills it
        Param p;
        p.column = columns[i].name;
        p.valueIndex = i;
        params_.push_back(std::move(p));
        if (!names_.empty()) {
            names_ += ", ";
            marks += ", ";
        }
        names_ += quoteName(columns[i].name, att_->dialect);
        marks += "?";
    }
    const std::string sql = params_.empty() ? "INSERT INTO " + table + " DEFAULT VALUES"
                                            : "INSERT INTO " + table + " (" + names_ + ") VALUES (" + marks + ")";
    ISC_STATUS_ARRAY st;
    isc_dsql_prepare(st, tr_.handle(), st_.handle(), 0, sql.c_str(), att_->dialect, nullptr);
    check(st);
    in_.resize(static_cast<int>(params_.size()));
    isc_dsql_describe_bind(st, st_.handle(), SQLDA_VERSION1, in_.get());
    check(st);
    if (in_.count() != static_cast<int>(params_.size()))
        throw DatabaseError("INSERT INTO " + table + ": the statement has " + std::to_string(in_.count()) +
                            " parameters for " + std::to_string(params_.size()) + " columns");
    slots_.resize(params_.size());
    std::size_t message = 0, compiled = 0;
    for (std::size_t i = 0; i < params_.size(); ++i) {
        XSQLVAR& v = in_.var(static_cast<int>(i));
        message += static_cast<std::size_t>(std::max<ISC_SHORT>(v.sqllen, 8)) + 8;  // length, null flag, alignment
        compiled += 32 + table.size() + 2 * params_[i].column.size();
        setUp(params_[i], v);
        v.sqlind = &slots_[i].ind;
    }
    if (params_.empty()) return;
    // The largest block within the limits, if it holds enough rows.
    std::size_t rows = kMaxBlockRows;
    while (rows >= kMinBlockRows && (rows * message > kMaxBlockMessage || rows * compiled > kMaxBlockCompiled ||
                                     rows * params_.size() > kMaxBlockParams || blockSql(rows).size() > kMaxBlockText))
        rows /= 2;
    if (rows >= kMinBlockRows) maxBlockRows_ = rows;
}

FirebirdInserter::~FirebirdInserter() = default;

void FirebirdInserter::insert(const std::vector<Value>& values) {
    bindRow(slots_, in_.get(), 0, values);
    ISC_STATUS_ARRAY st;
    isc_dsql_execute(st, writing().handle(), st_.handle(), SQLDA_VERSION1, params_.empty() ? nullptr : in_.get());
    // A refused statement is undone by Firebird as a whole: nothing of the row
    // stays, and a batch's transaction goes on. An accepted one is committed
    // by the engine (autocommit) or with the batch.
    check(st);
}

void FirebirdInserter::insertMany(std::span<const std::vector<Value>> rows, const RefusedRow& onRefused) {
    for (std::size_t first = 0; first < rows.size();) {
        const std::size_t n = blockRowsFor(rows.size() - first);
        if (n == 0) {
            insertEach(rows.subspan(first), first, onRefused);
            return;
        }
        insertHalving(rows.subspan(first, n), first, onRefused);
        first += n;
    }
}

// The rows of a block are written all or none: a block is one statement,
// and Firebird undoes a failed statement whole (its own savepoint inside the
// transaction), so the halves then go again from a clean state.
void FirebirdInserter::insertHalving(std::span<const std::vector<Value>> rows, std::size_t offset,
                                     const RefusedRow& onRefused) {
    if (rows.size() < kMinBlockRows) {
        insertEach(rows, offset, onRefused);
        return;
    }
    Outcome outcome = Outcome::Refused;
    try {
        if (Block* b = block(rows.size())) {
            for (std::size_t r = 0; r < rows.size(); ++r) bindRow(b->slots, b->in.get(), r * params_.size(), rows[r]);
            ISC_STATUS_ARRAY st;
            isc_dsql_execute(st, writing().handle(), b->st.handle(), SQLDA_VERSION1, b->in.get());
            check(st);
            outcome = Outcome::Written;
        }
    } catch (const DatabaseError& e) {
        // A lost connection or a cancel is no row's doing: the rows go one by
        // one, as they would have without blocks.
        if (e.connectionLost() || e.nativeCode() == kCancelled) outcome = Outcome::OneByOne;
    }
    if (outcome == Outcome::Written) return;
    if (outcome == Outcome::OneByOne) {
        insertEach(rows, offset, onRefused);
        return;
    }
    const std::size_t half = rows.size() / 2;
    insertHalving(rows.first(half), offset, onRefused);
    insertHalving(rows.subspan(half), offset + half, onRefused);
}

void FirebirdInserter::insertEach(std::span<const std::vector<Value>> rows, std::size_t offset,
                                  const RefusedRow& onRefused) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        try {
            insert(rows[i]);
        } catch (const DatabaseError& e) {
            onRefused(offset + i, e);
        }
    }
}

// The largest block for the first of `rows` rows; 0 when they go one by one.
std::size_t FirebirdInserter::blockRowsFor(std::size_t rows) const {
    std::size_t n = maxBlockRows_;
    while (n >= kMinBlockRows && n > rows) n /= 2;
    return n >= kMinBlockRows ? n : 0;
}

// The block of `rows` rows, prepared the first time; null when it could not
// be (it is then not tried again, nor any larger one).
FirebirdInserter::Block* FirebirdInserter::block(std::size_t rows) {
    std::size_t k = 0;
    while ((std::size_t{1} << k) < rows) ++k;
    if (blocks_.size() <= k) {
        blocks_.resize(k + 1);
        blockTried_.resize(k + 1, false);
    }
    if (blockTried_[k]) return blocks_[k].get();
    blockTried_[k] = true;
    const std::size_t n = params_.size();
    auto b = std::make_unique<Block>(att_, rows, rows * n);
    const std::string sql = blockSql(rows);
    ISC_STATUS_ARRAY st;
    try {
        isc_dsql_prepare(st, tr_.handle(), b->st.handle(), 0, sql.c_str(), att_->dialect, nullptr);
        check(st);
        isc_dsql_describe_bind(st, b->st.handle(), SQLDA_VERSION1, b->in.get());
        check(st);
    } catch (const DatabaseError& e) {
        if (e.connectionLost()) throw;
        maxBlockRows_ = rows / 2 >= kMinBlockRows ? rows / 2 : 0;
        return nullptr;
    }
    // Each parameter has its column's own type (TYPE OF COLUMN), and goes
    // as the single INSERT's parameter of that column goes.
    if (b->in.count() != static_cast<int>(rows * n)) {
        maxBlockRows_ = 0;
        return nullptr;
    }
    for (std::size_t j = 0; j < rows * n; ++j) {
        XSQLVAR& v = b->in.var(static_cast<int>(j));
        const Param& p = params_[j % n];
        if ((v.sqltype & ~1) != p.described) {
            maxBlockRows_ = 0;
            return nullptr;
        }
        v.sqltype = p.sent.sqltype;
        v.sqlsubtype = p.sent.sqlsubtype;
        v.sqlscale = p.sent.sqlscale;
        v.sqllen = p.sent.sqllen;
        v.sqlind = &b->slots[j].ind;
    }
    blocks_[k] = std::move(b);
    return blocks_[k].get();
}

std::string FirebirdInserter::blockSql(std::size_t rows) const {
    const std::size_t n = params_.size();
    std::string sql = "EXECUTE BLOCK (";
    for (std::size_t j = 0; j < rows * n; ++j) {
        if (j) sql += ", ";
        sql += "P" + std::to_string(j) + " TYPE OF COLUMN " + table_ + "." +
               quoteName(params_[j % n].column, att_->dialect) + " = ?";
    }
    sql += ") AS BEGIN\n";
    for (std::size_t r = 0; r < rows; ++r) {
        sql += "INSERT INTO " + table_ + " (" + names_ + ") VALUES (";
        for (std::size_t c = 0; c < n; ++c) {
            if (c) sql += ", ";
            sql += ":P" + std::to_string(r * n + c);
        }
        sql += ");\n";
    }
    return sql + "END";
}

void FirebirdInserter::bindRow(std::span<Slot> slots, XSQLDA* in, std::size_t first, const std::vector<Value>& values) {
    for (std::size_t c = 0; c < params_.size(); ++c) {
        const Param& p = params_[c];
        if (p.valueIndex >= values.size()) throw DatabaseError("No value given for field '" + p.column + "'");
        bind(p, slots[first + c], in->sqlvar[first + c], values[p.valueIndex]);
    }
}

// Blobs and rows go into the same transaction.
Transaction& FirebirdInserter::writing() { return att_->insertBatch ? *att_->insertBatch : tr_; }

void FirebirdInserter::setUp(Param& p, XSQLVAR& v) {
    const int type = v.sqltype & ~1;
    p.described = type;
    switch (type) {
    case SQL_TEXT:
    case SQL_VARYING: {
        const int cs = v.sqlsubtype & 0xFF;
        if (cs == kCharsetOctets) {
            p.kind = ParamKind::Octets;
        } else {
            p.kind = ParamKind::Text;
            p.codec = att_->codec(cs);
            p.maxChars = static_cast<std::size_t>(v.sqllen / std::max(1, att_->charset(cs).bytesPerChar));
        }
        v.sqltype = SQL_VARYING | 1;
        break;
    }
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
        // Sent as a 64-bit count at the column's scale: the server checks the range.
        p.kind = ParamKind::Exact;
        p.scale = v.sqlscale;
        v.sqltype = SQL_INT64 | 1;
        v.sqllen = 8;
        break;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        p.kind = ParamKind::Double;
        v.sqltype = SQL_DOUBLE | 1;
        v.sqlscale = 0;
        v.sqllen = 8;
        break;
    case SQL_TYPE_DATE:
        p.kind = ParamKind::Date;
        v.sqltype = SQL_TYPE_DATE | 1;
        break;
    case SQL_TYPE_TIME:
        p.kind = ParamKind::Time;
        v.sqltype = SQL_TYPE_TIME | 1;
        break;
    case SQL_TIMESTAMP:
        p.kind = ParamKind::Timestamp;
        v.sqltype = SQL_TIMESTAMP | 1;
        break;
    case SQL_BOOLEAN:
        p.kind = ParamKind::Boolean;
        v.sqltype = SQL_BOOLEAN | 1;
        break;
    case SQL_BLOB:
        if (v.sqlsubtype == 1) {
            p.kind = ParamKind::TextBlob;
            p.codec = att_->codec(att_->noneConnection ? v.sqlscale : att_->connectionCharset);
        } else {
            p.kind = ParamKind::BinaryBlob;
        }
        v.sqltype = SQL_BLOB | 1;
        break;
    default: throw DatabaseError("Field '" + p.column + "' has a type that cannot be written");
    }
    p.sent.sqltype = v.sqltype;
    p.sent.sqlsubtype = v.sqlsubtype;
    p.sent.sqlscale = v.sqlscale;
    p.sent.sqllen = v.sqllen;
}

void FirebirdInserter::bind(const Param& p, Slot& s, XSQLVAR& v, const Value& value) {
    if (isNull(value)) {
        s.ind = -1;
        if (p.kind == ParamKind::Text || p.kind == ParamKind::Octets) v.sqllen = 0;
        v.sqldata = reinterpret_cast<ISC_SCHAR*>(s.fixed);
        return;
    }
    s.ind = 0;
    switch (p.kind) {
    case ParamKind::Text:
    case ParamKind::Octets: {
        std::string data;
        if (p.kind == ParamKind::Text) {
            std::string s = textOf(value, p.column);
            if (p.maxChars && utf8::length(s) > p.maxChars) utf8::cut(s, p.maxChars);
            data = p.codec->encode(s, p.column);
        } else {
            data = bytesOf(value, p.column);
        }
        if (data.size() > 32765) throwTruncation(p.column);
        const auto len = static_cast<unsigned short>(data.size());
        s.text.assign(2, '\0');
        std::memcpy(s.text.data(), &len, 2);
        s.text += data;
        v.sqllen = static_cast<ISC_SHORT>(len);
        v.sqldata = s.text.data();
        return;
    }
    case ParamKind::Exact: {
        const std::int64_t n = scaledOf(value, p.scale, p.column);
        std::memcpy(s.fixed, &n, sizeof n);
        break;
    }
    case ParamKind::Double: {
        const double d = doubleOf(value, p.column);
        std::memcpy(s.fixed, &d, sizeof d);
        break;
    }
    case ParamKind::Date:
    case ParamKind::Time:
    case ParamKind::Timestamp: {
        ISC_LONG date;
        ISC_ULONG ticks;
        fromDays(daysOf(value, p.column), date, ticks);
        if (p.kind == ParamKind::Date) {
            std::memcpy(s.fixed, &date, sizeof date);
        } else if (p.kind == ParamKind::Time) {
            ISC_TIME t = ticks;
            std::memcpy(s.fixed, &t, sizeof t);
        } else {
            ISC_TIMESTAMP ts{date, ticks};
            std::memcpy(s.fixed, &ts, sizeof ts);
        }
        break;
    }
    case ParamKind::Boolean: {
        FB_BOOLEAN b;
        if (auto* x = std::get_if<bool>(&value))
            b = *x ? 1 : 0;
        else if (auto* i = std::get_if<std::int64_t>(&value))
            b = *i != 0 ? 1 : 0;
        else
            throwInvalid(p.column);
        std::memcpy(s.fixed, &b, sizeof b);
        break;
    }
    case ParamKind::TextBlob:
    case ParamKind::BinaryBlob: {
        const std::string data = p.kind == ParamKind::TextBlob ? p.codec->encode(textOf(value, p.column), p.column)
                                                               : bytesOf(value, p.column);
        const ISC_QUAD id = writeBlob(*att_, writing(), data);
        std::memcpy(s.fixed, &id, sizeof id);
        break;
    }
    }
    v.sqldata = reinterpret_cast<ISC_SCHAR*>(s.fixed);
}

}  // namespace tabrino::da::firebird
