#include "dataaccess/odbc/session.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include "dataaccess/errors.h"
#include "dataaccess/odbc/handles.h"
#include "dataaccess/odbc/settings.h"
#include "dataaccess/odbc/values.h"

namespace tabrino::da::odbc {

namespace {

class OdbcCursor;

// The connection, shared by the session and every statement made on it, so
// that no statement handle outlives its connection handle.
struct Link {
    EnvHandle env;
    DbcHandle dbc;
    DriverFamily family = DriverFamily::Other;
    std::string quoteOpen;
    std::string quoteClose;
    // Drivers with one active statement per connection (FreeTDS without
    // MARS): the cursor whose unread rows hold the connection.
    bool oneActiveStatement = false;
    OdbcCursor* active = nullptr;
    // Left in manual commit by parameter arrays, with nothing uncommitted.
    bool manualCommit = false;
};

// Frees the connection for another statement: a cursor still holding it
// reads its remaining rows into memory first, and autocommit is on again.
void freeConnection(Link& link);
// The same, leaving the commit mode as it is (for parameter arrays).
void releaseActiveCursor(Link& link);

SQLCHAR* sqlText(std::string& s) { return reinterpret_cast<SQLCHAR*>(s.data()); }

std::string getInfoText(SQLHDBC dbc, SQLUSMALLINT what) {
    char buffer[256] = {};
    SQLSMALLINT length = 0;
    if (!succeeded(SQLGetInfo(dbc, what, buffer, sizeof buffer, &length))) return {};
    return std::string(buffer, strnlen(buffer, sizeof buffer));
}

bool icontains(std::string_view text, std::string_view part) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    auto it = std::search(text.begin(), text.end(), part.begin(), part.end(),
                          [&](char a, char b) { return lower(a) == lower(b); });
    return it != text.end();
}

void replaceAll(std::string& text, const std::string& what, const std::string& with) {
    if (what.empty()) return;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + with.size()))
        text.replace(pos, what.size(), with);
}

// Reads the remaining results of a statement so that every error of a batch
// surfaces and the connection is free for the next statement.
void drainResults(SQLHSTMT stmt) {
    for (;;) {
        SQLRETURN rc = SQLMoreResults(stmt);
        if (rc == SQL_NO_DATA) return;
        check(rc, SQL_HANDLE_STMT, stmt, "SQLMoreResults");
    }
}

StmtHandle newStatement(const Link& link) {
    StmtHandle stmt;
    stmt.allocate(link.dbc.get());
    return stmt;
}

// ---------------------------------------------------------------------------

class OdbcCursor final : public Cursor {
public:
    OdbcCursor(std::shared_ptr<Link> link, std::string sql) : link_(std::move(link)), stmt_(newStatement(*link_)) {
        freeConnection(*link_);
        check(SQLPrepare(stmt_.get(), sqlText(sql), SQL_NTS), SQL_HANDLE_STMT, stmt_.get(), "SQLPrepare");
        SQLSMALLINT count = 0;
        if (!succeeded(SQLNumResultCols(stmt_.get(), &count)) || count == 0) {
            // A driver that cannot describe a statement before running it:
            // run it now and describe the result.
            execute();
        }
        describe();
    }

    ~OdbcCursor() override {
        if (link_->active == this) link_->active = nullptr;
    }
    OdbcCursor(const OdbcCursor&) = delete;
    OdbcCursor& operator=(const OdbcCursor&) = delete;

    const std::vector<ColumnInfo>& columns() const override { return columns_; }

    void execute() override {
        if (executed_) return;
        freeConnection(*link_);
        SQLRETURN rc = SQLExecute(stmt_.get());
        if (rc != SQL_NO_DATA) check(rc, SQL_HANDLE_STMT, stmt_.get(), "SQLExecute");
        executed_ = true;
        if (link_->oneActiveStatement) link_->active = this;
        if (link_->family == DriverFamily::MariaDB) {
            // The connector holds the whole result and knows its size.
            SQLLEN rows = -1;
            if (succeeded(SQLRowCount(stmt_.get(), &rows)) && rows >= 0) reported_ = rows;
        }
    }

    bool fetch(std::vector<Value>& row) override {
        if (!executed_) execute();
        if (inMemory_) {
            if (rest_.empty()) return false;
            row = std::move(rest_.front());
            rest_.pop_front();
            return true;
        }
        return fetchFromDriver(row);
    }

    // Another statement needs the connection: the rows not read yet move to
    // memory, as a client-side cursor would hold them.
    void readRestIntoMemory() {
        inMemory_ = true;
        if (link_->active == this) link_->active = nullptr;
        std::vector<Value> row;
        while (fetchFromDriver(row)) rest_.push_back(std::move(row));
    }

    std::int64_t reportedCount() const override { return reported_; }

private:
    bool fetchFromDriver(std::vector<Value>& row) {
        SQLRETURN rc = SQLFetch(stmt_.get());
        if (rc == SQL_NO_DATA) {
            // The whole result is read: the connection is free again.
            SQLFreeStmt(stmt_.get(), SQL_CLOSE);
            if (link_->active == this) link_->active = nullptr;
            return false;
        }
        check(rc, SQL_HANDLE_STMT, stmt_.get(), "SQLFetch");
        row.resize(columns_.size());
        for (std::size_t i = 0; i < columns_.size(); ++i) row[i] = read(ordinals_[i], columns_[i].type);
        return true;
    }

