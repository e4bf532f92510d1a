/*
 * Opens a Firebird database from a connection string and runs queries, single statements, counts
 * and inserts on it. openFirebirdSession turns the settings into an attachment and loads its
 * character sets before it hands out a session. Cursors and inserters share that attachment, while
 * counting uses a second one. Result rows go from the client's XSQLDA buffers through Prepared,
 * which describes and decodes the columns, to a reader thread that queues blocks of rows for the
 * caller. Inserts go the other way: a value is converted into a Param's own storage, to which the
 * XSQLDA points. While an insert run is open, the inserters write in the attachment's batch
 * transaction instead of their own autocommit one.
 */
#include "dataaccess/firebird/firebirdsession.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "dataaccess/connectionstring.h"
#include "dataaccess/errors.h"
#include "dataaccess/firebird/fbapi.h"

namespace tabrino::da {

using namespace fb;

namespace {

constexpr long kArithExcept = 335544321L;   // isc_arith_except
// This is the day number of 1899-12-30, day 0 of the DateTime values. ISC_DATE 15019 therefore
// becomes 1.0, which is 1899-12-31.
constexpr ISC_LONG kMjdOf18991230 = 15018;  // ISC_DATE counts days from 1858-11-17
// ISC_TIME counts ten-thousandths of a second, so a day has 864,000,000 ticks. The integer twin
// below lets fromDays compare rounded ticks exactly.
constexpr double kTicksPerDay = 86400.0 * ISC_TIME_SECONDS_PRECISION;
constexpr std::int64_t kTicksPerDayInt = 86400LL * ISC_TIME_SECONDS_PRECISION;

// Only a to z change, whatever the locale is. Other bytes, such as those of UTF-8 sequences, pass
// through untouched.
std::string upperAscii(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return r;
}

// Blanks and control characters go from both ends. The cast to unsigned char matters: where char
// is signed, bytes from 0x80 up would compare as negative and be cut off as if they were blanks.
std::string trimmed(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
    return std::string(s);
}

// Range failures found on this side carry an SQLSTATE and an engine error code, so a caller can
// handle them like the ones the server reports through check.
[[noreturn]] void throwOutOfRange(const std::string& column) {
    throw DatabaseError(
        "arithmetic exception, numeric overflow, or string truncation\n"
        "-numeric value is out of range\n"
        "-column \"" +
            column + "\"",
        "22003", kArithExcept);
}

[[noreturn]] void throwTruncation(const std::string& column) {
    throw DatabaseError(
        "arithmetic exception, numeric overflow, or string truncation\n"
        "-string right truncation\n"
        "-column \"" +
            column + "\"",
        "22001", kArithExcept);
}

// Used when a value's type or form does not suit the column. Unlike the two functions above it
// passes no SQLSTATE and no error code.
[[noreturn]] void throwInvalid(const std::string& column) {
    throw DatabaseError("Invalid value for field '" + column + "'");
}

// ---- numbers ---------------------------------------------------------------

// Exact digits of `v` * 10^scale (scale <= 0 gives decimals).
std::string scaledToDigits(std::int64_t v, int scale) {
    const bool neg = v < 0;
    // The magnitude is taken in unsigned arithmetic because the smallest 64-bit value has no
    // positive counterpart: negating it as signed would overflow, while here it gives 2^63.
    const std::uint64_t mag = neg ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    std::string d = std::to_string(mag);
    if (scale > 0) {
        d.append(static_cast<std::size_t>(scale), '0');
    } else if (scale < 0) {
        const auto places = static_cast<std::size_t>(-scale);
        // Zeros are added in front until one digit is left before the point. With v = 5 and scale
        // -2, "5" becomes "005" and then "0.05"; with v = -1234 the digits suffice and the result
        // is "-12.34".
        if (d.size() <= places) d.insert(0, places + 1 - d.size(), '0');
        d.insert(d.size() - places, 1, '.');
    }
    return neg ? "-" + d : d;
}

// Decimal text ("-12.345") as an integer count of 10^scale units, rounded
// half away from zero; nullopt for malformed text, throws when out of range.
std::optional<std::int64_t> digitsToScaled(std::string_view text, int scale, const std::string& column) {
    std::string_view s = text;
    bool neg = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        neg = s.front() == '-';
        s.remove_prefix(1);
    }
    const std::size_t point = s.find('.');
    std::string_view whole = s.substr(0, point);
    std::string_view frac = point == std::string_view::npos ? std::string_view{} : s.substr(point + 1);
    // An empty text, a lone sign and a lone point are malformed, but "5." and ".5" are accepted
    // because one side has digits.
    if (whole.empty() && frac.empty()) return std::nullopt;
    for (char c : whole)
        if (c < '0' || c > '9') return std::nullopt;
    // A second point ends up in the fraction and is refused here, as are exponents and blanks.
    // Callers that allow surrounding blanks must trim first.
    for (char c : frac)
        if (c < '0' || c > '9') return std::nullopt;
    const int places = -scale;  // decimals kept
    std::string digits(whole);
    bool roundUp = false;
    if (places >= 0) {
        const auto p = static_cast<std::size_t>(places);
        // The kept decimals are joined to the whole digits, so the number can be read as one
        // integer. "12.345" at scale -2 gives "1234"; the first dropped digit is 5, so the count
        // becomes 1235. "7" at the same scale is filled up to "700".
        digits.append(frac.substr(0, p));
        if (frac.size() < p) digits.append(p - frac.size(), '0');
        roundUp = frac.size() > p && frac[p] >= '5';
    } else {
        // Positive scale: drop whole digits (not used by Firebird 3, kept simple).
        const auto drop = static_cast<std::size_t>(-places);
        // With scale 2, "1250" keeps "12" and rounds up to 13. "50" has just as many digits as are
        // dropped, so its first digit decides and the result is 1; a shorter number becomes 0.
        if (digits.size() <= drop) {
            roundUp = digits.size() == drop && !digits.empty() && digits[0] >= '5';
            digits = "0";
        } else {
            roundUp = digits[digits.size() - drop] >= '5';
            digits.resize(digits.size() - drop);
        }
    }
    std::uint64_t mag = 0;
    // The limit is 2^63, one more than the largest positive value, because the smallest negative
    // value has that magnitude. The sign is taken into account after the loop.
    constexpr std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
    for (char c : digits) {
        const auto d = static_cast<std::uint64_t>(c - '0');
        // The test is solved for mag so that it runs before the multiplication. mag * 10 + d never
        // passes the limit, and so the unsigned value cannot wrap round.
        if (mag > (limit - d) / 10) throwOutOfRange(column);
        mag = mag * 10 + d;
    }
    if (roundUp) ++mag;
    // Checked again because rounding may have added one, and because exactly 2^63 is allowed for
    // negative numbers alone.
    if (mag > limit || (!neg && mag == limit)) throwOutOfRange(column);
    // 2^63 does not fit a signed 64-bit integer, so the smallest value is returned directly
    // instead of by negation.
    if (neg) return mag == limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(mag);
    return static_cast<std::int64_t>(mag);
}

// Gives the shortest text that reads back as the same double, which may use an exponent. The
// buffer is ample for that form, so the result needs no check.
std::string doubleToText(double d) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

std::string doubleToFixed(double d, int places) {
    // The largest double has 309 digits before the point, so 400 characters leave room for a sign,
    // the point and 89 decimals. If more is asked for, the shortest form is returned instead.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, places);
    if (r.ec != std::errc()) return doubleToText(d);
    return std::string(buf, r.ptr);
}

// ---- dates -----------------------------------------------------------------

double toDays(ISC_LONG date, std::int64_t ticks) {
    // Midday on 1899-12-29 is date 15017 with 432,000,000 ticks: the day is -1, the fraction 0.5
    // and the result -1.5. Midday on 1899-12-31 gives 1.5.
    const double day = static_cast<double>(date - kMjdOf18991230);
    const double frac = static_cast<double>(ticks) / kTicksPerDay;
    // Before 1899-12-30 the day count is negative and the time still adds up
    // away from zero, as day counts do.
    return day < 0 ? day - frac : day + frac;
}

// The reverse of toDays: the whole part gives the date and the size of the fraction gives the time
// of day, whatever the sign. -1.5 becomes date 15017 and 432,000,000 ticks.
void fromDays(double days, ISC_LONG& date, ISC_ULONG& ticksOut) {
    double whole = std::trunc(days);
    std::int64_t ticks = std::llround(std::fabs(days - whole) * kTicksPerDay);
    // Rounding to ticks can reach a full day, which is no valid time, so it carries into the next
    // date. 2.99999999999 becomes day 3 at midnight. Adding one is right for negative days too, as
    // the time runs forward there: -1.99999999999 becomes day 0.
    if (ticks >= kTicksPerDayInt) {
        ticks -= kTicksPerDayInt;
        whole += 1;
    }
    date = static_cast<ISC_LONG>(whole) + kMjdOf18991230;
    ticksOut = static_cast<ISC_ULONG>(ticks);
}

// ---- connection settings ---------------------------------------------------

struct Settings {
    std::string user;
    std::string password;
    std::string dbName;
    unsigned short dialect = SQL_DIALECT_V6;
    std::string charset = "NONE";
    std::string noneCharset = "WIN1252";
};

// The second key of a pair, such as User after Uid, counts only when the first yields no value.
// Settings that are not given keep the defaults of the struct.
Settings parseSettings(const std::string& connectionString) {
    const auto cs = ConnectionString::parse(connectionString);
    Settings s;
    s.user = cs.get("Uid").value_or(cs.get("User").value_or(""));
    s.password = cs.get("Pwd").value_or(cs.get("Password").value_or(""));
    s.dbName = cs.get("DbName").value_or(cs.get("Database").value_or(""));
    const std::string dialect = trimmed(cs.get("Dialect").value_or("3"));
    // Any text other than "1" leaves dialect 3 in place, so an unsupported number is not reported.
    if (dialect == "1") s.dialect = SQL_DIALECT_V5;
    const std::string charset = trimmed(cs.get("CharacterSet").value_or(cs.get("Charset").value_or("")));
    // Upper case is needed later: openFirebirdSession compares this name with "NONE" and with the
    // upper-cased names of the catalogue.
    if (!charset.empty()) s.charset = upperAscii(charset);
    // The environment variable replaces the built-in default and the connection string, read next,
    // replaces both. A blank NoneCharset in the connection string is ignored.
    if (const char* env = std::getenv("TABRINO_FIREBIRD_NONE_CHARSET"); env && *env) s.noneCharset = trimmed(env);
    if (auto v = cs.get("NoneCharset"); v && !trimmed(*v).empty()) s.noneCharset = trimmed(*v);
    return s;
}

// An entry of the parameter block is a tag byte, a length byte and the bytes of the value. The
// single length byte is the reason for the limit of 255; `what` names the setting in the error.
void addDpbString(std::string& dpb, char tag, const std::string& value, const char* what) {
    if (value.size() > 255) throw DatabaseError(std::string(what) + " is longer than 255 bytes");
    dpb += tag;
    dpb += static_cast<char>(value.size());
    dpb += value;
}

// ---- columns ---------------------------------------------------------------

struct RelationColumn {
    bool computed = false;
    // 0 means that the catalogue records no precision; classify then falls back on what the
    // storage type can hold.
    int precision = 0;
    // -1 means that the catalogue gives no character set; classify then takes the one in the
    // column's description.
    int charset = -1;
};

// Tells how a value lies in the fetch buffer, while FieldType tells what the caller sees. kindOf
// picks the kind from the SQL type; classify later turns Text and Fixed into the byte kinds when
// the character set is OCTETS.
enum class Kind {
    Unknown,
    Text,
    Fixed,
    VarBytes,
    FixedBytes,
    Short,
    Long,
    Int64,
    Float,
    Double,
    Date,
    Time,
    Timestamp,
    Boolean,
    Blob
};

struct OutColumn {
    // The index in the XSQLDA, which can differ from the position in the row because columns of
    // unknown kind are left out. If the second of three columns is an array, the two entries kept
    // have var 0 and 2.
    int var = 0;
    Kind kind = Kind::Unknown;
    FieldType type = FieldType::ftUnknown;
    int scale = 0;                     // sqlscale of exact numerics (<= 0)
    bool decimal = false;              // read as Decimal (ftBCD)
    const TextCodec* codec = nullptr;  // text and text blobs; nullptr: bytes
    std::size_t fixedChars = 0;        // CHAR in a multi-byte set: padding beyond this is cut
};

Kind kindOf(int sqltype) {
    // The lowest bit of sqltype only says that the column may be null, so it is masked off before
    // the comparison.
    switch (sqltype & ~1) {
    case SQL_VARYING: return Kind::Text;
    case SQL_TEXT: return Kind::Fixed;
    case SQL_SHORT: return Kind::Short;
    case SQL_LONG: return Kind::Long;
    case SQL_INT64: return Kind::Int64;
    case SQL_FLOAT: return Kind::Float;
    case SQL_DOUBLE:
    case SQL_D_FLOAT: return Kind::Double;
    case SQL_TYPE_DATE: return Kind::Date;
    case SQL_TYPE_TIME: return Kind::Time;
    case SQL_TIMESTAMP: return Kind::Timestamp;
    case SQL_BOOLEAN: return Kind::Boolean;
    case SQL_BLOB: return Kind::Blob;
    default: return Kind::Unknown;  // arrays and anything newer
    }
}

// sqllen of a VARYING leaves out the two length bytes in front of the data, so they are added.
// VARCHAR(10) in a one-byte set needs 12 bytes. The minimum of 8 holds any of the fixed-size
// values.
std::size_t bufferSize(const XSQLVAR& v) {
    std::size_t n = static_cast<std::size_t>(v.sqllen < 0 ? 0 : v.sqllen);
    if ((v.sqltype & ~1) == SQL_VARYING) n += 2;
    return n < 8 ? 8 : n;
}

// ---- blobs -----------------------------------------------------------------

class Blob {
public:
    Blob() = default;
    ~Blob() {
        // A successful close sets the handle to 0, so the cancel runs when an exception leaves the
        // blob open. Its status is ignored because a destructor must not throw.
        if (h_) {
            ISC_STATUS_ARRAY st;
            isc_cancel_blob(st, &h_);
        }
    }
    Blob(const Blob&) = delete;
    Blob& operator=(const Blob&) = delete;
    isc_blob_handle* handle() { return &h_; }
    // Kept apart from the destructor so that a failure to finish the blob reaches the caller. A
    // written blob counts as complete only after this call.
    void close() {
        ISC_STATUS_ARRAY st;
        isc_close_blob(st, &h_);
        check(st);
    }

private:
    isc_blob_handle h_ = 0;
};

// Loads the whole blob into memory. The id is resolved in `tr`, so that transaction must still be
// open.
std::string readBlob(Attachment& att, isc_tr_handle* tr, ISC_QUAD id) {
    Blob blob;
    ISC_STATUS_ARRAY st;
    isc_open_blob2(st, &att.db, tr, blob.handle(), &id, 0, nullptr);
    check(st);
    std::string data;
    char buf[32768];
    for (;;) {
        unsigned short got = 0;
        const ISC_STATUS r = isc_get_segment(st, blob.handle(), &got, sizeof buf, buf);
        // isc_segment is no failure: the segment is longer than the buffer, and the next call
        // delivers the rest. A segment of 40000 bytes arrives as 32768 and then 7232.
        if (r == 0 || st[1] == isc_segment) {
            data.append(buf, got);
            continue;
        }
        // The end of the blob is reported as a status code of its own and must be told apart
        // before check, which would throw on it.
        if (st[1] == isc_segstr_eof) break;
        check(st);
        break;
    }
    blob.close();
    return data;
}

// Returns the id that goes into the row in place of the data. Empty data creates a blob without
// segments, which is a value and not null.
ISC_QUAD writeBlob(Attachment& att, isc_tr_handle* tr, std::string_view data) {
    Blob blob;
    ISC_QUAD id{};
    ISC_STATUS_ARRAY st;
    isc_create_blob2(st, &att.db, tr, blob.handle(), &id, 0, nullptr);
    check(st);
    // The segment length is passed as an unsigned short, so a piece must stay below 65536 bytes.
    // 70000 bytes are written as 32768, 32768 and 4464.
    constexpr std::size_t chunk = 32768;
    for (std::size_t off = 0; off < data.size(); off += chunk) {
        const std::size_t n = std::min(chunk, data.size() - off);
        isc_put_segment(st, blob.handle(), static_cast<unsigned short>(n), data.data() + off);
        check(st);
    }
    blob.close();
    return id;
}

// ---- a prepared statement with its result columns -------------------------

// The statement and its output buffers; runs in a transaction owned by the
// caller (a cursor's own, or the one of an internal query).
class Prepared {
public:
    Prepared(std::shared_ptr<Attachment> att, isc_tr_handle* tr, const std::string& sql, bool describeRelations)
        : att_(std::move(att)), tr_(tr), st_(att_), out_(16) {
        ISC_STATUS_ARRAY st;
        isc_dsql_prepare(st, tr_, st_.handle(), 0, sql.c_str(), att_->dialect, out_.get());
        check(st);
        // The first description has room for 16 columns. With 40, sqld reports 40 while sqln is
        // 16, so the area is enlarged and the description asked for again; without that the later
        // columns would have no entry.
        if (out_.get()->sqld > out_.get()->sqln) {
            out_.resize(out_.get()->sqld);
            isc_dsql_describe(st, st_.handle(), SQLDA_VERSION1, out_.get());
            check(st);
        }
        describe(describeRelations);
    }

