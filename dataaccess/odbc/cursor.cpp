// The ODBC cursor: a prepared SELECT and the reading of its rows.

#include "dataaccess/odbc/cursor.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "dataaccess/common/ascii.h"
#include "dataaccess/errors.h"
#include "dataaccess/odbc/session.h"
#include "dataaccess/odbc/values.h"

namespace tabrino::da::odbc {

// Prepares the statement and learns its columns, leaving the run to the first fetch wherever the
// driver can describe a statement that has not run. The handle is made from link_, so link_ has to
// be initialized before stmt_.
OdbcCursor::OdbcCursor(std::shared_ptr<Link> link, std::string sql)
    : link_(std::move(link)), stmt_(newStatement(*link_)) {
    freeConnection(*link_);
    SQLSMALLINT count = 0;
    {
        // The block ends this Waiting before execute() below sets up its own for the same
        // statement.
        Waiting waiting(*link_, stmt_.get());
        check(SQLPrepare(stmt_.get(), sqlText(sql), SQL_NTS), SQL_HANDLE_STMT, stmt_.get(), "SQLPrepare",
              link_->family);
        // A failure here is not reported: like a count of 0 it leads to running the statement
        // first, and describe() then checks the same call.
        if (!succeeded(SQLNumResultCols(stmt_.get(), &count))) count = 0;
    }
    if (count == 0) {
        // A driver that cannot describe a statement before running it:
        // run it now and describe the result.
        execute();
    }
    describe();
    // Skipped once the statement has run: the catalogue query uses the same link, which this
    // cursor's open result may be occupying.
    if (!executed_) markComputedColumns(sql);
}

OdbcCursor::~OdbcCursor() {
    // active is a plain pointer and would dangle after this cursor. It is cleared only if it still
    // points here, since another cursor may have taken the link since.
    if (link_->active == this) link_->active = nullptr;
}

void OdbcCursor::execute() {
    // Both the constructor and fetch() may call this; the second call does nothing.
    if (executed_) return;
    // Needed again although the constructor did it: another cursor may have used the link between
    // preparing and the first fetch.
    freeConnection(*link_);
    SQLRETURN rc;
    {
        Waiting waiting(*link_, stmt_.get());
        rc = SQLExecute(stmt_.get());
    }
    // SQL_NO_DATA is how ODBC reports a statement that ran but affected no rows, so it is not an
    // error.
    if (rc != SQL_NO_DATA) check(rc, SQL_HANDLE_STMT, stmt_.get(), "SQLExecute", link_->family);
    // Set after the check, so a failed run leaves the cursor unexecuted and the next fetch tries
    // again.
    executed_ = true;
    // Marks this cursor as the one whose result occupies the link, until its rows are read to the
    // end, moved into memory, or the cursor is destroyed.
    if (link_->oneActiveStatement) link_->active = this;
    if (link_->family == DriverFamily::MariaDB) {
        // The connector holds the whole result and knows its size.
        SQLLEN rows = -1;
        if (succeeded(SQLRowCount(stmt_.get(), &rows)) && rows >= 0) reported_ = rows;
    }
}

bool OdbcCursor::fetch(std::vector<Value>& row) {
    if (!executed_) execute();
    // After readRestIntoMemory the remaining rows come from rest_, in the order the driver gave
    // them, and the statement is not touched again.
    if (inMemory_) {
        if (rest_.empty()) return false;
        row = std::move(rest_.front());
        rest_.pop_front();
        return true;
    }
    return fetchFromDriver(row);
}

// Takes the unread rows off the driver so that the link can serve another statement. The statement
// must have run already: this goes straight to SQLFetch and does not call execute().
void OdbcCursor::readRestIntoMemory() {
    inMemory_ = true;
    if (link_->active == this) link_->active = nullptr;
    // One vector serves all rows; it is empty or unspecified after the move, and fetchFromDriver
    // sizes it anew.
    std::vector<Value> row;
    while (fetchFromDriver(row)) rest_.push_back(std::move(row));
}

bool OdbcCursor::fetchFromDriver(std::vector<Value>& row) {
    Waiting waiting(*link_, stmt_.get());
    SQLRETURN rc = SQLFetch(stmt_.get());
    // SQL_CLOSE drops the result but keeps the statement prepared.
    if (rc == SQL_NO_DATA) {
        // The whole result is read: the connection is free again.
        SQLFreeStmt(stmt_.get(), SQL_CLOSE);
        if (link_->active == this) link_->active = nullptr;
        return false;
    }
    check(rc, SQL_HANDLE_STMT, stmt_.get(), "SQLFetch", link_->family);
    row.resize(columns_.size());
    // Columns are read in ascending order, which many drivers demand of SQLGetData. ordinals_
    // bridges the columns describe() left out: if the second of three has an unknown type,
    // ordinals_ is {1, 3} and row[1] comes from column 3.
    for (std::size_t i = 0; i < columns_.size(); ++i) row[i] = read(ordinals_[i], columns_[i].type);
    return true;
}

void OdbcCursor::describe() {
    SQLSMALLINT count = 0;
    check(SQLNumResultCols(stmt_.get(), &count), SQL_HANDLE_STMT, stmt_.get(), "SQLNumResultCols", link_->family);
    // columns_ and ordinals_ are filled in step, one entry each per usable column; fetchFromDriver
    // relies on equal indexes.
    columns_.clear();
    ordinals_.clear();
    for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(count); ++c) {
        std::vector<SQLCHAR> name(512);
        SQLSMALLINT nameLength = 0;
        SQLSMALLINT sqlType = 0;
        SQLULEN size = 0;
        SQLSMALLINT digits = 0;
        SQLSMALLINT nullable = SQL_NULLABLE_UNKNOWN;
        check(SQLDescribeCol(stmt_.get(), c, name.data(), static_cast<SQLSMALLINT>(name.size()), &nameLength, &sqlType,
                             &size, &digits, &nullable),
              SQL_HANDLE_STMT, stmt_.get(), "SQLDescribeCol", link_->family);
        // nameLength leaves out the terminator, so 512 bytes hold at most 511. A name of 600 is
        // cut at first; the buffer then grows to 601 and the driver is asked again.
        if (nameLength >= static_cast<SQLSMALLINT>(name.size())) {
            name.resize(static_cast<std::size_t>(nameLength) + 1);
            check(SQLDescribeCol(stmt_.get(), c, name.data(), static_cast<SQLSMALLINT>(name.size()), &nameLength,
                                 &sqlType, &size, &digits, &nullable),
                  SQL_HANDLE_STMT, stmt_.get(), "SQLDescribeCol", link_->family);
        }
        FieldType type = mapColumnType(sqlType, size, digits, link_->family);
        // Left out of both lists, so the column appears neither in the description nor in the
        // rows.
        if (type == FieldType::ftUnknown) continue;
        // Numbered by the database (IDENTITY, AUTO_INCREMENT): an integer
        // column of that kind is an auto-increment field.
        SQLLEN autoUnique = SQL_FALSE;
        const bool identity =
            succeeded(SQLColAttribute(stmt_.get(), c, SQL_DESC_AUTO_UNIQUE_VALUE, nullptr, 0, nullptr, &autoUnique)) &&
            autoUnique == SQL_TRUE;
        // Only the type depends on being an integer: a numbered DECIMAL column keeps its type but
        // still has identity set.
        if (identity && isIntegerType(type)) type = FieldType::ftAutoInc;
        ColumnInfo info;
        // The length is kept between 0 and the buffer less its terminator, whatever the driver
        // reported.
        info.name.assign(
            reinterpret_cast<const char*>(name.data()),
            std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(nameLength, 0)), name.size() - 1));
        info.type = type;
        info.identity = identity;
        // An unknown answer counts as nullable.
        info.nullable = nullable != SQL_NO_NULLS;
        // Drivers report huge sizes for unbounded columns; 4294967295 would turn negative as an
        // int, so it is capped at INT_MAX.
        const int clamped = size > static_cast<SQLULEN>(INT_MAX) ? INT_MAX : static_cast<int>(size);
        switch (type) {
        case FieldType::ftString:
        case FieldType::ftFixedChar:
        case FieldType::ftWideString:
        case FieldType::ftBytes:
        case FieldType::ftVarBytes: info.size = clamped; break;
        case FieldType::ftBCD:
        case FieldType::ftInteger:
            info.precision = clamped;
            info.scale = digits;
            break;
        default: break;  // long data, GUIDs and the rest have no size of their own
        }
        // Only a definite read-only answer makes the field read-only; a failed call or an unknown
        // state leaves it writable.
        SQLLEN updatable = SQL_ATTR_READWRITE_UNKNOWN;
        if (succeeded(SQLColAttribute(stmt_.get(), c, SQL_DESC_UPDATABLE, nullptr, 0, nullptr, &updatable)))
            info.readOnly = updatable == SQL_ATTR_READONLY;
        columns_.push_back(std::move(info));
        ordinals_.push_back(c);
    }
}

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The table of "SELECT * FROM <table>", as written there; empty for any
// other statement.
std::string selectStarTable(const std::string& sql) {
    // The views point into sql, which outlives them; the table name is returned as a copy.
    std::vector<std::string_view> words;
    std::string_view s(sql);
    for (std::size_t i = 0; i < s.size();) {
        while (i < s.size() && isSpace(s[i])) ++i;
        const std::size_t start = i;
        while (i < s.size() && !isSpace(s[i])) ++i;
        if (i > start) words.push_back(s.substr(start, i - start));
    }
    // Exactly four words, so a WHERE clause or an alias rules the statement out, and so does a
    // quoted name with a blank: "SELECT * FROM [my table]" has five.
    if (words.size() != 4 || !ascii::equalsNoCase(words[0], "SELECT") || words[1] != "*" ||
        !ascii::equalsNoCase(words[2], "FROM"))
        return {};
    return std::string(words[3]);
}

}  // namespace