    void describe() {
        SQLSMALLINT count = 0;
        check(SQLNumResultCols(stmt_.get(), &count), SQL_HANDLE_STMT, stmt_.get(), "SQLNumResultCols");
        columns_.clear();
        ordinals_.clear();
        for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(count); ++c) {
            std::vector<SQLCHAR> name(512);
            SQLSMALLINT nameLength = 0;
            SQLSMALLINT sqlType = 0;
            SQLULEN size = 0;
            SQLSMALLINT digits = 0;
            SQLSMALLINT nullable = SQL_NULLABLE_UNKNOWN;
            check(SQLDescribeCol(stmt_.get(), c, name.data(), static_cast<SQLSMALLINT>(name.size()), &nameLength,
                                 &sqlType, &size, &digits, &nullable),
                  SQL_HANDLE_STMT, stmt_.get(), "SQLDescribeCol");
            if (nameLength >= static_cast<SQLSMALLINT>(name.size())) {
                name.resize(static_cast<std::size_t>(nameLength) + 1);
                check(SQLDescribeCol(stmt_.get(), c, name.data(), static_cast<SQLSMALLINT>(name.size()), &nameLength,
                                     &sqlType, &size, &digits, &nullable),
                      SQL_HANDLE_STMT, stmt_.get(), "SQLDescribeCol");
            }
            const FieldType type = mapColumnType(sqlType, size, digits, link_->family);
            if (type == FieldType::ftUnknown) continue;
            ColumnInfo info;
            info.name.assign(
                reinterpret_cast<const char*>(name.data()),
                std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(nameLength, 0)), name.size() - 1));
            info.type = type;
            info.nullable = nullable != SQL_NO_NULLS;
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
            SQLLEN updatable = SQL_ATTR_READWRITE_UNKNOWN;
            if (succeeded(SQLColAttribute(stmt_.get(), c, SQL_DESC_UPDATABLE, nullptr, 0, nullptr, &updatable)))
                info.readOnly = updatable == SQL_ATTR_READONLY;
            columns_.push_back(std::move(info));
            ordinals_.push_back(c);
        }
    }

    // Long data arrives in pieces; returns false for a null.
    bool readPieces(SQLUSMALLINT column, SQLSMALLINT cType, std::string& out) {
        out.clear();
        const std::size_t room = chunk_.size() - (cType == SQL_C_CHAR ? 1 : 0);
        for (bool first = true;; first = false) {
            SQLLEN indicator = 0;
            SQLRETURN rc =
                SQLGetData(stmt_.get(), column, cType, chunk_.data(), static_cast<SQLLEN>(chunk_.size()), &indicator);
            if (rc == SQL_NO_DATA) return true;
            check(rc, SQL_HANDLE_STMT, stmt_.get(), "SQLGetData");
            if (indicator == SQL_NULL_DATA) return !first;
            std::size_t got = room;
            if (indicator != SQL_NO_TOTAL && indicator >= 0 && static_cast<std::size_t>(indicator) < room)
                got = static_cast<std::size_t>(indicator);
            out.append(chunk_.data(), got);
            if (rc == SQL_SUCCESS) return true;
        }
    }

    template <typename T>
    bool readFixed(SQLUSMALLINT column, SQLSMALLINT cType, T& out) {
        SQLLEN indicator = 0;
        check(SQLGetData(stmt_.get(), column, cType, &out, sizeof out, &indicator), SQL_HANDLE_STMT, stmt_.get(),
              "SQLGetData");
        return indicator != SQL_NULL_DATA;
    }

    Value read(SQLUSMALLINT column, FieldType type) {
        if (isTextType(type) || type == FieldType::ftBCD) {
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
            SQLBIGINT v = 0;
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
        default: return Null{};
        }
    }

    std::shared_ptr<Link> link_;
    StmtHandle stmt_;
    std::vector<ColumnInfo> columns_;
    std::vector<SQLUSMALLINT> ordinals_;  // column numbers of the known columns
    std::vector<char> chunk_ = std::vector<char>(32 * 1024);
    std::int64_t reported_ = -1;
    bool executed_ = false;
    bool inMemory_ = false;
    std::deque<std::vector<Value>> rest_;
};

void releaseActiveCursor(Link& link) {
    if (link.oneActiveStatement && link.active != nullptr) link.active->readRestIntoMemory();
}

void freeConnection(Link& link) {
    releaseActiveCursor(link);
    if (link.manualCommit) {
        check(SQLSetConnectAttr(link.dbc.get(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON),
                                SQL_IS_UINTEGER),
              SQL_HANDLE_DBC, link.dbc.get(), "SQLSetConnectAttr");
        link.manualCommit = false;
    }
}

// ---------------------------------------------------------------------------

// The SQL type a column's own values are sent as.
SQLSMALLINT columnSqlType(FieldType type) {
    switch (type) {
    case FieldType::ftString: return SQL_VARCHAR;
    case FieldType::ftFixedChar: return SQL_CHAR;
    case FieldType::ftWideString: return SQL_WVARCHAR;
    case FieldType::ftMemo: return SQL_LONGVARCHAR;
    case FieldType::ftWideMemo: return SQL_WLONGVARCHAR;
    case FieldType::ftGuid: return SQL_GUID;
    case FieldType::ftSmallint: return SQL_SMALLINT;
    case FieldType::ftInteger:
    case FieldType::ftWord: return SQL_INTEGER;
    case FieldType::ftLargeint:
    case FieldType::ftAutoInc: return SQL_BIGINT;
    case FieldType::ftBoolean: return SQL_BIT;
    case FieldType::ftFloat: return SQL_DOUBLE;
    case FieldType::ftBCD: return SQL_DECIMAL;
    case FieldType::ftDate: return SQL_TYPE_DATE;
    case FieldType::ftTime: return SQL_TYPE_TIME;
    case FieldType::ftDateTime: return SQL_TYPE_TIMESTAMP;
    case FieldType::ftBytes: return SQL_BINARY;
    case FieldType::ftVarBytes: return SQL_VARBINARY;
    case FieldType::ftBlob: return SQL_LONGVARBINARY;
    default: return SQL_VARCHAR;
    }
}

