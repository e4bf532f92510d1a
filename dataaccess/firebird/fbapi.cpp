/*
 * Wraps the handles of the Firebird C API in objects that release them, and turns its status
 * vectors into DatabaseError. Constructors and commit() pass their status to check(), which
 * throws; destructors and closeCursor() ignore theirs, as they must not throw. Transaction and
 * Statement share ownership of the Attachment, so the connection is detached only after they are
 * gone.
 */
#include "dataaccess/firebird/fbapi.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "dataaccess/errors.h"

namespace tabrino::da::fb {

std::string statusText(const ISC_STATUS* status) {
    std::string text;
    char buf[1024];
    const ISC_STATUS* p = status;
    bool first = true;
    // fb_interpret moves p to the next message with each call and returns 0 after the last.
    while (fb_interpret(buf, sizeof buf, &p) > 0) {
        if (!first) text += "\n-";
        text += buf;
        first = false;
    }
    return text;
}

void throwStatus(const ISC_STATUS* status) {
    char state[6] = {};
    fb_sqlstate(state, status);
    std::string text = statusText(status);
    if (text.empty()) text = "Firebird error " + std::to_string(status[1]);
    throw DatabaseError(text, std::string(state, strnlen(state, sizeof state)), static_cast<long>(status[1]));
}

void check(const ISC_STATUS* status) {
    // A vector that carries only warnings has 0 as its second element and passes as success.
    if (status[0] == 1 && status[1] != 0) throwStatus(status);
}

Attachment::~Attachment() {
    codecs_.clear();
    if (db) {
        ISC_STATUS_ARRAY st;
        isc_detach_database(st, &db);
    }
}

const CharsetInfo& Attachment::charset(int id) const {
    // Static, so the returned reference stays valid for an id that is not listed.
    static const CharsetInfo unknown{"NONE", 1};
    auto it = charsets.find(id);
    return it == charsets.end() ? unknown : it->second;
}

// Makes a codec at first use and keeps it; the pointer belongs to the attachment. Null means raw
// bytes. If create() throws, nothing is stored and the next call tries again.
const TextCodec* Attachment::codec(int id) {
    if (id == kCharsetOctets) return nullptr;
    auto it = codecs_.find(id);
    if (it != codecs_.end()) return it->second.get();
    const std::string name = id == kCharsetNone ? noneCharsetName : charset(id).name;
    auto c = TextCodec::create(name);
    const TextCodec* p = c.get();
    codecs_.emplace(id, std::move(c));
    return p;
}

Transaction::Transaction(std::shared_ptr<Attachment> att, bool readOnly, bool autocommit)
    : att_(std::move(att)), readOnly_(readOnly) {
    // Read committed, so that every commit of this program is seen at once;
    // a read-only one does not hold back garbage collection.
    std::string tpb = {isc_tpb_version3, static_cast<char>(readOnly ? isc_tpb_read : isc_tpb_write),
                       isc_tpb_read_committed, isc_tpb_rec_version, isc_tpb_wait};
    // The engine then commits after each successful statement, without a call to commit().
    if (autocommit) tpb += static_cast<char>(isc_tpb_autocommit);
    ISC_STATUS_ARRAY st;
    isc_start_transaction(st, &tr_, 1, &att_->db, static_cast<unsigned short>(tpb.size()), tpb.data());
    check(st);
}

Transaction::~Transaction() {
    if (!tr_) return;
    ISC_STATUS_ARRAY st;
    // A successful commit clears tr_. If it fails, the handle is still set and the rollback below
    // releases it; a write transaction that was not committed is rolled back.
    if (readOnly_) isc_commit_transaction(st, &tr_);
    if (tr_) isc_rollback_transaction(st, &tr_);
}

void Transaction::commit() {
    ISC_STATUS_ARRAY st;
    isc_commit_transaction(st, &tr_);
    check(st);
}

Statement::Statement(std::shared_ptr<Attachment> att) : att_(std::move(att)) {
    ISC_STATUS_ARRAY st;
    isc_dsql_allocate_statement(st, &att_->db, &st_);
    check(st);
}

Statement::~Statement() {
    if (st_) {
        ISC_STATUS_ARRAY st;
        isc_dsql_free_statement(st, &st_, DSQL_drop);
    }
}

void Statement::closeCursor() noexcept {
    ISC_STATUS_ARRAY st;
    // DSQL_close ends the result set but keeps the statement prepared, whereas DSQL_drop in the
    // destructor frees it entirely.
    isc_dsql_free_statement(st, &st_, DSQL_close);
}

void Sqlda::Free::operator()(XSQLDA* p) const noexcept { std::free(p); }

Sqlda::Sqlda(int n) { resize(n); }

// Replaces the area with a zeroed one, losing descriptions and buffer addresses, so the statement
// must be described again afterwards. At least one entry is allocated, even for n = 0.
void Sqlda::resize(int n) {
    if (n < 1) n = 1;
    auto* p = static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(n)));
    if (!p) throw std::bad_alloc();
    mem_.reset(p);
    p->version = SQLDA_VERSION1;
    p->sqln = static_cast<ISC_SHORT>(n);
}

}  // namespace tabrino::da::fb
