#pragma once
// The narrow interface every backend (ODBC, Firebird) implements. Only the
// data layer itself uses it; the conversion sees Connection, Query and Field.
//
// Values cross this interface in one canonical kind per field type:
//   text types (String, FixedChar, WideString, Memo, WideMemo, Guid) -> std::string (UTF-8)
//   integer types (Smallint, Integer, Word, Largeint, AutoInc)     -> std::int64_t
//   ftBoolean -> bool;  ftFloat -> double;  ftBCD -> Decimal (exact digits, '.')
//   ftDate, ftTime, ftDateTime -> DateTime (day count; ftTime: fraction only)
//   binary types (Bytes, VarBytes, Blob) -> Bytes
// and Null for a null in any of them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fieldtype.h"
#include "value.h"

namespace tabrino::da {

class DatabaseError;

// Told of each row a batch of inserts could not write: its index in the
// batch and the driver's error. May throw: the rows after it are then not
// written and the exception propagates.
using RefusedRow = std::function<void(std::size_t index, const DatabaseError& error)>;

struct ColumnInfo {
    std::string name;  // as the database reports it, UTF-8
    FieldType type = FieldType::ftUnknown;
    int size = 0;       // characters for text, bytes for binary, 0 when unlimited/unknown
    int precision = 0;  // exact numerics
    int scale = 0;
    bool readOnly = false;  // computed or not updatable: never assigned, left out of inserts
    bool nullable = true;
    bool identity = false;  // numbered by the database (auto-increment, identity)
    // Left out of an INSERT, the column gets NULL, as when NULL is sent: no
    // default, no numbering, nothing computed. Set only where the backend
    // reads that from the catalogue.
    bool omittedIsNull = false;
};

// A prepared SELECT: columns known before execution; rows streamed, never
// held whole in memory. Columns of a type the layer does not know are left
// out of columns() and of the fetched rows.
class Cursor {
public:
    virtual ~Cursor() = default;
    virtual const std::vector<ColumnInfo>& columns() const = 0;
    // Runs the statement; called once before the first fetch.
    virtual void execute() = 0;
    // Next row into `row` (one Value per column); false at the end.
    virtual bool fetch(std::vector<Value>& row) = 0;
    // The count the driver reports after execute(), or -1 when it has none.
    virtual std::int64_t reportedCount() const { return -1; }
};

// Rows an inserter made ready for sending; only that inserter reads it.
class RowBatch {
public:
    virtual ~RowBatch() = default;
};

// A prepared INSERT for one table and one set of columns; values are bound
// as parameters, never spliced into SQL text.
class Inserter {
public:
    virtual ~Inserter() = default;
    // One row; values in the order of the columns given to prepareInsert.
    // Takes effect at once (autocommit). A refused row is not written and
    // raises DatabaseError with the driver's message.
    virtual void insert(const std::vector<Value>& values) = 0;
    // The rows in order, with the same outcome as insert() row by row: every
    // accepted row written, each refused row reported through onRefused as
    // soon as it is known. If onRefused (or anything else) throws, the rows
    // before are written and the rows after are not. The default is that
    // row-by-row loop.
    virtual void insertMany(std::span<const std::vector<Value>> rows, const RefusedRow& onRefused);
    // All or nothing: either writes every row and returns true, or writes
    // none and returns false (always, for a backend without such a path).
    // `assigned` (empty, or one flag per value of each row) marks the
    // values to send; a column not marked gets the database's default, as
    // if it were left out of that row's INSERT.
    virtual bool insertAllOrNothing(std::span<const std::vector<Value>> /*rows*/,
                                    std::span<const std::vector<bool>> /*assigned*/) {
        return false;
    }
    // insertAllOrNothing in two steps, so that the first may run while an
    // earlier batch of the session is being sent. prepareAllOrNothing makes
    // copies of the rows ready for sending, or returns null when they cannot
    // go all or nothing; it uses the connection only if `connectionFree`
    // (and may return null for want of it). `reuse`, an earlier batch of
    // this inserter, lends its storage. sendAllOrNothing then has the
    // outcome of insertAllOrNothing.
    virtual std::unique_ptr<RowBatch> prepareAllOrNothing(std::span<const std::vector<Value>> /*rows*/,
                                                          std::span<const std::vector<bool>> /*assigned*/,
                                                          std::unique_ptr<RowBatch> /*reuse*/,
                                                          bool /*connectionFree*/) {
        return nullptr;
    }
    virtual bool sendAllOrNothing(RowBatch& /*batch*/) { return false; }
};

// One open connection of a backend. Every failure is a DatabaseError
// carrying the driver's diagnostics.
class Session {
public:
    virtual ~Session() = default;
    // A statement that returns no rows; takes effect at once.
    virtual void execute(const std::string& sql) = 0;
    // Prepares and describes a SELECT without executing it.
    virtual std::unique_ptr<Cursor> prepare(const std::string& sql) = 0;
    // Number of rows `selectSql` returns, by a count query of its own; must
    // work while no cursor of this session is executing.
    virtual std::int64_t count(const std::string& selectSql) = 0;
    // Whether count() may also run while a cursor of this session is
    // executing; the query then starts its cursor first, so that counting
    // and reading overlap.
    virtual bool countsBesideCursor() const { return false; }
    // `table` is used exactly as given in the SELECT that described the
    // columns; column names are quoted by the backend. An empty `columns`
    // list is valid: each insert then writes one row of the database's
    // defaults ("INSERT INTO t DEFAULT VALUES", or "INSERT INTO t () VALUES ()"
    // where the database has no DEFAULT VALUES form).
    virtual std::unique_ptr<Inserter> prepareInsert(const std::string& table,
                                                    const std::vector<ColumnInfo>& columns) = 0;
    // Brackets a run of insertMany calls of this session's inserters. A
    // backend may hold the rows in one transaction from begin to end, but
    // only where a refused row is undone alone and leaves the rest intact;
    // endInserts commits whatever was written, also after a failure.
    // Nothing else may run on the session in between. Defaults: nothing.
    virtual void beginInserts() {}
    virtual void endInserts() {}
    // Whether inserters of this session may answer insertAllOrNothing with
    // true; the caller then prepares one over every column.
    virtual bool insertsAllOrNothing() const { return false; }