    const std::vector<ColumnInfo>& columns() const { return columns_; }

    // Codecs of this statement's own, so that it may be read on another
    // thread while the attachment's shared ones are in use.
    void useOwnCodecs() {
        for (auto& c : cols_) {
            if (!c.codec) continue;
            // Codecs are created by name and replace the borrowed pointers in cols_. The vector
            // holds unique_ptrs, so its growth does not move the codecs already pointed to.
            ownCodecs_.push_back(TextCodec::create(c.codec->name()));
            c.codec = ownCodecs_.back().get();
        }
    }

    void execute() {
        ISC_STATUS_ARRAY st;
        isc_dsql_execute(st, tr_, st_.handle(), SQLDA_VERSION1, nullptr);
        check(st);
        executed_ = true;
        eof_ = out_.count() == 0;  // not a SELECT: nothing to fetch
    }

    // The first call executes the statement if nobody has yet, so the internal queries need no
    // separate execute. Once the end is reached, further calls return false without asking the
    // client again.
    bool fetch(std::vector<Value>& row) {
        if (!executed_) execute();
        if (eof_) return false;
        ISC_STATUS_ARRAY st;
        const ISC_STATUS r = isc_dsql_fetch(st, st_.handle(), SQLDA_VERSION1, out_.get());
        // 100 is the client's return value for "no more rows", not an error. The cursor is closed
        // at once rather than when the statement is destroyed.
        if (r == 100) {
            eof_ = true;
            st_.closeCursor();
            return false;
        }
        check(st);
        // Resizing to the same count leaves the old values in place, and readInto can then reuse
        // their strings.
        row.resize(cols_.size());
        for (std::size_t i = 0; i < cols_.size(); ++i) readInto(cols_[i], row[i]);
        return true;
    }

private:
    // Works in three passes: give the columns their buffers, read the catalogue for the tables
    // involved, then build the column descriptions. The client writes rows straight into these
    // buffers, so they must be set before the first fetch.
    void describe(bool describeRelations) {
        const int n = out_.count();
        std::size_t total = 0;
        std::vector<std::size_t> offsets(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            offsets[static_cast<std::size_t>(i)] = total;
            // Sizes are rounded up to whole 8-byte words, so that a column starts on an aligned
            // address. An INTEGER takes one word and a VARCHAR(10) with its 12 bytes takes two,
            // giving offsets 0 and 1 and a total of 3.
            total += (bufferSize(out_.var(i)) + 7) / 8;
        }
        buffer_.assign(total, 0);
        inds_.assign(static_cast<std::size_t>(n), 0);
        for (int i = 0; i < n; ++i) {
            // The pointers refer into buffer_ and inds_, so neither vector may be resized from
            // here on. Columns of unknown kind get room as well, because the fetch fills them too.
            out_.var(i).sqldata = reinterpret_cast<ISC_SCHAR*>(buffer_.data() + offsets[static_cast<std::size_t>(i)]);
            out_.var(i).sqlind = &inds_[static_cast<std::size_t>(i)];
        }

        std::map<std::string, std::map<std::string, RelationColumn>> relations;
        if (describeRelations) {
            for (int i = 0; i < n; ++i) {
                const XSQLVAR& v = out_.var(i);
                std::string rel(v.relname, static_cast<std::size_t>(v.relname_length));
                // The catalogue is read once per table, however many columns come from it. Names
                // in an XSQLVAR are counted and not zero-terminated, hence the explicit lengths.
                if (!rel.empty() && !relations.count(rel)) relations.emplace(rel, relationColumns(rel));
            }
        }

        for (int i = 0; i < n; ++i) {
            const XSQLVAR& v = out_.var(i);
            OutColumn c;
            c.var = i;
            c.kind = kindOf(v.sqltype);
            if (c.kind == Kind::Unknown) continue;  // no field for a type the layer does not know
            ColumnInfo info;
            // The caller sees the alias, while the catalogue is searched by the real column name.
            // For PRICE AS P the field is called P and its details are looked up under PRICE.
            info.name.assign(v.aliasname, static_cast<std::size_t>(v.aliasname_length));
            info.nullable = (v.sqltype & 1) != 0;
            const std::string rel(v.relname, static_cast<std::size_t>(v.relname_length));
            const std::string fieldName(v.sqlname, static_cast<std::size_t>(v.sqlname_length));
            // Stays null for computed expressions and for columns the catalogue query did not
            // return. If relations were asked for, such a column is marked read-only and
            // FirebirdInserter skips it.
            const RelationColumn* meta = nullptr;
            if (!rel.empty()) {
                auto r = relations.find(rel);
                if (r != relations.end()) {
                    auto f = r->second.find(fieldName);
                    if (f != r->second.end()) meta = &f->second;
                }
            }
            // A value the statement computes has no table column to be inserted into.
            info.readOnly =
                rel.empty() || fieldName.empty() || (meta && meta->computed) || (describeRelations && !meta);
            classify(v, c, info, meta);
            cols_.push_back(c);
            columns_.push_back(std::move(info));
        }
    }

