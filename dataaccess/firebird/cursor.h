#pragma once
// The prepared SELECT of the Firebird backend: prepare, describe the
// columns, execute, fetch rows. Prepared is the statement itself (also used
// for the session's own queries); FirebirdCursor is the Cursor on top of it.
//
// The read-ahead lives here: FirebirdCursor fetches and decodes rows on a
// thread of its own (readAhead), at most kMaxBlocks blocks of kBlockRows rows
// ahead, so that the engine's work overlaps with what the caller does with
// the rows (in a copy, writing them to the target). The thread starts in
// execute() and stops in the destructor; a failure reaches the caller at the
// row where it happened. Because of it the cursor decodes text with codecs of
// its own, and the session counts rows on an attachment of its own.

#include <ibase.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dataaccess/backend.h"
#include "dataaccess/firebird/charset.h"
#include "dataaccess/firebird/handles.h"
#include "dataaccess/firebird/transaction.h"
#include "dataaccess/firebird/values.h"

namespace tabrino::da::firebird {

class Attachment;

// The statement and its output buffers; runs in a transaction owned by the
// caller (a cursor's own, or the one of an internal query).
class Prepared {
public:
    // `describeRelations`: ask the catalogue which columns are computed and
    // their declared precision (a cursor's columns; not for catalogue reads).
    Prepared(std::shared_ptr<Attachment> att, Transaction& tr, const std::string& sql, bool describeRelations);

    const std::vector<ColumnInfo>& columns() const { return columns_; }

    // Codecs of this statement's own, so that it may be read on another
    // thread while the attachment's shared ones are in use.
    void useOwnCodecs();

    void execute();
    // Next row into `row`; runs execute() first if it did not run yet.
    bool fetch(std::vector<Value>& row);

private:
    void describe(bool describeRelations);
    std::map<std::string, RelationColumn> relationColumns(const std::string& relation);

    std::shared_ptr<Attachment> att_;
    Transaction* tr_;
    Statement st_;
    Sqlda out_;
    std::vector<std::int64_t> buffer_;
    std::vector<ISC_SHORT> inds_;
    std::vector<OutColumn> cols_;
    std::vector<std::unique_ptr<TextCodec>> ownCodecs_;
    std::vector<ColumnInfo> columns_;
    bool executed_ = false;
    bool eof_ = false;
};

// Rows are read ahead on a thread of the cursor's own (see the top of this
// file); without a thread (none could be started) they are read on demand.
class FirebirdCursor : public Cursor {
public:
    FirebirdCursor(std::shared_ptr<Attachment> att, const std::string& sql);
    ~FirebirdCursor() override;

    const std::vector<ColumnInfo>& columns() const override { return prepared_.columns(); }

    void execute() override;

    // Swaps the next row into `row`; what `row` held goes back to the reader
    // with its block, so rows and their strings are made once and reused.
    bool fetch(std::vector<Value>& row) override;

private:
    static constexpr std::size_t kBlockRows = 256;
    // Room for more than a batch of the walk: the reader goes on while the
    // walk waits for a batch to be written.
    static constexpr std::size_t kMaxBlocks = 16;

    struct Block {
        std::vector<std::vector<Value>> rows;  // the first `count` hold rows read
        std::size_t count = 0;
    };

    void readAhead();
    void stopReading() noexcept;

    Transaction tr_;  // read-only, read committed, for the cursor's whole life
    Prepared prepared_;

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

}  // namespace tabrino::da::firebird