// One parameter's storage; lives as long as the Inserter, so that a driver
// that reads bound buffers late never reads freed memory.
struct ParamBuffer {
    std::string bytes;  // text, decimal digits, binary
    SQLBIGINT integer = 0;
    double number = 0;
    unsigned char bit = 0;
    SQL_TIMESTAMP_STRUCT timestamp{};
    SQL_DATE_STRUCT date{};
    SQL_TIME_STRUCT time{};
    SQLLEN indicator = 0;
};

// One column of a parameter array (column-wise binding): `count` elements
// of `width` bytes each and their length/null indicators.
// How a null parameter of a column is described to the driver: decimals and
// time stamps need their precision, binary columns a binary C type.
void describeNullParameter(const ColumnInfo& column, SQLSMALLINT sqlType, SQLULEN& size, SQLSMALLINT& digits,
                           SQLSMALLINT& cType) {
    if (column.type == FieldType::ftBCD) {
        size = static_cast<SQLULEN>(std::clamp(column.precision, 1, 38));
        digits = static_cast<SQLSMALLINT>(std::clamp(column.scale, 0, static_cast<int>(size)));
    } else if (sqlType == SQL_TYPE_TIMESTAMP) {
        size = 23;
        digits = 3;
    } else if (isBinaryType(column.type)) {
        cType = SQL_C_BINARY;
    }
}

// One column of a parameter array and how it is bound.
struct ArrayColumn {
    std::vector<char> data;
    std::vector<SQLLEN> indicators;
    SQLSMALLINT cType = SQL_C_CHAR;
    SQLSMALLINT sqlType = SQL_VARCHAR;
    SQLULEN size = 1;
    SQLSMALLINT digits = 0;
    SQLLEN width = 0;
};

// The rows of one parameter array, ready to bind.
struct ArrayBatch final : RowBatch {
    std::vector<ArrayColumn> columns;
    std::size_t rows = 0;
};

// Larger arrays than this (per column) go row by row: a few huge texts must
// not make the memory grow with the batch.
constexpr std::size_t kMaxArrayBytes = std::size_t{16} << 20;

class OdbcInserter final : public Inserter {
public:
    OdbcInserter(std::shared_ptr<Link> link, const std::string& table, std::vector<ColumnInfo> columns)
        : link_(std::move(link)),
          table_(table),
          columns_(std::move(columns)),
          params_(columns_.size()),
          stmt_(newStatement(*link_)) {
        std::string sql = "INSERT INTO " + table;
        if (columns_.empty()) {
            sql += link_->family == DriverFamily::MariaDB ? " () VALUES ()" : " DEFAULT VALUES";
        } else {
            std::string names;
            std::string marks;
            for (const ColumnInfo& c : columns_) {
                if (!names.empty()) {
                    names += ", ";
                    marks += ", ";
                }
                names += quote(c.name);
                marks += '?';
            }
            sql += " (" + names + ") VALUES (" + marks + ")";
        }
        freeConnection(*link_);
        check(SQLPrepare(stmt_.get(), sqlText(sql), SQL_NTS), SQL_HANDLE_STMT, stmt_.get(), "SQLPrepare");
    }

    void insert(const std::vector<Value>& values) override {
        if (values.size() != columns_.size()) throw DatabaseError("Wrong number of values for the insert");
        freeConnection(*link_);
        SQLHSTMT stmt = stmt_.get();
        SQLFreeStmt(stmt, SQL_CLOSE);
        check(SQLFreeStmt(stmt, SQL_RESET_PARAMS), SQL_HANDLE_STMT, stmt, "SQLFreeStmt");
        for (std::size_t i = 0; i < values.size(); ++i)
            bind(static_cast<SQLUSMALLINT>(i + 1), columns_[i], values[i], params_[i]);
        SQLRETURN rc = SQLExecute(stmt);
        if (rc != SQL_NO_DATA) check(rc, SQL_HANDLE_STMT, stmt, "SQLExecute");
        drainResults(stmt);
    }

    // MariaDB runs a parameter array as one statement: all rows or, when one
    // is refused, none (on a transactional table), and it tells no row
    // number. So an array that fails is sent again in halves, down to single
    // rows, which places each failure exactly.
    void insertMany(std::span<const std::vector<Value>> rows, const RefusedRow& onRefused) override {
        insertHalving(rows, 0, onRefused);
    }

    // A parameter array, for MariaDB on a transactional table only; a column
    // left to its default goes as the "ignore" indicator, which an INSERT
    // takes as DEFAULT.
    bool insertAllOrNothing(std::span<const std::vector<Value>> rows,
                            std::span<const std::vector<bool>> assigned) override {
        batch_ = prepareAllOrNothing(rows, assigned, std::move(batch_), true);
        return batch_ && sendAllOrNothing(*batch_);
    }