    void classify(const XSQLVAR& v, OutColumn& c, ColumnInfo& info, const RelationColumn* meta) {
        switch (c.kind) {
        case Kind::Text:
        case Kind::Fixed: {
            // For text columns the low byte of sqlsubtype is the character set and the high byte
            // is the collation, which is of no interest here.
            const int cs = v.sqlsubtype & 0xFF;
            const bool fixed = c.kind == Kind::Fixed;
            if (cs == kCharsetOctets) {
                c.kind = fixed ? Kind::FixedBytes : Kind::VarBytes;
                info.type = fixed ? FieldType::ftBytes : FieldType::ftVarBytes;
                info.size = v.sqllen;
                break;
            }
            info.type = fixed ? FieldType::ftFixedChar : FieldType::ftString;
            // sqllen counts bytes, but the field size counts characters. A VARCHAR(20) in UTF8 has
            // sqllen 80 and 4 bytes per character, hence size 20. The minimum of 1 prevents a
            // division by zero.
            const int bpc = std::max(1, att_->charset(cs).bytesPerChar);
            info.size = v.sqllen / bpc;
            c.codec = att_->codec(cs);
            if (fixed && bpc > 1) c.fixedChars = static_cast<std::size_t>(info.size);
            break;
        }
        case Kind::Short:
        case Kind::Long:
        case Kind::Int64: {
            // These are the numbers of decimal digits that always fit into 16, 32 and 64 bits.
            // They stand in when the catalogue gives no precision.
            const int storagePrecision = c.kind == Kind::Short ? 4 : c.kind == Kind::Long ? 9 : 18;
            // A subtype other than 0 marks a column declared as NUMERIC or DECIMAL, even if it has
            // no decimals.
            const bool plain = v.sqlsubtype == 0 && v.sqlscale == 0;
            if (plain) {
                info.type = c.kind == Kind::Short  ? FieldType::ftSmallint
                            : c.kind == Kind::Long ? FieldType::ftInteger
                                                   : FieldType::ftLargeint;
                info.precision = c.kind == Kind::Short ? 5 : c.kind == Kind::Long ? 10 : 19;
                break;
            }
            // NUMERIC / DECIMAL
            info.precision = meta && meta->precision > 0 ? meta->precision : storagePrecision;
            // Firebird gives the scale as a negative power of ten, and the field wants the number
            // of decimals. NUMERIC(9,2) has sqlscale -2 and info.scale 2, while c.scale keeps -2
            // for the conversion.
            info.scale = -v.sqlscale;
            c.scale = v.sqlscale;
            // Up to nine digits without decimals fit a 32-bit integer, so NUMERIC(9,0) is read as
            // a plain number. NUMERIC(18,0) may not fit and is passed on as a decimal.
            if (v.sqlscale == 0 && info.precision < 10) {
                info.type = FieldType::ftInteger;
            } else {
                info.type = FieldType::ftBCD;
                c.decimal = true;
            }
            break;
        }
        case Kind::Float:
        case Kind::Double:
            if (v.sqlscale < 0) {  // dialect 1 keeps wide NUMERICs in doubles
                info.type = FieldType::ftBCD;
                // A double holds about 15 significant decimal digits, so that is the precision
                // assumed when the catalogue has none.
                info.precision = meta && meta->precision > 0 ? meta->precision : 15;
                info.scale = -v.sqlscale;
                c.scale = v.sqlscale;
                c.decimal = true;
            } else {
                info.type = FieldType::ftFloat;
            }
            break;
        case Kind::Date: info.type = FieldType::ftDate; break;
        case Kind::Time: info.type = FieldType::ftTime; break;
        case Kind::Timestamp: info.type = FieldType::ftDateTime; break;
        case Kind::Boolean: info.type = FieldType::ftBoolean; break;
        case Kind::Blob:
            // Subtype 1 is text. For a blob sqlscale is not a scale but the id of the character
            // set, which is why it serves as the fallback below.
            if (v.sqlsubtype == 1) {
                info.type = FieldType::ftMemo;
                // The server translates text blobs to the connection's set; with
                // NONE they arrive in the column's own set.
                int cs = att_->noneConnection ? (meta && meta->charset >= 0 ? meta->charset : v.sqlscale)
                                              : att_->connectionCharset;
                c.codec = att_->codec(cs);
            } else {
                info.type = FieldType::ftBlob;
            }
            break;
        default: break;
        }
    }