// Columns the database computes are never written, but MariaDB's
// connector reports its generated columns as updatable: the catalogue
// names them. Asked for "SELECT * FROM <table>" only, the form whose
// columns are appended to, once per table. SQL Server's computed columns
// come marked by the server already; its catalogue is asked all the same.
void OdbcCursor::markComputedColumns(const std::string& sql) {
    if (link_->family != DriverFamily::MariaDB && link_->family != DriverFamily::FreeTDS) return;
    const std::string table = selectStarTable(sql);
    if (table.empty() || columns_.empty()) return;
    std::vector<std::string> computed;
    try {
        // The catalogue view compares bare names, so the backticks have to go; OBJECT_ID parses a
        // quoted or schema-qualified name itself and gets it as written.
        if (link_->family == DriverFamily::MariaDB)
            computed = textColumn(*link_,
                                  "SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() "
                                  "AND TABLE_NAME = ? AND IS_GENERATED = 'ALWAYS'",
                                  unquoteBackticks(table));
        else
            computed = textColumn(
                *link_, "SELECT name FROM sys.columns WHERE object_id = OBJECT_ID(?) AND is_computed = 1", table);
    } catch (const DatabaseError& e) {
        // Without the catalogue the driver's word stands.
        if (e.connectionLost()) throw;
        // Only a lost connection goes on to the caller; after other database errors the columns
        // stay as describe() left them.
        return;
    }
    // Names are compared without case, and the flag is only ever set here: a column the driver
    // called read-only stays so.
    for (ColumnInfo& column : columns_)
        for (const std::string& name : computed)
            if (ascii::equalsNoCase(column.name, name)) column.readOnly = true;
}

