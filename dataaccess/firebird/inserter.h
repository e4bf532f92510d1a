#pragma once
// The prepared INSERT of the Firebird backend and its parameters. Rows go one
// statement each (Firebird 3's client library has no parameter arrays; the
// Inserter interface's own loops serve runs of rows), in the session's batch
// transaction while there is one, else in the inserter's own autocommit one.

#include <ibase.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "dataaccess/backend.h"
#include "dataaccess/firebird/charset.h"
#include "dataaccess/firebird/handles.h"
#include "dataaccess/firebird/transaction.h"

namespace tabrino::da::firebird {

class Attachment;

enum class ParamKind { Text, Octets, Exact, Double, Date, Time, Timestamp, Boolean, TextBlob, BinaryBlob };

// One parameter of the INSERT and the buffer its value is bound from.
struct Param {
    ParamKind kind = ParamKind::Text;
    std::string column;
    std::size_t valueIndex = 0;
    const TextCodec* codec = nullptr;
    std::size_t maxChars = 0;  // text: the column's size in characters (0: unlimited)
    ISC_SHORT scale = 0;
    ISC_SHORT ind = 0;
    std::string text;  // VARYING: two length bytes, then the data
    alignas(8) unsigned char fixed[16] = {};
};

class FirebirdInserter : public Inserter {
public:
    // Columns marked readOnly are left out: the database fills them.
    FirebirdInserter(std::shared_ptr<Attachment> att, const std::string& table, const std::vector<ColumnInfo>& columns);

    void insert(const std::vector<Value>& values) override;

private:
    Transaction& writing();
    void setUp(Param& p, XSQLVAR& v);
    void bind(Param& p, XSQLVAR& v, const Value& value);

    std::shared_ptr<Attachment> att_;
    Transaction tr_;  // read committed, autocommit: each row takes effect at once
    Statement st_;
    Sqlda in_;
    std::vector<Param> params_;
};

}  // namespace tabrino::da::firebird