    std::map<std::string, RelationColumn> relationColumns(const std::string& relation) {
        std::string quoted;
        // The name becomes a string literal in the query, so a quote within it is doubled: O'Hara
        // is sent as 'O''Hara'.
        for (char ch : relation) {
            quoted += ch;
            if (ch == '\'') quoted += '\'';
        }
        // The last argument is false, which keeps this inner statement from reading the catalogue
        // in turn and so ends the recursion. Names are trimmed in SQL because the catalogue pads
        // them, and a padded name would not match the one in the XSQLVAR.
        Prepared q(att_, tr_,
                   "SELECT TRIM(RF.RDB$FIELD_NAME), "
                   "CASE WHEN F.RDB$COMPUTED_BLR IS NULL THEN 0 ELSE 1 END, "
                   "COALESCE(F.RDB$FIELD_PRECISION, 0), COALESCE(F.RDB$CHARACTER_SET_ID, -1) "
                   "FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
                   "WHERE RF.RDB$RELATION_NAME = '" +
                       quoted + "'",
                   false);
        std::map<std::string, RelationColumn> result;
        std::vector<Value> row;
        while (q.fetch(row)) {
            RelationColumn rc;
            // std::get throws if the value is null. CASE and COALESCE in the query make sure that
            // these three columns hold numbers.
            rc.computed = std::get<std::int64_t>(row[1]) != 0;
            rc.precision = static_cast<int>(std::get<std::int64_t>(row[2]));
            rc.charset = static_cast<int>(std::get<std::int64_t>(row[3]));
            result.emplace(std::get<std::string>(row[0]), rc);
        }
        return result;
    }

    // Text goes into the string `out` already holds, if any: rows handed
    // back for reuse keep their strings' room.
    void readInto(const OutColumn& c, Value& out) {
        const XSQLVAR& v = out_.var(c.var);
        // The indicator is looked at only if the column may be null. A null text column falls
        // through to read, which returns Null and so replaces the string in `out`.
        if ((c.kind == Kind::Text || c.kind == Kind::Fixed) && !((v.sqltype & 1) && *v.sqlind < 0)) {
            std::string* s = std::get_if<std::string>(&out);
            if (!s) s = &out.emplace<std::string>();
            const char* p = v.sqldata;
            if (c.kind == Kind::Text) {
                // A VARYING starts with its length in two bytes. memcpy reads it without assuming
                // anything about alignment or type.
                unsigned short len;
                std::memcpy(&len, p, sizeof len);
                c.codec->decodeInto(std::string_view(p + 2, len), *s);
            } else {
                c.codec->decodeInto(std::string_view(p, static_cast<std::size_t>(v.sqllen)), *s);
                trimFixed(c, *s);
            }
            return;
        }
        out = read(c);
    }

    // Multi-byte sets pad to the byte length; keep the declared length.
    static void trimFixed(const OutColumn& c, std::string& s) {
        // A CHAR(5) in UTF8 arrives as 20 bytes, so "abc" comes with 17 blanks, of which two are
        // kept. Counting is done after decoding, in characters. Columns in one-byte sets have
        // fixedChars 0 and keep their padding as it is.
        if (!c.fixedChars) return;
        std::size_t chars = utf8Length(s);
        while (chars > c.fixedChars && !s.empty() && s.back() == ' ') {
            s.pop_back();
            --chars;
        }
    }