// Reads a value of any length through chunk_, one SQLGetData call per piece, and returns false for
// null, which an empty value is not.
bool OdbcCursor::readPieces(SQLUSMALLINT column, SQLSMALLINT cType, std::string& out) {
    out.clear();
    // Text pieces end in a terminator that is not part of the value, so they carry one byte less
    // than the buffer holds.
    const std::size_t room = chunk_.size() - (cType == SQL_C_CHAR ? 1 : 0);
    for (bool first = true;; first = false) {
        SQLLEN indicator = 0;
        SQLRETURN rc =
            SQLGetData(stmt_.get(), column, cType, chunk_.data(), static_cast<SQLLEN>(chunk_.size()), &indicator);
        // The previous piece was the last one.
        if (rc == SQL_NO_DATA) return true;
        check(rc, SQL_HANDLE_STMT, stmt_.get(), "SQLGetData", link_->family);
        // Null can only be told by the first call; after a piece has been read it means the end of
        // the value.
        if (indicator == SQL_NULL_DATA) return !first;
        const bool known = indicator != SQL_NO_TOTAL && indicator >= 0;
        // The indicator is what was left before this call. With a buffer of 4096 and a text of
        // 5000, the first call reports 5000 and gives 4095 bytes; the second reports 905, which
        // fits, and ends the loop.
        const bool last = known && static_cast<std::size_t>(indicator) <= room;
        out.append(chunk_.data(), last ? static_cast<std::size_t>(indicator) : room);
        // FreeTDS answers a variant's every piece with a warning, never
        // SQL_SUCCESS: a piece that the indicator says fits is the last.
        if (rc == SQL_SUCCESS || last) return true;
    }
}