    // Called from another thread while this one may be waiting on the
    // server. cancel() asks the server to stop what it is doing: the
    // waiting call then fails with the driver's error. abort() cuts the
    // connection itself, for a server that no longer answers: every call
    // after it fails as a lost connection. Neither throws nor waits long.
    virtual void cancel() noexcept {}
    virtual void abort() noexcept {}
    // Whether the connection still stands (asked after a failure that may
    // have lost it); may ask the server.
    virtual bool alive() noexcept { return true; }

    // The catalogue's names of the tables whose name equals `name` without
    // regard to ASCII letter case; empty when none (or when the backend
    // cannot tell).
    virtual std::vector<std::string> tablesNamed(const std::string& /*name*/) { return {}; }
    // The names of the columns of `table` (its catalogue name, unquoted)
    // that the database fills in when an INSERT leaves them out (a
    // default); nullopt when the backend cannot tell.
    virtual std::optional<std::vector<std::string>> columnsWithDefault(const std::string& /*table*/) {
        return std::nullopt;
    }
    // `name` as an identifier the database takes exactly as written.
    virtual std::string quoteIdentifier(const std::string& name) const { return name; }
    // Lets the INSERTs of `table` (as given to prepareInsert) carry the
    // values of its identity columns, or stops that; false when the
    // database needs nothing for it (they are writable anyway).
    virtual bool setIdentityInsert(const std::string& /*table*/, bool /*on*/) { return false; }
};

}  // namespace tabrino::da
