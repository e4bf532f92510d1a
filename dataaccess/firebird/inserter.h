#pragma once
// The prepared INSERT of the Firebird backend and its parameters. One row
// goes as one statement; runs of rows go several to a round trip, as
// EXECUTE BLOCKs of one INSERT per row (Firebird 3's client library has no
// parameter arrays), in the session's batch transaction while there is one,
// else in the inserter's own autocommit one.

#include <ibase.h>

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "dataaccess/backend.h"
#include "dataaccess/firebird/charset.h"
#include "dataaccess/firebird/handles.h"
#include "dataaccess/firebird/transaction.h"

namespace tabrino::da::firebird {

class Attachment;

enum class ParamKind { Text, Octets, Exact, Double, Date, Time, Timestamp, Boolean, TextBlob, BinaryBlob };

// One column of the INSERT: how its values are sent.
struct Param {
    ParamKind kind = ParamKind::Text;
    std::string column;
    std::size_t valueIndex = 0;
    const TextCodec* codec = nullptr;
    std::size_t maxChars = 0;  // text: the column's size in characters (0: unlimited)
    ISC_SHORT scale = 0;
    XSQLVAR sent{};     // the variable's type as sent (sqltype, sqlsubtype, sqlscale, sqllen)
    int described = 0;  // the column's own type, as the server described the parameter
};

// The buffer one parameter's value is bound from.
struct Slot {
    ISC_SHORT ind = 0;
    std::string text;  // VARYING: two length bytes, then the data
    alignas(8) unsigned char fixed[16] = {};
};

class FirebirdInserter : public Inserter {
public:
    // Columns marked readOnly are left out: the database fills them.
    FirebirdInserter(std::shared_ptr<Attachment> att, const std::string& table, const std::vector<ColumnInfo>& columns);
    ~FirebirdInserter() override;

    void insert(const std::vector<Value>& values) override;

    // Rows go in blocks: a block is one statement, which Firebird undoes
    // whole when any of its rows is refused; a refused block is sent again
    // in halves, down to single rows, which places each refusal exactly.
    void insertMany(std::span<const std::vector<Value>> rows, const RefusedRow& onRefused) override;

private:
    struct Block;

    Transaction& writing();
    void setUp(Param& p, XSQLVAR& v);
    void bind(const Param& p, Slot& s, XSQLVAR& v, const Value& value);
    void bindRow(std::span<Slot> slots, XSQLDA* in, std::size_t first, const std::vector<Value>& values);
    std::size_t blockRowsFor(std::size_t rows) const;
    Block* block(std::size_t rows);
    std::string blockSql(std::size_t rows) const;
    void insertHalving(std::span<const std::vector<Value>> rows, std::size_t offset, const RefusedRow& onRefused);
    void insertEach(std::span<const std::vector<Value>> rows, std::size_t offset, const RefusedRow& onRefused);

    std::shared_ptr<Attachment> att_;
    std::string table_;
    std::string names_;  // the quoted column names, joined by ", "
    Transaction tr_;     // read committed, autocommit: each row takes effect at once
    Statement st_;
    Sqlda in_;
    std::vector<Param> params_;
    std::vector<Slot> slots_;
    // Prepared blocks by size: index k holds 2^k rows; tried once each.
    std::vector<std::unique_ptr<Block>> blocks_;
    std::vector<bool> blockTried_;
    std::size_t maxBlockRows_ = 0;  // 0: rows go one by one
};

}  // namespace tabrino::da::firebird