// For types of fixed length, which arrive whole in one call. On null it returns false and the
// callers discard out.
template <typename T>
bool OdbcCursor::readFixed(SQLUSMALLINT column, SQLSMALLINT cType, T& out) {
    SQLLEN indicator = 0;
    check(SQLGetData(stmt_.get(), column, cType, &out, sizeof out, &indicator), SQL_HANDLE_STMT, stmt_.get(),
          "SQLGetData", link_->family);
    return indicator != SQL_NULL_DATA;
}

Value OdbcCursor::read(SQLUSMALLINT column, FieldType type) {
    // A variant as the text of its value: the driver tells no base type.
    if (isTextType(type) || type == FieldType::ftBCD || type == FieldType::ftVariant) {
        // Exact numerics travel as text too, since a double would lose digits beyond its
        // precision.
        std::string text;
        if (!readPieces(column, SQL_C_CHAR, text)) return Null{};
        if (type == FieldType::ftBCD) return decimalFromDriverText(text);
        if (type == FieldType::ftGuid) return guidFromDriver(std::move(text));
        return text;
    }
    if (isBinaryType(type)) {
        std::string data;
        if (!readPieces(column, SQL_C_BINARY, data)) return Null{};
        return Bytes{std::move(data)};
    }
    if (isIntegerType(type)) {
        // Integer fields of whatever width are fetched as 64 bits, the width Value holds.
        SQLBIGINT v = 0;
        // The condition is evaluated first, so v is filled before a Value is made from it; the
        // cases below rely on the same order.
        return readFixed(column, SQL_C_SBIGINT, v) ? Value(static_cast<std::int64_t>(v)) : Value(Null{});
    }
    switch (type) {
    case FieldType::ftFloat: {
        double v = 0;
        return readFixed(column, SQL_C_DOUBLE, v) ? Value(v) : Value(Null{});
    }
    case FieldType::ftBoolean: {
        unsigned char v = 0;
        return readFixed(column, SQL_C_BIT, v) ? Value(v != 0) : Value(Null{});
    }
    case FieldType::ftDate: {
        SQL_DATE_STRUCT v{};
        return readFixed(column, SQL_C_TYPE_DATE, v) ? Value(fromDate(v)) : Value(Null{});
    }
    case FieldType::ftTime: {
        SQL_TIME_STRUCT v{};
        return readFixed(column, SQL_C_TYPE_TIME, v) ? Value(fromTime(v)) : Value(Null{});
    }
    case FieldType::ftDateTime: {
        SQL_TIMESTAMP_STRUCT v{};
        return readFixed(column, SQL_C_TYPE_TIMESTAMP, v) ? Value(fromTimestamp(v)) : Value(Null{});
    }
    // A type with no reading here gives null without asking the driver.
    default: return Null{};
    }
}

}  // namespace tabrino::da::odbc
