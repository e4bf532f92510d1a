#pragma once
// The ODBC backend's prepared SELECT: prepare, describe the columns,
// execute, fetch rows and read each value in the column's kind; on a
// connection with one active statement, the unread rows move to memory when
// another statement needs the connection.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "dataaccess/backend.h"
#include "dataaccess/odbc/handles.h"

namespace tabrino::da::odbc {

struct Link;

class OdbcCursor final : public Cursor {
public:
    OdbcCursor(std::shared_ptr<Link> link, std::string sql);
    ~OdbcCursor() override;
    OdbcCursor(const OdbcCursor&) = delete;
    OdbcCursor& operator=(const OdbcCursor&) = delete;

    const std::vector<ColumnInfo>& columns() const override { return columns_; }
    void execute() override;
    bool fetch(std::vector<Value>& row) override;
    std::int64_t reportedCount() const override { return reported_; }

    // Another statement needs the connection: the rows not read yet move to
    // memory, as a client-side cursor would hold them.
    void readRestIntoMemory();

private:
    bool fetchFromDriver(std::vector<Value>& row);
    void describe();
    void markComputedColumns(const std::string& sql);
    // Long data arrives in pieces; returns false for a null.
    bool readPieces(SQLUSMALLINT column, SQLSMALLINT cType, std::string& out);
    template <typename T>
    bool readFixed(SQLUSMALLINT column, SQLSMALLINT cType, T& out);
    Value read(SQLUSMALLINT column, FieldType type);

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

}  // namespace tabrino::da::odbc