    // The arrays are filled without the driver, so that this may run while
    // an earlier batch of the connection is being sent.
    std::unique_ptr<RowBatch> prepareAllOrNothing(std::span<const std::vector<Value>> rows,
                                                  std::span<const std::vector<bool>> assigned,
                                                  std::unique_ptr<RowBatch> reuse, bool connectionFree) override {
        if (rows.size() < 2 || (!assigned.empty() && assigned.size() != rows.size())) return nullptr;
        // Finding the table's engine takes the connection.
        if (!engineKnown_ && !connectionFree) return nullptr;
        if (!arraysPossible()) return nullptr;
        std::unique_ptr<ArrayBatch> batch(dynamic_cast<ArrayBatch*>(reuse.get()));
        if (batch)
            reuse.release();
        else
            batch = std::make_unique<ArrayBatch>();
        if (!fillArrays(rows, assigned, *batch)) return nullptr;
        return batch;
    }

    bool sendAllOrNothing(RowBatch& prepared) override {
        auto* batch = dynamic_cast<ArrayBatch*>(&prepared);
        if (!batch || batch->columns.size() != columns_.size()) return false;
        releaseActiveCursor(*link_);
        SQLHSTMT stmt = stmt_.get();
        SQLFreeStmt(stmt, SQL_CLOSE);
        check(SQLFreeStmt(stmt, SQL_RESET_PARAMS), SQL_HANDLE_STMT, stmt, "SQLFreeStmt");
        for (std::size_t c = 0; c < batch->columns.size(); ++c) {
            ArrayColumn& a = batch->columns[c];
            check(SQLBindParameter(stmt, static_cast<SQLUSMALLINT>(c + 1), SQL_PARAM_INPUT, a.cType, a.sqlType, a.size,
                                   a.digits, a.data.data(), a.width, a.indicators.data()),
                  SQL_HANDLE_STMT, stmt, "SQLBindParameter");
        }
        check(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_PARAM_BIND_BY_COLUMN), 0),
              SQL_HANDLE_STMT, stmt, "SQLSetStmtAttr");
        check(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE,
                             reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(batch->rows)), 0),
              SQL_HANDLE_STMT, stmt, "SQLSetStmtAttr");
        return executeArray(batch->rows);
    }

