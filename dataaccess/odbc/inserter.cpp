// The ODBC inserter: one row at a time, and parameter arrays each in a
// transaction of its own.

#include "dataaccess/odbc/inserter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <variant>

#include "dataaccess/common/ascii.h"
#include "dataaccess/common/utf8.h"
#include "dataaccess/errors.h"
#include "dataaccess/odbc/session.h"
#include "dataaccess/odbc/transaction.h"
#include "dataaccess/odbc/values.h"

namespace tabrino::da::odbc {

// One column of a parameter array (column-wise binding): one element of
// `width` bytes per row, their length/null indicators, and how the column
// is bound.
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

namespace {

// Larger arrays than this (per column) go row by row: a few huge texts must
// not make the memory grow with the batch.
constexpr std::size_t kMaxArrayBytes = std::size_t{16} << 20;

// SQL Server's longest nvarchar(n) and varbinary(n): longer values go as the
// (max) types.
constexpr std::size_t kMaxNationalUnits = 4000;
constexpr std::size_t kMaxBinaryBytes = 8000;

template <typename T>
T* element(ArrayColumn& a, std::size_t i) {
    return reinterpret_cast<T*>(a.data.data() + i * sizeof(T));
}

}  // namespace

OdbcInserter::OdbcInserter(std::shared_ptr<Link> link, const std::string& table, std::vector<ColumnInfo> columns)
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
    check(SQLPrepare(stmt_.get(), sqlText(sql), SQL_NTS), SQL_HANDLE_STMT, stmt_.get(), "SQLPrepare", link_->family);
}

void OdbcInserter::insert(const std::vector<Value>& values) {
    if (values.size() != columns_.size()) throw DatabaseError("Wrong number of values for the insert");
    freeConnection(*link_);
    SQLHSTMT stmt = stmt_.get();
    SQLFreeStmt(stmt, SQL_CLOSE);
    check(SQLFreeStmt(stmt, SQL_RESET_PARAMS), SQL_HANDLE_STMT, stmt, "SQLFreeStmt", link_->family);
    for (std::size_t i = 0; i < values.size(); ++i)
        bind(static_cast<SQLUSMALLINT>(i + 1), columns_[i], values[i], params_[i]);
    Waiting waiting(*link_, stmt);
    SQLRETURN rc = SQLExecute(stmt);
    if (rc != SQL_NO_DATA) check(rc, SQL_HANDLE_STMT, stmt, "SQLExecute", link_->family);
    drainResults(stmt, link_->family);
}

void OdbcInserter::insertMany(std::span<const std::vector<Value>> rows, const RefusedRow& onRefused) {
    insertHalving(rows, 0, onRefused);
}

bool OdbcInserter::insertAllOrNothing(std::span<const std::vector<Value>> rows,
                                      std::span<const std::vector<bool>> assigned) {
    batch_ = prepareAllOrNothing(rows, assigned, std::move(batch_), true);
    return batch_ && sendAllOrNothing(*batch_);
}

std::unique_ptr<RowBatch> OdbcInserter::prepareAllOrNothing(std::span<const std::vector<Value>> rows,
                                                            std::span<const std::vector<bool>> assigned,
                                                            std::unique_ptr<RowBatch> reuse, bool connectionFree) {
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

bool OdbcInserter::sendAllOrNothing(RowBatch& prepared) {
    auto* batch = dynamic_cast<ArrayBatch*>(&prepared);
    if (!batch || batch->columns.size() != columns_.size()) return false;
    releaseActiveCursor(*link_);
    SQLHSTMT stmt = stmt_.get();
    SQLFreeStmt(stmt, SQL_CLOSE);
    check(SQLFreeStmt(stmt, SQL_RESET_PARAMS), SQL_HANDLE_STMT, stmt, "SQLFreeStmt", link_->family);
    for (std::size_t c = 0; c < batch->columns.size(); ++c) {
        ArrayColumn& a = batch->columns[c];
        check(SQLBindParameter(stmt, static_cast<SQLUSMALLINT>(c + 1), SQL_PARAM_INPUT, a.cType, a.sqlType, a.size,
                               a.digits, a.data.data(), a.width, a.indicators.data()),
              SQL_HANDLE_STMT, stmt, "SQLBindParameter", link_->family);
    }
    check(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_PARAM_BIND_BY_COLUMN), 0),
          SQL_HANDLE_STMT, stmt, "SQLSetStmtAttr", link_->family);
    check(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(batch->rows)),
                         0),
          SQL_HANDLE_STMT, stmt, "SQLSetStmtAttr", link_->family);
    return executeArray(batch->rows);
}