    // Every kind but text, which readInto decodes in place.
    Value read(const OutColumn& c) {
        const XSQLVAR& v = out_.var(c.var);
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
            // Exact numerics stay exact: the digits are built from the integer and never pass
            // through a double. 1234 at scale -2 becomes "12.34".
            if (c.decimal) return Decimal{scaledToDigits(n, c.scale)};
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
            // A time without a date is a fraction of day 0, so 06:00 is 0.25.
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
            // The row holds just the id, so the contents are fetched here, while the transaction
            // is open. When reading ahead, this happens on the reader thread.
            std::string data = readBlob(*att_, tr_, id);
            if (c.codec) return c.codec->decode(data);
            return Bytes{std::move(data)};
        }
        case Kind::Unknown: break;
        }
        return Null{};
    }

    // Members are built in this order: att_ takes over the argument first, and st_ is then made
    // from att_. Putting st_ first would hand it an empty pointer.
    std::shared_ptr<Attachment> att_;
    isc_tr_handle* tr_;
    Statement st_;
    Sqlda out_;
    // Made of 64-bit words, not bytes, so that the storage is aligned for the widest column type.
    std::vector<std::int64_t> buffer_;
    std::vector<ISC_SHORT> inds_;
    std::vector<OutColumn> cols_;
    std::vector<std::unique_ptr<TextCodec>> ownCodecs_;
    std::vector<ColumnInfo> columns_;
    bool executed_ = false;
    bool eof_ = false;
};

// ---- cursor ----------------------------------------------------------------

// Rows are read ahead on a thread of the cursor's own, a few blocks at most,
// so that the engine's work overlaps with what the caller does with them.
// A failure reaches the caller at the row where it happened.
class FirebirdCursor : public Cursor {
public:
    FirebirdCursor(std::shared_ptr<Attachment> att, const std::string& sql)
        : tr_(att, true), prepared_(att, tr_.handle(), sql, true) {
        // Rows are decoded on the reader thread, while other statements of the attachment may use
        // the shared codecs on the caller's thread.
        prepared_.useOwnCodecs();
    }
    // The reader must be joined before the members go, because it uses them, and destroying a
    // running std::thread would end the program.
    ~FirebirdCursor() override { stopReading(); }

    const std::vector<ColumnInfo>& columns() const override { return prepared_.columns(); }

    void execute() override {
        // Runs on the caller's thread, so a statement that cannot start fails here. From the
        // moment the thread is started, fetching from prepared_ is the reader's business alone.
        prepared_.execute();
        try {
            reader_ = std::thread([this] { readAhead(); });
        } catch (const std::system_error&) {
            // No thread: rows are read on demand.
        }
    }

    // Swaps the next row into `row`; what `row` held goes back to the reader
    // with its block, so rows and their strings are made once and reused.
    bool fetch(std::vector<Value>& row) override {
        // Without a thread the row comes straight from the statement, which also covers a fetch
        // without an earlier execute.
        if (!reader_.joinable()) return prepared_.fetch(row);
        // The lock is taken once per block and not once per row; rows within block_ belong to the
        // caller's thread.
        if (next_ >= block_.count) {
            std::unique_lock lock(mutex_);
            if (!block_.rows.empty()) {
                // The count is cleared but the rows stay, so their strings can be filled again.
                // The fresh Block afterwards makes sure that the same block is not handed back
                // twice.
                block_.count = 0;
                spare_.push_back(std::move(block_));
                block_ = Block{};
            }
            changed_.wait(lock, [&] { return !blocks_.empty() || finished_; });
            if (blocks_.empty()) {
                // Reached only when the queue is drained, so rows read before the failure are
                // delivered first. The exchange clears the error: it is thrown once, and later
                // calls return false.
                if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
                return false;
            }
            block_ = std::move(blocks_.front());
            blocks_.pop_front();
            next_ = 0;
            // Taking a block makes room in the queue, and the reader may be waiting for just that.
            changed_.notify_all();
        }
        // The caller's old row moves into the block and returns to the reader with it. This is why
        // `row` should be passed in again unchanged rather than built anew.
        row.swap(block_.rows[next_++]);
        return true;
    }

private:
    static constexpr std::size_t kBlockRows = 256;
    // Room for more than a batch of the walk: the reader goes on while the
    // walk waits for a batch to be written.
    static constexpr std::size_t kMaxBlocks = 16;

    struct Block {
        std::vector<std::vector<Value>> rows;  // the first `count` hold rows read
        std::size_t count = 0;
    };

    void readAhead() {
        // Reading ahead is background work: the threads that wait on the
        // database get the processor first when they wake up.
        sched_param none{};
        // SCHED_BATCH needs a static priority of 0, which the empty parameter supplies. A refusal
        // changes nothing but the timing, so the result is ignored.
        pthread_setschedparam(pthread_self(), SCHED_BATCH, &none);  // best effort
        for (;;) {
            Block block;
            {
                std::lock_guard lock(mutex_);
                // A returned block is preferred because its rows already have room. If there is
                // none, the reader starts with an empty block instead of waiting.
                if (!spare_.empty()) {
                    block = std::move(spare_.back());
                    spare_.pop_back();
                }
            }
            std::exception_ptr error;
            bool end = false;
            // Fetching happens without the lock, so the caller can take finished blocks while the
            // client waits for the server.
            try {
                while (block.count < kBlockRows) {
                    if (block.rows.size() <= block.count) block.rows.emplace_back();
                    if (!prepared_.fetch(block.rows[block.count])) {
                        end = true;
                        break;
                    }
                    // Counted only after a successful fetch, so a row that failed half way is not
                    // among those handed over.
                    ++block.count;
                }
            } catch (...) {
                // An exception must not leave the thread function, which would end the program. It
                // is kept and thrown again by fetch on the caller's thread.
                error = std::current_exception();
                end = true;
            }
            std::unique_lock lock(mutex_);
            // A full queue stops the reader here until the caller takes a block. This is also
            // where a stop request is noticed, so a block already begun is finished first.
            changed_.wait(lock, [&] { return blocks_.size() < kMaxBlocks || stop_; });
            if (stop_) return;
            // The last rows, the error and the end mark are published under one lock. The caller
            // therefore cannot see the end without the rows that came before it.
            if (block.count > 0) blocks_.push_back(std::move(block));
            if (end) {
                error_ = error;
                finished_ = true;
            }
            changed_.notify_all();
            if (end) return;
        }
    }

    void stopReading() noexcept {
        if (!reader_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            // Set under the mutex so that the reader cannot check the flag, miss the notification
            // and then go to sleep.
            stop_ = true;
        }
        changed_.notify_all();
        reader_.join();
    }

    Transaction tr_;  // read-only, read committed, for the cursor's whole life
    Prepared prepared_;

    // Guards blocks_, spare_, finished_, stop_ and error_, which both threads use. block_ and
    // next_ belong to the caller and prepared_ to the reader while it runs.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Block> blocks_;  // read, not yet taken
    std::vector<Block> spare_;  // taken, handed back for reuse
    bool finished_ = false;
    bool stop_ = false;
    std::exception_ptr error_;
    Block block_;  // the one being taken from
    std::size_t next_ = 0;
    std::thread reader_;  // last: started after everything it uses
};

// ---- inserter ----------------------------------------------------------------

enum class ParamKind { Text, Octets, Exact, Double, Date, Time, Timestamp, Boolean, TextBlob, BinaryBlob };