private:
    // A refused array is halved, and each half goes as an array again (the
    // first half first), down to a few rows that go one by one: a refused
    // row in a large batch costs a few arrays, not a batch of single rows.
    void insertHalving(std::span<const std::vector<Value>> rows, std::size_t offset, const RefusedRow& onRefused) {
        constexpr std::size_t kOneByOne = 8;
        if (rows.size() >= 2 && insertAllOrNothing(rows, {})) return;
        if (rows.size() <= kOneByOne || !arraysPossible()) {
            Inserter::insertMany(rows, [&](std::size_t i, const DatabaseError& e) { onRefused(offset + i, e); });
            return;
        }
        const std::size_t half = rows.size() / 2;
        insertHalving(rows.first(half), offset, onRefused);
        insertHalving(rows.subspan(half), offset + half, onRefused);
    }

    bool arraysPossible() { return link_->family == DriverFamily::MariaDB && !columns_.empty() && transactional(); }

    // Whether the target table undoes a whole failed statement. A table of
    // another engine (MyISAM) keeps the rows before a bad one, so it never
    // gets arrays. Asked once; any doubt counts as not transactional.
    bool transactional() {
        if (engineKnown_) return transactional_;
        engineKnown_ = true;
        transactional_ = false;
        try {
            freeConnection(*link_);
            StmtHandle stmt = newStatement(*link_);
            // With lower_case_table_names the catalogue may hold another case.
            std::string sql =
                "SELECT TABLE_NAME, ENGINE FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND "
                "LOWER(TABLE_NAME) = LOWER(?)";
            std::string name = table_;
            SQLLEN length = static_cast<SQLLEN>(name.size());
            check(SQLBindParameter(stmt.get(), 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                                   std::max<SQLULEN>(1, name.size()), 0, name.data(), length, &length),
                  SQL_HANDLE_STMT, stmt.get(), "SQLBindParameter");
            check(SQLExecDirect(stmt.get(), sqlText(sql), SQL_NTS), SQL_HANDLE_STMT, stmt.get(), "SQLExecDirect");
            int found = 0;
            bool exact = false;
            for (;;) {
                SQLRETURN rc = SQLFetch(stmt.get());
                if (rc == SQL_NO_DATA) break;
                check(rc, SQL_HANDLE_STMT, stmt.get(), "SQLFetch");
                char tableName[256] = {};
                char engine[64] = {};
                SQLLEN ind1 = 0, ind2 = 0;
                check(SQLGetData(stmt.get(), 1, SQL_C_CHAR, tableName, sizeof tableName, &ind1), SQL_HANDLE_STMT,
                      stmt.get(), "SQLGetData");
                check(SQLGetData(stmt.get(), 2, SQL_C_CHAR, engine, sizeof engine, &ind2), SQL_HANDLE_STMT, stmt.get(),
                      "SQLGetData");
                const bool innodb = ind2 != SQL_NULL_DATA && icontains(engine, "InnoDB") && std::strlen(engine) == 6;
                ++found;
                if (ind1 != SQL_NULL_DATA && table_ == tableName) {
                    exact = true;
                    transactional_ = innodb;
                } else if (!exact) {
                    transactional_ = innodb;
                }
            }
            if (found > 1 && !exact) transactional_ = false;
        } catch (const DatabaseError&) {
            transactional_ = false;
        }
        return transactional_;
    }

    // Fills the arrays column by column; false when the rows do not fit one
    // array (a column holding values of different kinds, a value the
    // driver's structures cannot hold, or too many bytes): the caller goes
    // row by row.
    bool fillArrays(std::span<const std::vector<Value>> rows, std::span<const std::vector<bool>> assigned,
                    ArrayBatch& batch) {
        for (const auto& row : rows)
            if (row.size() != columns_.size()) return false;
        for (const auto& flags : assigned)
            if (flags.size() != columns_.size()) return false;
        batch.columns.resize(columns_.size());
        batch.rows = rows.size();
        for (std::size_t c = 0; c < columns_.size(); ++c)
            if (!fillArrayColumn(columns_[c], rows, assigned, c, batch.columns[c])) return false;
        return true;
    }

    template <typename T>
    static T* element(ArrayColumn& a, std::size_t i) {
        return reinterpret_cast<T*>(a.data.data() + i * sizeof(T));
    }

    bool fillArrayColumn(const ColumnInfo& column, std::span<const std::vector<Value>> rows,
                         std::span<const std::vector<bool>> assigned, std::size_t c, ArrayColumn& a) {
        const std::size_t n = rows.size();
        // The one kind of value the column holds besides nulls.
        std::size_t kind = std::variant_npos;
        for (const auto& row : rows) {
            const Value& v = row[c];
            if (std::holds_alternative<Null>(v)) continue;
            if (kind == std::variant_npos)
                kind = v.index();
            else if (kind != v.index())
                return false;
        }
        a.indicators.assign(n, 0);
        SQLSMALLINT cType = SQL_C_CHAR;
        SQLSMALLINT sqlType = columnSqlType(column.type);
        SQLULEN size = 1;
        SQLSMALLINT digits = 0;
        SQLLEN width = 0;

        // Text-like values: one slot as wide as the longest.
        auto fillBytes = [&](auto textOf) -> bool {
            std::size_t longest = 1;
            for (std::size_t i = 0; i < n; ++i)
                if (!std::holds_alternative<Null>(rows[i][c])) longest = std::max(longest, textOf(i).size());
            if (longest * n > kMaxArrayBytes) return false;
            width = static_cast<SQLLEN>(longest);
            a.data.assign(longest * n, '\0');
            for (std::size_t i = 0; i < n; ++i) {
                if (std::holds_alternative<Null>(rows[i][c])) {
                    a.indicators[i] = SQL_NULL_DATA;
                    continue;
                }
                const std::string_view t = textOf(i);
                std::memcpy(a.data.data() + i * longest, t.data(), t.size());
                a.indicators[i] = static_cast<SQLLEN>(t.size());
            }
            return true;
        };
        auto fillFixed = [&](auto tag, auto convert) {
            using T = decltype(tag);
            width = sizeof(T);
            a.data.assign(sizeof(T) * n, '\0');
            for (std::size_t i = 0; i < n; ++i) {
                if (std::holds_alternative<Null>(rows[i][c]))
                    a.indicators[i] = SQL_NULL_DATA;
                else
                    *element<T>(a, i) = convert(rows[i][c]);
            }
        };

        try {
            if (kind == std::variant_npos) {
                a.data.assign(1, '\0');
                std::fill(a.indicators.begin(), a.indicators.end(), SQL_NULL_DATA);
                describeNullParameter(column, sqlType, size, digits, cType);
            } else if (kind == Value(std::string()).index()) {
                // GUIDs change form on the way to the driver: row by row.
                if (column.type == FieldType::ftGuid) return false;
                auto textOf = [&](std::size_t i) -> std::string_view { return std::get<std::string>(rows[i][c]); };
                if (!fillBytes(textOf)) return false;
                if (!isTextType(column.type)) sqlType = SQL_VARCHAR;
                const bool national = sqlType == SQL_WVARCHAR || sqlType == SQL_WLONGVARCHAR || sqlType == SQL_WCHAR;
                size = 1;
                for (const auto& r : rows)
                    if (const auto* t = std::get_if<std::string>(&r[c]))
                        size = std::max<SQLULEN>(size, national ? utf16Length(*t) : t->size());
            } else if (kind == Value(std::int64_t{}).index()) {
                cType = SQL_C_SBIGINT;
                sqlType = SQL_BIGINT;
                size = 19;
                fillFixed(SQLBIGINT{},
                          [](const Value& v) { return static_cast<SQLBIGINT>(std::get<std::int64_t>(v)); });
            } else if (kind == Value(double{}).index()) {
                cType = SQL_C_DOUBLE;
                sqlType = SQL_DOUBLE;
                size = 15;
                fillFixed(double{}, [](const Value& v) { return std::get<double>(v); });
            } else if (kind == Value(Decimal{}).index()) {
                sqlType = SQL_DECIMAL;
                int scale = 0;
                int wholeDigits = 1;
                for (const auto& r : rows) {
                    const auto* dec = std::get_if<Decimal>(&r[c]);
                    if (!dec) continue;
                    std::string_view d = dec->digits;
                    if (!d.empty() && (d.front() == '-' || d.front() == '+')) d.remove_prefix(1);
                    const auto point = d.find('.');
                    const int fraction = point == std::string_view::npos ? 0 : static_cast<int>(d.size() - point - 1);
                    std::string_view whole = d.substr(0, point);
                    while (whole.size() > 1 && whole.front() == '0') whole.remove_prefix(1);
                    scale = std::max(scale, fraction);
                    wholeDigits = std::max(wholeDigits, static_cast<int>(whole.size()));
                }
                scale = std::clamp(std::max(column.scale, scale), 0, 38);
                const int precision = std::clamp(std::max(column.precision, wholeDigits + scale), 1, 38);
                size = static_cast<SQLULEN>(precision);
                digits = static_cast<SQLSMALLINT>(std::min(scale, precision));
                if (!fillBytes([&](std::size_t i) -> std::string_view { return std::get<Decimal>(rows[i][c]).digits; }))
                    return false;
            } else if (kind == Value(false).index()) {
                cType = SQL_C_BIT;
                sqlType = SQL_BIT;
                fillFixed(static_cast<unsigned char>(0),
                          [](const Value& v) { return static_cast<unsigned char>(std::get<bool>(v) ? 1 : 0); });
            } else if (kind == Value(DateTime{}).index()) {
                // As text the server reads: the driver's date structures in
                // arrays cost it memory it keeps until the statement is freed.
                // The same parts as the single-row structures, so the server
                // stores the same value.
                dateTexts_.resize(n);
                for (std::size_t i = 0; i < n; ++i) {
                    const auto* moment = std::get_if<DateTime>(&rows[i][c]);
                    if (!moment) continue;
                    // Written by hand: this runs for every date of every row.
                    char text[32];
                    char* o = text;
                    auto put = [&o](unsigned value, int width, char after) {
                        for (int k = width - 1; k >= 0; --k) {
                            o[k] = static_cast<char>('0' + value % 10);
                            value /= 10;
                        }
                        o += width;
                        if (after) *o++ = after;
                    };
                    if (column.type == FieldType::ftDate) {
                        const SQL_DATE_STRUCT d = toDate(*moment);
                        if (d.year < 1 || d.year > 9999) return false;  // the single-row path reports it
                        put(static_cast<unsigned>(d.year), 4, '-');
                        put(d.month, 2, '-');
                        put(d.day, 2, 0);
                    } else if (column.type == FieldType::ftTime) {
                        const SQL_TIME_STRUCT t = toTime(DateTime{std::fabs(moment->days - std::trunc(moment->days))});
                        put(t.hour, 2, ':');
                        put(t.minute, 2, ':');
                        put(t.second, 2, 0);
                    } else {
                        const SQL_TIMESTAMP_STRUCT t = toTimestamp(*moment);
                        if (t.year < 1 || t.year > 9999) return false;  // the single-row path reports it
                        put(static_cast<unsigned>(t.year), 4, '-');
                        put(t.month, 2, '-');
                        put(t.day, 2, ' ');
                        put(t.hour, 2, ':');
                        put(t.minute, 2, ':');
                        put(t.second, 2, '.');
                        put(static_cast<unsigned>(t.fraction / 1000000), 3, 0);
                    }
                    dateTexts_[i].assign(text, o);
                }
                sqlType = SQL_VARCHAR;
                if (!fillBytes([&](std::size_t i) -> std::string_view { return dateTexts_[i]; })) return false;
                size = static_cast<SQLULEN>(std::max<SQLLEN>(1, width));
            } else if (kind == Value(Bytes{}).index()) {
                cType = SQL_C_BINARY;
                if (!isBinaryType(column.type)) sqlType = SQL_VARBINARY;
                if (!fillBytes([&](std::size_t i) -> std::string_view { return std::get<Bytes>(rows[i][c]).data; }))
                    return false;
                size = static_cast<SQLULEN>(std::max<SQLLEN>(1, width));
            } else {
                return false;
            }
        } catch (const DatabaseError&) {
            // A value the single-row path refuses (a year out of range):
            // that path reports it for its row.
            return false;
        }
        for (std::size_t i = 0; i < assigned.size(); ++i)
            if (!assigned[i][c]) a.indicators[i] = SQL_COLUMN_IGNORE;
        a.cType = cType;
        a.sqlType = sqlType;
        a.size = size;
        a.digits = digits;
        a.width = width;
        return true;
    }

    // Runs the bound array in a transaction of its own, so that it is all or
    // nothing whatever the driver does with it; true when every row was
    // written. The connection stays in manual commit between arrays (a
    // round trip less each way); the next other use of it turns autocommit
    // on again, with nothing left uncommitted.
    bool executeArray(std::size_t n) {
        SQLHSTMT stmt = stmt_.get();
        SQLHDBC dbc = link_->dbc.get();
        struct Restore {
            SQLHSTMT stmt;
            SQLHDBC dbc;
            bool open = false;
            ~Restore() {
                if (open) SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
                SQLFreeStmt(stmt, SQL_CLOSE);
                SQLFreeStmt(stmt, SQL_RESET_PARAMS);
                SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN{1}), 0);
            }
        } restore{stmt, dbc};
        if (!link_->manualCommit) {
            if (!succeeded(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF),
                                             SQL_IS_UINTEGER)))
                return false;
            link_->manualCommit = true;
        }
        restore.open = true;
        if (!succeeded(SQLExecute(stmt))) return false;
        SQLLEN written = -1;
        if (!succeeded(SQLRowCount(stmt, &written)) || written != static_cast<SQLLEN>(n)) return false;
        for (;;) {
            const SQLRETURN rc = SQLMoreResults(stmt);
            if (rc == SQL_NO_DATA) break;
            if (!succeeded(rc)) return false;
        }
        if (!succeeded(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT))) return false;
        restore.open = false;
        return true;
    }

    std::string quote(const std::string& name) const {
        if (link_->quoteOpen.empty()) return name;
        std::string out = link_->quoteOpen;
        for (char ch : name) {
            out += ch;
            if (std::string_view(link_->quoteClose) == std::string_view(&ch, 1)) out += ch;
        }
        return out + link_->quoteClose;
    }

    void bind(SQLUSMALLINT number, const ColumnInfo& column, const Value& value, ParamBuffer& p) {
        SQLSMALLINT cType = SQL_C_CHAR;
        SQLSMALLINT sqlType = columnSqlType(column.type);
        SQLULEN size = 1;
        SQLSMALLINT digits = 0;
        SQLPOINTER data = p.bytes.data();
        SQLLEN bufferLength = 0;
        p.indicator = 0;

        if (std::holds_alternative<Null>(value)) {
            p.bytes.clear();
            p.indicator = SQL_NULL_DATA;
            data = p.bytes.data();
            describeNullParameter(column, sqlType, size, digits, cType);
        } else if (const auto* text = std::get_if<std::string>(&value)) {
            p.bytes = column.type == FieldType::ftGuid ? guidForDriver(*text) : *text;
            if (!isTextType(column.type)) sqlType = SQL_VARCHAR;
            const bool national = sqlType == SQL_WVARCHAR || sqlType == SQL_WLONGVARCHAR || sqlType == SQL_WCHAR;
            size = std::max<SQLULEN>(1, national ? utf16Length(p.bytes) : p.bytes.size());
            p.indicator = static_cast<SQLLEN>(p.bytes.size());
            bufferLength = p.indicator;
            data = p.bytes.data();
        } else if (const auto* integer = std::get_if<std::int64_t>(&value)) {
            p.integer = *integer;
            cType = SQL_C_SBIGINT;
            sqlType = SQL_BIGINT;
            size = 19;
            data = &p.integer;
        } else if (const auto* number = std::get_if<double>(&value)) {
            p.number = *number;
            cType = SQL_C_DOUBLE;
            sqlType = SQL_DOUBLE;
            size = 15;
            data = &p.number;
        } else if (const auto* decimal = std::get_if<Decimal>(&value)) {
            p.bytes = decimal->digits;
            sqlType = SQL_DECIMAL;
            // Room for the value itself; the server fits it to its column.
            std::string_view d = p.bytes;
            if (!d.empty() && (d.front() == '-' || d.front() == '+')) d.remove_prefix(1);
            const auto point = d.find('.');
            const int fractionDigits = point == std::string_view::npos ? 0 : static_cast<int>(d.size() - point - 1);
            std::string_view whole = d.substr(0, point);
            while (whole.size() > 1 && whole.front() == '0') whole.remove_prefix(1);
            const int scale = std::clamp(std::max(column.scale, fractionDigits), 0, 38);
            const int precision = std::clamp(std::max(column.precision, static_cast<int>(whole.size()) + scale), 1, 38);
            size = static_cast<SQLULEN>(precision);
            digits = static_cast<SQLSMALLINT>(std::min(scale, precision));
            p.indicator = static_cast<SQLLEN>(p.bytes.size());
            bufferLength = p.indicator;
            data = p.bytes.data();
        } else if (const auto* flag = std::get_if<bool>(&value)) {
            p.bit = *flag ? 1 : 0;
            cType = SQL_C_BIT;
            sqlType = SQL_BIT;
            data = &p.bit;
        } else if (const auto* moment = std::get_if<DateTime>(&value)) {
            if (column.type == FieldType::ftDate) {
                p.date = toDate(*moment);
                cType = SQL_C_TYPE_DATE;
                sqlType = SQL_TYPE_DATE;
                size = 10;
                data = &p.date;
            } else if (column.type == FieldType::ftTime) {
                // Only the time of day.
                p.time = toTime(DateTime{std::fabs(moment->days - std::trunc(moment->days))});
                cType = SQL_C_TYPE_TIME;
                sqlType = SQL_TYPE_TIME;
                size = 8;
                data = &p.time;
            } else {
                p.timestamp = toTimestamp(*moment);
                cType = SQL_C_TYPE_TIMESTAMP;
                sqlType = SQL_TYPE_TIMESTAMP;
                size = 23;
                digits = 3;
                data = &p.timestamp;
            }
        } else if (const auto* raw = std::get_if<Bytes>(&value)) {
            p.bytes = raw->data;
            cType = SQL_C_BINARY;
            if (!isBinaryType(column.type)) sqlType = SQL_VARBINARY;
            size = std::max<SQLULEN>(1, p.bytes.size());
            p.indicator = static_cast<SQLLEN>(p.bytes.size());
            bufferLength = p.indicator;
            data = p.bytes.data();
        }
        check(SQLBindParameter(stmt_.get(), number, SQL_PARAM_INPUT, cType, sqlType, size, digits, data, bufferLength,
                               &p.indicator),
              SQL_HANDLE_STMT, stmt_.get(), "SQLBindParameter");
    }

    std::shared_ptr<Link> link_;
    std::string table_;
    std::vector<ColumnInfo> columns_;
    std::vector<ParamBuffer> params_;     // sized once: addresses stay put
    std::unique_ptr<RowBatch> batch_;     // insertAllOrNothing's arrays, reused
    std::vector<std::string> dateTexts_;  // scratch of fillArrayColumn
    bool engineKnown_ = false;
    bool transactional_ = false;
    StmtHandle stmt_;  // freed before the buffers it was bound to
};