// A refused array is halved, and each half goes as an array again (the
// first half first), down to a few rows that go one by one: a refused
// row in a large batch costs a few arrays, not a batch of single rows.
void OdbcInserter::insertHalving(std::span<const std::vector<Value>> rows, std::size_t offset,
                                 const RefusedRow& onRefused) {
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

bool OdbcInserter::arraysPossible() {
    return link_->family == DriverFamily::MariaDB && !columns_.empty() && transactional();
}

// Whether the target table undoes a whole failed statement. A table of
// another engine (MyISAM) keeps the rows before a bad one, so it never
// gets arrays. Asked once; any doubt counts as not transactional.
bool OdbcInserter::transactional() {
    if (engineKnown_) return transactional_;
    engineKnown_ = true;
    transactional_ = false;
    try {
        freeConnection(*link_);
        StmtHandle stmt = newStatement(*link_);
        // With lower_case_table_names the catalogue may hold another case.
        const std::string name = unquoteBackticks(table_);
        // The name as a literal: one round trip, where a parameter takes two.
        std::string sql =
            "SELECT TABLE_NAME, ENGINE FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND "
            "LOWER(TABLE_NAME) = LOWER(" +
            mariadbTextLiteral(name) + ")";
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
            const bool innodb = ind2 != SQL_NULL_DATA && ascii::equalsNoCase(engine, "InnoDB");
            ++found;
            if (ind1 != SQL_NULL_DATA && name == tableName) {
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
bool OdbcInserter::fillArrays(std::span<const std::vector<Value>> rows, std::span<const std::vector<bool>> assigned,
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

bool OdbcInserter::fillArrayColumn(const ColumnInfo& column, std::span<const std::vector<Value>> rows,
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
                    size = std::max<SQLULEN>(size, national ? utf8::utf16Length(*t) : t->size());
        } else if (kind == Value(std::int64_t{}).index()) {
            cType = SQL_C_SBIGINT;
            sqlType = SQL_BIGINT;
            size = 19;
            fillFixed(SQLBIGINT{}, [](const Value& v) { return static_cast<SQLBIGINT>(std::get<std::int64_t>(v)); });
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
                // A year out of range: the single-row path reports it.
                if (!serverDateText(*moment, column.type, dateTexts_[i])) return false;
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
// written. The transaction leaves the connection in manual commit for the
// next array.
bool OdbcInserter::executeArray(std::size_t n) {
    SQLHSTMT stmt = stmt_.get();
    // The statement goes back to single rows whatever happens.
    struct Unbind {
        SQLHSTMT stmt;
        ~Unbind() {
            SQLFreeStmt(stmt, SQL_CLOSE);
            SQLFreeStmt(stmt, SQL_RESET_PARAMS);
            SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN{1}), 0);
        }
    } unbind{stmt};
    try {
        Transaction transaction(*link_);
        if (!succeeded(SQLExecute(stmt))) return false;
        SQLLEN written = -1;
        if (!succeeded(SQLRowCount(stmt, &written)) || written != static_cast<SQLLEN>(n)) return false;
        for (;;) {
            const SQLRETURN rc = SQLMoreResults(stmt);
            if (rc == SQL_NO_DATA) break;
            if (!succeeded(rc)) return false;
        }
        transaction.commit();
        return true;
    } catch (const DatabaseError&) {
        // Manual commit or the commit refused: the rows go one by one.
        return false;
    }
}

std::string OdbcInserter::quote(const std::string& name) const {
    if (link_->quoteOpen.empty()) return name;
    std::string out = link_->quoteOpen;
    for (char ch : name) {
        out += ch;
        if (std::string_view(link_->quoteClose) == std::string_view(&ch, 1)) out += ch;
    }
    return out + link_->quoteClose;
}

void OdbcInserter::bind(SQLUSMALLINT number, const ColumnInfo& column, const Value& value, ParamBuffer& p) {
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
        if (link_->family == DriverFamily::FreeTDS && sqlType != SQL_GUID) {
            // National text, so that SQL Server puts it into the column's own
            // code page (FreeTDS would use the connection's, and stop half-way
            // at a character that one lacks); beyond 4,000 UTF-16 units the
            // long type, or FreeTDS cuts it to nvarchar(4000). Bytes that are
            // no UTF-8 would stop FreeTDS half-way too, and leave the
            // connection answering "Invalid cursor state" from then on.
            if (!utf8::valid(p.bytes))
                throw DatabaseError("Field '" + column.name + "' was given text that is not valid UTF-8", "22018");
            sqlType = utf8::utf16Length(p.bytes) > kMaxNationalUnits ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
        }
        const bool national = sqlType == SQL_WVARCHAR || sqlType == SQL_WLONGVARCHAR || sqlType == SQL_WCHAR;
        size = std::max<SQLULEN>(1, national ? utf8::utf16Length(p.bytes) : p.bytes.size());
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
        // FreeTDS cuts a shorter type at 8,000 bytes.
        if (link_->family == DriverFamily::FreeTDS && p.bytes.size() > kMaxBinaryBytes) sqlType = SQL_LONGVARBINARY;
        size = std::max<SQLULEN>(1, p.bytes.size());
        p.indicator = static_cast<SQLLEN>(p.bytes.size());
        bufferLength = p.indicator;
        data = p.bytes.data();
    }
    check(SQLBindParameter(stmt_.get(), number, SQL_PARAM_INPUT, cType, sqlType, size, digits, data, bufferLength,
                           &p.indicator),
          SQL_HANDLE_STMT, stmt_.get(), "SQLBindParameter", link_->family);
}

}  // namespace tabrino::da::odbc
