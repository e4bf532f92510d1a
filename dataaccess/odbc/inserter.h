#pragma once
// The ODBC backend's prepared INSERT: one row at a time with autocommit, and
// on MariaDB with a transactional table parameter arrays, each in a
// transaction of its own (all or nothing), halved on a refusal down to
// single rows. The arrays can be filled without the driver while an earlier
// array of the connection is being sent.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "dataaccess/backend.h"
#include "dataaccess/odbc/handles.h"

namespace tabrino::da::odbc {

struct Link;
struct ArrayBatch;
struct ArrayColumn;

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

class OdbcInserter final : public Inserter {
public:
    OdbcInserter(std::shared_ptr<Link> link, const std::string& table, std::vector<ColumnInfo> columns);

    void insert(const std::vector<Value>& values) override;

    // MariaDB runs a parameter array as one statement: all rows or, when one
    // is refused, none (on a transactional table), and it tells no row
    // number. So an array that fails is sent again in halves, down to single
    // rows, which places each failure exactly.
    void insertMany(std::span<const std::vector<Value>> rows, const RefusedRow& onRefused) override;

    // A parameter array, for MariaDB on a transactional table only; a column
    // left to its default goes as the "ignore" indicator, which an INSERT
    // takes as DEFAULT.
    bool insertAllOrNothing(std::span<const std::vector<Value>> rows,
                            std::span<const std::vector<bool>> assigned) override;

    // The arrays are filled without the driver, so that this may run while
    // an earlier batch of the connection is being sent.
    std::unique_ptr<RowBatch> prepareAllOrNothing(std::span<const std::vector<Value>> rows,
                                                  std::span<const std::vector<bool>> assigned,
                                                  std::unique_ptr<RowBatch> reuse, bool connectionFree) override;

    bool sendAllOrNothing(RowBatch& prepared) override;

private:
    void insertHalving(std::span<const std::vector<Value>> rows, std::size_t offset, const RefusedRow& onRefused);
    bool arraysPossible();
    bool transactional();
    bool fillArrays(std::span<const std::vector<Value>> rows, std::span<const std::vector<bool>> assigned,
                    ArrayBatch& batch);
    bool fillArrayColumn(const ColumnInfo& column, std::span<const std::vector<Value>> rows,
                         std::span<const std::vector<bool>> assigned, std::size_t c, ArrayColumn& a);
    bool executeArray(std::size_t n);
    std::string quote(const std::string& name) const;
    void bind(SQLUSMALLINT number, const ColumnInfo& column, const Value& value, ParamBuffer& p);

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

}  // namespace tabrino::da::odbc
