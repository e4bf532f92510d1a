#include "dataaccess/firebird/transaction.h"

#include <string>

#include "dataaccess/firebird/handles.h"
#include "dataaccess/firebird/session.h"

namespace tabrino::da::firebird {

Transaction::Transaction(std::shared_ptr<Attachment> att, bool readOnly, bool autocommit)
    : att_(std::move(att)), readOnly_(readOnly) {
    // Read committed, so that every commit of this program is seen at once;
    // a read-only one does not hold back garbage collection.
    std::string tpb = {isc_tpb_version3, static_cast<char>(readOnly ? isc_tpb_read : isc_tpb_write),
                       isc_tpb_read_committed, isc_tpb_rec_version, isc_tpb_wait};
    if (autocommit) tpb += static_cast<char>(isc_tpb_autocommit);
    ISC_STATUS_ARRAY st;
    isc_start_transaction(st, &tr_, 1, &att_->db, static_cast<unsigned short>(tpb.size()), tpb.data());
    check(st);
}

Transaction::~Transaction() noexcept {
    if (!tr_) return;
    ISC_STATUS_ARRAY st;
    if (readOnly_) isc_commit_transaction(st, &tr_);
    if (tr_) isc_rollback_transaction(st, &tr_);
}

void Transaction::commit() {
    ISC_STATUS_ARRAY st;
    isc_commit_transaction(st, &tr_);
    check(st);
}

}  // namespace tabrino::da::firebird