// One value to be sent, with its storage. The XSQLDA points at ind, fixed and the data of text, so
// a Param must not move once it has been set up.
struct Param {
    ParamKind kind = ParamKind::Text;
    std::string column;
    // The position in the caller's list of values, which still includes the read-only columns. If
    // the second of three columns is computed, the two parameters have index 0 and 2.
    std::size_t valueIndex = 0;
    const TextCodec* codec = nullptr;
    std::size_t maxChars = 0;  // text: the column's size in characters (0: unlimited)
    ISC_SHORT scale = 0;
    ISC_SHORT ind = 0;
    std::string text;  // VARYING: two length bytes, then the data
    // Holds any of the values that are not text, including a blob id or a timestamp, which take 8
    // bytes.
    alignas(8) unsigned char fixed[16] = {};
};

// Dialect 1 has no quoted identifiers, so the name is used as it is. In dialect 3 quotes keep the
// exact spelling, and a quote within the name is doubled: a"b becomes "a""b".
std::string quoteIdentifier(const std::string& name, unsigned short dialect) {
    if (dialect < SQL_DIALECT_V6) return name;
    std::string q = "\"";
    for (char c : name) {
        q += c;
        if (c == '"') q += '"';
    }
    return q + "\"";
}

class FirebirdInserter : public Inserter {
public:
    FirebirdInserter(std::shared_ptr<Attachment> att, const std::string& table, const std::vector<ColumnInfo>& columns)
        : att_(att), tr_(att, false, true), st_(att), in_(static_cast<int>(columns.size())) {
        std::string names, marks;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (columns[i].readOnly) continue;  // computed: the database fills it
            Param p;
            p.column = columns[i].name;
            p.valueIndex = i;
            params_.push_back(std::move(p));
            if (!names.empty()) {
                names += ", ";
                marks += ", ";
            }
            names += quoteIdentifier(columns[i].name, att_->dialect);
            marks += "?";
        }
        // If no column can be written, an empty column list would be invalid SQL, so the row is
        // made from the defaults. `table` goes in as given, so the caller must pass it in the form
        // SQL needs.
        const std::string sql = params_.empty() ? "INSERT INTO " + table + " DEFAULT VALUES"
                                                : "INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ")";
        ISC_STATUS_ARRAY st;
        // Prepared in the inserter's own transaction, though insert may execute it in a batch's.
        // Firebird allows that as long as both belong to the same attachment.
        isc_dsql_prepare(st, tr_.handle(), st_.handle(), 0, sql.c_str(), att_->dialect, nullptr);
        check(st);
        in_.resize(static_cast<int>(params_.size()));
        isc_dsql_describe_bind(st, st_.handle(), SQLDA_VERSION1, in_.get());
        check(st);
        // setUp and bind pair params_ with the XSQLDA by index, so the two counts must agree
        // before any of them is used.
        if (in_.count() != static_cast<int>(params_.size()))
            throw DatabaseError("INSERT INTO " + table + ": the statement has " + std::to_string(in_.count()) +
                                " parameters for " + std::to_string(params_.size()) + " columns");
        // Done in a second loop because setUp stores addresses within params_. Adding further
        // elements could move the earlier ones and leave those pointers dangling.
        for (std::size_t i = 0; i < params_.size(); ++i) setUp(params_[i], in_.var(static_cast<int>(i)));
    }

    void insert(const std::vector<Value>& values) override {
        for (std::size_t i = 0; i < params_.size(); ++i) {
            Param& p = params_[i];
            // The list must cover the columns given to the constructor, in the same order,
            // read-only ones included.
            if (p.valueIndex >= values.size()) throw DatabaseError("No value given for field '" + p.column + "'");
            bind(p, in_.var(static_cast<int>(i)), values[p.valueIndex]);
        }
        ISC_STATUS_ARRAY st;
        isc_dsql_execute(st, writing(), st_.handle(), SQLDA_VERSION1, params_.empty() ? nullptr : in_.get());
        // A refused statement is undone by Firebird as a whole: nothing of the row
        // stays, and a batch's transaction goes on. An accepted one is committed
        // by the engine (autocommit) or with the batch.
        check(st);
    }