// ---------------------------------------------------------------------------

std::string stripStatementEnd(std::string sql) {
    while (!sql.empty() && (static_cast<unsigned char>(sql.back()) <= ' ' || sql.back() == ';')) sql.pop_back();
    return sql;
}

class OdbcSession final : public Session {
public:
    explicit OdbcSession(std::shared_ptr<Link> link) : link_(std::move(link)) {}

    void execute(const std::string& sql) override {
        freeConnection(*link_);
        StmtHandle stmt = newStatement(*link_);
        std::string text = sql;
        SQLRETURN rc = SQLExecDirect(stmt.get(), sqlText(text), SQL_NTS);
        // A searched DELETE or UPDATE that touches no row answers SQL_NO_DATA.
        if (rc != SQL_NO_DATA) check(rc, SQL_HANDLE_STMT, stmt.get(), "SQLExecDirect");
        drainResults(stmt.get());
    }

    std::unique_ptr<Cursor> prepare(const std::string& sql) override {
        return std::make_unique<OdbcCursor>(link_, sql);
    }

    std::int64_t count(const std::string& selectSql) override {
        freeConnection(*link_);
        StmtHandle stmt = newStatement(*link_);
        std::string text = "SELECT COUNT(*) FROM (" + stripStatementEnd(selectSql) + ") tabrino_count";
        check(SQLExecDirect(stmt.get(), sqlText(text), SQL_NTS), SQL_HANDLE_STMT, stmt.get(), "SQLExecDirect");
        SQLRETURN rc = SQLFetch(stmt.get());
        if (rc == SQL_NO_DATA) return 0;
        check(rc, SQL_HANDLE_STMT, stmt.get(), "SQLFetch");
        SQLBIGINT n = 0;
        SQLLEN indicator = 0;
        check(SQLGetData(stmt.get(), 1, SQL_C_SBIGINT, &n, sizeof n, &indicator), SQL_HANDLE_STMT, stmt.get(),
              "SQLGetData");
        return indicator == SQL_NULL_DATA ? 0 : static_cast<std::int64_t>(n);
    }

