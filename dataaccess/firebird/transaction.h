#pragma once
// The transaction every statement of this backend runs in: it rolls back
// unless commit() ran, and its destructor never throws.

#include <ibase.h>

#include <memory>

namespace tabrino::da::firebird {

class Attachment;

// Read committed. At its end a read-only one is committed (it has nothing to
// undo); any other is rolled back unless commit() ran.
class Transaction {
public:
    // `autocommit`: the engine commits after every statement (one round trip
    // per statement instead of two).
    Transaction(std::shared_ptr<Attachment> att, bool readOnly, bool autocommit = false);
    ~Transaction() noexcept;  // rolls back whatever was not committed; never throws
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    isc_tr_handle* handle() { return &tr_; }
    void commit();

private:
    std::shared_ptr<Attachment> att_;
    isc_tr_handle tr_ = 0;
    bool readOnly_;
};

}  // namespace tabrino::da::firebird