private:
    // Blobs and rows go into the same transaction.
    isc_tr_handle* writing() { return att_->insertBatch ? att_->insertBatch : tr_.handle(); }

    // Replaces the types described by the server with the ones bind sends, and the server converts
    // them to the column's own. The added bit 1 marks the parameter as nullable, so that its
    // indicator is heeded.
    void setUp(Param& p, XSQLVAR& v) {
        const int type = v.sqltype & ~1;
        switch (type) {
        case SQL_TEXT:
        case SQL_VARYING: {
            const int cs = v.sqlsubtype & 0xFF;
            if (cs == kCharsetOctets) {
                p.kind = ParamKind::Octets;
            } else {
                p.kind = ParamKind::Text;
                p.codec = att_->codec(cs);
                // The size in bytes divided by the bytes of one character, as in classify: sqllen
                // 80 in UTF8 allows 20 characters.
                p.maxChars = static_cast<std::size_t>(v.sqllen / std::max(1, att_->charset(cs).bytesPerChar));
            }
            // CHAR columns are sent as VARYING too. The actual length travels with the data, and
            // the server does the padding.
            v.sqltype = SQL_VARYING | 1;
            break;
        }
        case SQL_SHORT:
        case SQL_LONG:
        case SQL_INT64:
            // Sent as a 64-bit count at the column's scale: the server checks the range.
            p.kind = ParamKind::Exact;
            // The scale is left as described. With scale -2 the value 12.5 is sent as 1250, and
            // the server reads it with the same scale.
            p.scale = v.sqlscale;
            v.sqltype = SQL_INT64 | 1;
            v.sqllen = 8;
            break;
        case SQL_FLOAT:
        case SQL_DOUBLE:
        case SQL_D_FLOAT:
            p.kind = ParamKind::Double;
            v.sqltype = SQL_DOUBLE | 1;
            // Dialect 1 may describe a double with a scale. The value sent is the number itself
            // and not a scaled count, so the scale is cleared.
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
                // The same choice as when reading: the column's own set on a NONE connection,
                // otherwise the connection's set.
                p.codec = att_->codec(att_->noneConnection ? v.sqlscale : att_->connectionCharset);
            } else {
                p.kind = ParamKind::BinaryBlob;
            }
            v.sqltype = SQL_BLOB | 1;
            break;
        default: throw DatabaseError("Field '" + p.column + "' has a type that cannot be written");
        }
        v.sqlind = &p.ind;
    }

    void bind(Param& p, XSQLVAR& v, const Value& value) {
        if (isNull(value)) {
            p.ind = -1;
            // A null has no data, but the pointer is still set to valid storage instead of keeping
            // one from an earlier row.
            v.sqldata = reinterpret_cast<ISC_SCHAR*>(p.fixed);
            return;
        }
        p.ind = 0;
        switch (p.kind) {
        case ParamKind::Text:
        case ParamKind::Octets: {
            std::string data;
            if (p.kind == ParamKind::Text) {
                std::string s = textOf(p, value);
                // Cut by characters before encoding, because the column's size is in characters
                // and a byte limit could split one. Octets are not shortened here.
                if (p.maxChars && utf8Length(s) > p.maxChars) cutToChars(s, p.maxChars);
                data = p.codec->encode(s, p.column);
            } else {
                data = bytesOf(p, value);
            }
            // A VARYING can take 32765 bytes of data beside its two length bytes. Longer data is
            // refused, not cut.
            if (data.size() > 32765) throwTruncation(p.column);
            const auto len = static_cast<unsigned short>(data.size());
            p.text.assign(2, '\0');
            std::memcpy(p.text.data(), &len, 2);
            p.text += data;
            v.sqllen = static_cast<ISC_SHORT>(len);
            // Set again for each row, because assigning to the string may have moved its memory.
            // The return skips the common assignment at the end, which would point to `fixed`.
            v.sqldata = p.text.data();
            return;
        }
        case ParamKind::Exact: {
            const std::int64_t n = scaledOf(p, value);
            std::memcpy(p.fixed, &n, sizeof n);
            break;
        }
        case ParamKind::Double: {
            const double d = doubleOf(p, value);
            std::memcpy(p.fixed, &d, sizeof d);
            break;
        }
        case ParamKind::Date:
        case ParamKind::Time:
        case ParamKind::Timestamp: {
            ISC_LONG date;
            ISC_ULONG ticks;
            // Both parts are worked out, and each type takes what it stores: a date column drops
            // the time and a time column drops the day.
            fromDays(daysOf(p, value), date, ticks);
            if (p.kind == ParamKind::Date) {
                std::memcpy(p.fixed, &date, sizeof date);
            } else if (p.kind == ParamKind::Time) {
                ISC_TIME t = ticks;
                std::memcpy(p.fixed, &t, sizeof t);
            } else {
                ISC_TIMESTAMP ts{date, ticks};
                std::memcpy(p.fixed, &ts, sizeof ts);
            }
            break;
        }
        case ParamKind::Boolean: {
            FB_BOOLEAN b;
            // Booleans and integers are accepted, any integer but 0 counting as true. Other types
            // are refused, among them texts such as "true".
            if (auto* x = std::get_if<bool>(&value))
                b = *x ? 1 : 0;
            else if (auto* i = std::get_if<std::int64_t>(&value))
                b = *i != 0 ? 1 : 0;
            else
                throwInvalid(p.column);
            std::memcpy(p.fixed, &b, sizeof b);
            break;
        }
        case ParamKind::TextBlob:
        case ParamKind::BinaryBlob: {
            const std::string data =
                p.kind == ParamKind::TextBlob ? p.codec->encode(textOf(p, value), p.column) : bytesOf(p, value);
            // The blob must be created in the transaction that will run the INSERT, since its id
            // is of no use in another until the row is stored.
            const ISC_QUAD id = writeBlob(*att_, writing(), data);
            std::memcpy(p.fixed, &id, sizeof id);
            break;
        }
        }
        v.sqldata = reinterpret_cast<ISC_SCHAR*>(p.fixed);
    }

    static void cutToChars(std::string& s, std::size_t chars) {
        std::size_t n = 0;
        for (std::size_t i = 0; i < s.size(); ++i) {
            // Bytes of the form 10xxxxxx continue a UTF-8 character, so counting the others counts
            // characters. With a limit of 3, "Größe" is cut where the fourth character starts,
            // which leaves the four bytes of "Grö".
            if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
                if (n == chars) {
                    s.resize(i);
                    return;
                }
                ++n;
            }
        }
    }

    // Nulls are handled by bind before this is called. Booleans and dates have no agreed text form
    // here and are refused.
    static std::string textOf(const Param& p, const Value& v) {
        if (auto* s = std::get_if<std::string>(&v)) return *s;
        if (auto* b = std::get_if<Bytes>(&v)) return b->data;
        if (auto* d = std::get_if<Decimal>(&v)) return d->digits;
        if (auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
        if (auto* f = std::get_if<double>(&v)) return doubleToText(*f);
        throwInvalid(p.column);
    }

    static std::string bytesOf(const Param& p, const Value& v) {
        if (auto* b = std::get_if<Bytes>(&v)) return b->data;
        if (auto* s = std::get_if<std::string>(&v)) return *s;
        throwInvalid(p.column);
    }

    // Each accepted type goes through decimal text, so range check and rounding are the same for
    // all of them. The integer 7 for a column of scale -2 becomes "7" and then 700.
    static std::int64_t scaledOf(const Param& p, const Value& v) {
        std::optional<std::int64_t> r;
        if (auto* i = std::get_if<std::int64_t>(&v))
            r = digitsToScaled(std::to_string(*i), p.scale, p.column);
        else if (auto* d = std::get_if<Decimal>(&v))
            r = digitsToScaled(d->digits, p.scale, p.column);
        else if (auto* f = std::get_if<double>(&v)) {
            // Infinity and NaN have no decimal digits, so they are reported as out of range before
            // the conversion.
            if (!std::isfinite(*f)) throwOutOfRange(p.column);
            // One decimal more than the column keeps is printed, and digitsToScaled rounds on it.
            // 2.675, which a double holds as slightly less, prints as "2.675" and is stored as 268
            // at scale -2.
            r = digitsToScaled(doubleToFixed(*f, std::max(0, -p.scale) + 1), p.scale, p.column);
        } else if (auto* b = std::get_if<bool>(&v))
            r = digitsToScaled(*b ? "1" : "0", p.scale, p.column);
        else if (auto* s = std::get_if<std::string>(&v))
            r = digitsToScaled(trimmed(*s), p.scale, p.column);
        // Empty here means malformed text or a type none of the branches above takes, such as a
        // date.
        if (!r) throwInvalid(p.column);
        return *r;
    }

    static double doubleOf(const Param& p, const Value& v) {
        if (auto* f = std::get_if<double>(&v)) return *f;
        if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
        if (auto* d = std::get_if<Decimal>(&v)) {
            double x = 0;
            const std::string& s = d->digits;
            // std::from_chars accepts a minus sign but no plus sign, so a leading plus is stepped
            // over.
            const char* b = s.data() + (!s.empty() && s[0] == '+' ? 1 : 0);
            auto r = std::from_chars(b, s.data() + s.size(), x);
            // The whole text must have been read; a number followed by other characters is
            // refused.
            if (r.ec == std::errc() && r.ptr == s.data() + s.size()) return x;
        }
        throwInvalid(p.column);
    }

    // Plain numbers are taken as day counts from 1899-12-30, the same form DateTime has.
    static double daysOf(const Param& p, const Value& v) {
        if (auto* d = std::get_if<DateTime>(&v)) return d->days;
        if (auto* f = std::get_if<double>(&v)) return *f;
        if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
        throwInvalid(p.column);
    }

    std::shared_ptr<Attachment> att_;
    Transaction tr_;  // read committed, autocommit: each row takes effect at once
    Statement st_;
    Sqlda in_;
    std::vector<Param> params_;
};

// ---- session -----------------------------------------------------------------

void attachDatabase(Attachment& att, const std::string& name, const std::string& dpb) {
    ISC_STATUS_ARRAY st;
    // The length 0 tells the client that the name is zero-terminated. The parameter block needs
    // its real length because it contains zero bytes, for instance in the time-out.
    isc_attach_database(st, 0, name.c_str(), &att.db, static_cast<short>(dpb.size()), dpb.data());
    check(st);
}

class FirebirdSession : public Session {
public:
    FirebirdSession(std::shared_ptr<Attachment> att, std::string name, std::string dpb)
        : att_(std::move(att)), name_(std::move(name)), dpb_(std::move(dpb)) {}
    // Cursors and inserters can keep the attachment alive after the session. The pointer into
    // batch_ is therefore cleared before the transaction it refers to is destroyed.
    ~FirebirdSession() override {
        // Unfinished: rolled back by the transaction's destructor.
        att_->insertBatch = nullptr;
        // It holds the password.
        std::fill(dpb_.begin(), dpb_.end(), '\0');
    }

    void execute(const std::string& sql) override {
        // The statement has a transaction of its own, apart from a running insert batch. If it
        // fails, the exception skips the commit and the destructor rolls back.
        Transaction tr(att_, false);
        ISC_STATUS_ARRAY st;
        isc_dsql_execute_immediate(st, &att_->db, tr.handle(), 0, sql.c_str(), att_->dialect, nullptr);
        check(st);
        tr.commit();
    }