    std::unique_ptr<Inserter> prepareInsert(const std::string& table, const std::vector<ColumnInfo>& columns) override {
        return std::make_unique<OdbcInserter>(link_, table, columns);
    }

    bool insertsAllOrNothing() const override { return link_->family == DriverFamily::MariaDB; }

private:
    std::shared_ptr<Link> link_;
};

}  // namespace

std::unique_ptr<Session> openOdbcSession(const std::string& connectionString, const std::string& provider) {
    return openOdbcSession(connectionString, provider, OdbcSessionOptions{});
}

std::unique_ptr<Session> openOdbcSession(const std::string& connectionString, const std::string& provider,
                                         const OdbcSessionOptions& options) {
    DriverConnection target = translateConnectionString(connectionString, provider);
    auto link = std::make_shared<Link>();
    link->family = target.family;
    link->env.allocate(SQL_NULL_HANDLE);
    check(SQLSetEnvAttr(link->env.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
          SQL_HANDLE_ENV, link->env.get(), "SQLSetEnvAttr");
    link->dbc.allocate(link->env.get());
    SQLHDBC dbc = link->dbc.get();
    if (target.loginTimeoutSeconds > 0) {
        // Best effort: a driver that lacks the attribute still connects.
        SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT,
                          reinterpret_cast<SQLPOINTER>(static_cast<std::intptr_t>(target.loginTimeoutSeconds)),
                          SQL_IS_UINTEGER);
    }
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), SQL_IS_UINTEGER);

    std::vector<SQLCHAR> out(1024);
    SQLSMALLINT outLength = 0;
    SQLRETURN rc = SQLDriverConnect(dbc, nullptr, sqlText(target.text), SQL_NTS, out.data(),
                                    static_cast<SQLSMALLINT>(out.size()), &outLength, SQL_DRIVER_NOPROMPT);
    // The completed connection string holds the password too.
    std::fill(out.begin(), out.end(), SQLCHAR{0});
    std::fill(target.text.begin(), target.text.end(), '\0');
    if (!succeeded(rc)) {
        DatabaseError error = diagnostics(SQL_HANDLE_DBC, dbc, "Could not connect to the database");
        std::string message = error.what();
        // Drivers do not echo passwords, but make sure none ever reaches a message.
        if (target.password.size() >= 4) replaceAll(message, target.password, "****");
        std::fill(target.password.begin(), target.password.end(), '\0');
        throw DatabaseError(message, error.sqlstate(), error.nativeCode());
    }
    std::fill(target.password.begin(), target.password.end(), '\0');
    // Some drivers take connection attributes only once connected: say it again.
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), SQL_IS_UINTEGER);

    if (link->family == DriverFamily::Other) {
        const std::string dbms = getInfoText(dbc, SQL_DBMS_NAME);
        if (icontains(dbms, "MySQL") || icontains(dbms, "MariaDB"))
            link->family = DriverFamily::MariaDB;
        else if (icontains(dbms, "SQLite"))
            link->family = DriverFamily::SQLite;
        else if (icontains(dbms, "SQL Server"))
            link->family = DriverFamily::FreeTDS;
    }
    const std::string quoteChar = getInfoText(dbc, SQL_IDENTIFIER_QUOTE_CHAR);
    if (link->family == DriverFamily::FreeTDS) {
        // Brackets hold whatever QUOTED_IDENTIFIER the session has.
        link->quoteOpen = "[";
        link->quoteClose = "]";
    } else if (!quoteChar.empty() && quoteChar != " ") {
        link->quoteOpen = quoteChar;
        link->quoteClose = quoteChar == "[" ? "]" : quoteChar;
    }
    SQLUSMALLINT activities = 0;
    if (!succeeded(SQLGetInfo(dbc, SQL_MAX_CONCURRENT_ACTIVITIES, &activities, sizeof activities, nullptr)))
        activities = 0;
    link->oneActiveStatement = options.oneActiveStatement || activities == 1 || link->family == DriverFamily::FreeTDS;
    return std::make_unique<OdbcSession>(std::move(link));
}

}  // namespace tabrino::da::odbc