    std::unique_ptr<Cursor> prepare(const std::string& sql) override {
        return std::make_unique<FirebirdCursor>(att_, sql);
    }

    // On an attachment of its own, opened the first time: the client takes
    // one call at a time per attachment, and the count may run while a
    // cursor of this session reads ahead. Every statement of this session
    // commits at once, so both see the same rows.
    std::int64_t count(const std::string& selectSql) override {
        if (!countAtt_) {
            auto att = std::make_shared<Attachment>();
            att->dialect = att_->dialect;
            att->noneConnection = att_->noneConnection;
            att->connectionCharset = att_->connectionCharset;
            att->noneCharsetName = att_->noneCharsetName;
            // The table is copied rather than loaded again, since both attachments are to the same
            // database.
            att->charsets = att_->charsets;
            attachDatabase(*att, name_, dpb_);
            // Stored only after the attach has succeeded, so that a failed attempt is repeated by
            // the next count.
            countAtt_ = std::move(att);
        }
        Transaction tr(countAtt_, true);
        std::int64_t n = 0;
        {
            // The inner block ends the statement before its transaction is committed. The given
            // SELECT becomes a derived table, so it must be valid in that place.
            Prepared q(countAtt_, tr.handle(), "SELECT COUNT(*) FROM (" + selectSql + ")", false);
            std::vector<Value> row;
            if (q.fetch(row) && !row.empty())
                if (auto* v = std::get_if<std::int64_t>(&row[0])) n = *v;
        }
        tr.commit();
        return n;
    }

    // True because count works on an attachment of its own and does not disturb a cursor that is
    // reading.
    bool countsBesideCursor() const override { return true; }

    std::unique_ptr<Inserter> prepareInsert(const std::string& table, const std::vector<ColumnInfo>& columns) override {
        return std::make_unique<FirebirdInserter>(att_, table, columns);
    }

    // One commit for the whole run instead of one per row: a refused row is
    // undone by its statement's own savepoint and the transaction goes on.
    void beginInserts() override {
        // Runs do not nest: one that is still open is committed before the new one starts.
        endInserts();
        batch_ = std::make_unique<Transaction>(att_, false);
        att_->insertBatch = batch_->handle();
    }

    void endInserts() override {
        // Without an open run there is nothing to do, so calling this twice does no harm.
        if (!batch_) return;
        // Cleared before the commit, and the transaction is moved to a local variable. Even if the
        // commit throws, no inserter is left with a handle that is gone and the session is ready
        // for a new run.
        att_->insertBatch = nullptr;
        auto batch = std::move(batch_);
        batch->commit();  // a failed commit rolls back in the destructor
    }

private:
    std::shared_ptr<Attachment> att_;
    std::string name_;
    std::string dpb_;  // to attach again for counting
    std::shared_ptr<Attachment> countAtt_;
    std::unique_ptr<Transaction> batch_;
};

// Must run after the attach and before character sets are looked up by name. The few entries set
// first are needed because this very query decodes text columns and so asks for their sets.
void loadCharsets(const std::shared_ptr<Attachment>& att) {
    // Enough to read the catalogue itself; the rest comes from it.
    att->charsets = {
        {0, {"NONE", 1}}, {1, {"OCTETS", 1}}, {2, {"ASCII", 1}}, {3, {"UNICODE_FSS", 3}}, {4, {"UTF8", 4}}};
    Transaction tr(att, true);
    {
        Prepared q(att, tr.handle(),
                   "SELECT RDB$CHARACTER_SET_ID, TRIM(RDB$CHARACTER_SET_NAME), COALESCE(RDB$BYTES_PER_CHARACTER, 1) "
                   "FROM RDB$CHARACTER_SETS",
                   false);
        std::vector<Value> row;
        while (q.fetch(row)) {
            const int id = static_cast<int>(std::get<std::int64_t>(row[0]));
            // Overwrites the provisional entry of the same id or adds a new one, so the catalogue
            // has the last word.
            att->charsets[id] =
                CharsetInfo{std::get<std::string>(row[1]), static_cast<int>(std::get<std::int64_t>(row[2]))};
        }
    }
    tr.commit();
}

// Tells the colon of a drive from the one after a host name. It is a drive if a single letter
// stands before it, at the start or after another colon: true for C:\x and for the second colon of
// srv:C:\x, false for srv:\x. A host name of one letter counts as a drive.
bool isDriveLetter(const std::string& s, std::size_t colon) {
    if (colon == 0) return false;
    const char c = s[colon - 1];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    return letter && (colon == 1 || s[colon - 2] == ':');
}

}  // namespace

// Turns backslashes into slashes and drops those that separate nothing. srv:C:\data\x.fdb becomes
// srv:C:/data/x.fdb, srv:\sales becomes srv:sales, and \\srv\data\x.fdb becomes srv/data/x.fdb.
std::string firebirdAttachName(const std::string& dbName) {
    std::string out;
    out.reserve(dbName.size());
    for (std::size_t i = 0; i < dbName.size(); ++i) {
        const char c = dbName[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        const bool atStart = i == 0;
        const char prev = atStart ? '\0' : dbName[i - 1];
        const char next = i + 1 < dbName.size() ? dbName[i + 1] : '\0';
        // i - 1 is the position of the colon. At the start prev is a zero character, so the
        // function is not called with a wrapped index.
        const bool afterHost = prev == ':' && !isDriveLetter(dbName, i - 1);
        // Of several separators in a row one is kept: a\\b and a\/b both give a/b. Slashes that
        // were already in the name are copied as they are.
        if (atStart || afterHost || prev == '/' || prev == '\\' || next == '/') continue;
        out += '/';
    }
    return out;
}

// The order matters: attach first, then load the character sets, then find the connection's set
// among them. If a step throws, the attachment is released with its last shared pointer.
std::unique_ptr<Session> openFirebirdSession(const std::string& connectionString) {
    const Settings s = parseSettings(connectionString);
    auto att = std::make_shared<Attachment>();
    att->dialect = s.dialect;
    att->noneConnection = s.charset == "NONE";
    att->noneCharsetName = s.noneCharset;

    // The block starts with a version byte, followed by entries of tag, length and value. An empty
    // user name or password gets no entry at all.
    std::string dpb(1, static_cast<char>(isc_dpb_version1));
    if (!s.user.empty()) addDpbString(dpb, isc_dpb_user_name, s.user, "The user name");
    if (!s.password.empty()) addDpbString(dpb, isc_dpb_password, s.password, "The password");
    addDpbString(dpb, isc_dpb_lc_ctype, s.charset, "The character set name");
    // Same login time-out as the ODBC connections; no statement time-out.
    const int timeout = 15;
    dpb += static_cast<char>(isc_dpb_connect_timeout);
    dpb += static_cast<char>(4);
    // Numbers in the block are written with the lowest byte first, so 15 becomes the bytes 15, 0,
    // 0, 0 whatever the machine's byte order.
    for (int i = 0; i < 4; ++i) dpb += static_cast<char>((timeout >> (8 * i)) & 0xFF);

    const std::string name = firebirdAttachName(s.dbName);
    attachDatabase(*att, name, dpb);
    loadCharsets(att);
    // The server knows the set by name, but the codecs go by id, so the id is looked up in the
    // loaded table. If no name matches, connectionCharset keeps its default.
    if (!att->noneConnection) {
        for (const auto& [id, info] : att->charsets)
            if (upperAscii(info.name) == s.charset) att->connectionCharset = id;
    }
    att->codec(kCharsetNone);  // an unknown NoneCharset fails here, not on the first row
    return std::make_unique<FirebirdSession>(std::move(att), name, std::move(dpb));
}

}  // namespace tabrino::da
