/*
 * Client library calls report failure only through a status vector, so each call here fills a
 * local one and the check functions turn it into a DatabaseError carrying text, SQLSTATE, code and
 * a lost flag. Cleanup in destructors and closeCursor discards the vector instead, since nothing
 * may be thrown there. The blob functions build on both: a throw halfway leaves the local Blob to
 * cancel its handle.
 */
#include "dataaccess/firebird/handles.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "dataaccess/errors.h"
#include "dataaccess/firebird/session.h"
#include "dataaccess/firebird/transaction.h"

namespace tabrino::da::firebird {

// ---- failures --------------------------------------------------------------

std::string statusText(const ISC_STATUS* status) {
    std::string text;
    char buf[1024];
    const ISC_STATUS* p = status;
    bool first = true;
    // fb_interpret moves p past the message it has formatted and returns 0 at the end, so the
    // caller's vector stays untouched.
    while (fb_interpret(buf, sizeof buf, &p) > 0) {
        if (!first) text += "\n-";
        text += buf;
        first = false;
    }
    return text;
}

// Entries are kind and value pairs, except isc_arg_cstring, which has a length as well; missing
// that extra step would misread everything after it. Arguments are skipped, so only isc_arg_gds
// codes are compared.
bool lostConnection(const ISC_STATUS* status) {
    for (const ISC_STATUS* p = status; *p != isc_arg_end;) {
        const ISC_STATUS kind = *p++;
        if (kind == isc_arg_cstring) ++p;  // a length before the text
        const ISC_STATUS value = *p++;
        if (kind != isc_arg_gds) continue;
        switch (value) {
        case isc_network_error:
        case isc_net_read_err:
        case isc_net_write_err:
        case isc_conn_lost:
        case isc_lost_db_connection:
        case isc_net_server_shutdown:
        case isc_shutdown:
        case isc_att_shutdown: return true;
        default: break;
        }
    }
    return false;
}

namespace {

[[noreturn]] void throwStatus(const ISC_STATUS* status, bool lost) {
    char state[6] = {};
    fb_sqlstate(state, status);
    std::string text = statusText(status);
    if (text.empty()) text = "Firebird error " + std::to_string(status[1]);
    throw DatabaseError(text, std::string(state, strnlen(state, sizeof state)), static_cast<long>(status[1]), lost);
}

}  // namespace

void throwStatus(const ISC_STATUS* status) { throwStatus(status, lostConnection(status)); }

void check(const ISC_STATUS* status) {
    // A vector holding only warnings has 0 in status[1] and passes.
    if (status[0] == 1 && status[1] != 0) throwStatus(status);
}

void checkAttach(const ISC_STATUS* status) {
    if (status[0] == 1 && status[1] != 0) throwStatus(status, false);
}

// ---- statement and descriptor area -----------------------------------------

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
    // DSQL_close ends the cursor but keeps the statement prepared for another execution.
    isc_dsql_free_statement(st, &st_, DSQL_close);
}

void Sqlda::Free::operator()(XSQLDA* p) const noexcept { std::free(p); }

Sqlda::Sqlda(int n) { resize(n); }

void Sqlda::resize(int n) {
    if (n < 1) n = 1;
    // Zeroed memory, and earlier descriptors are not carried over: describe and set up again after
    // a resize.
    auto* p = static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(n)));
    if (!p) throw std::bad_alloc();
    mem_.reset(p);
    p->version = SQLDA_VERSION1;
    p->sqln = static_cast<ISC_SHORT>(n);
}

// ---- blobs -----------------------------------------------------------------

Blob::~Blob() {
    if (h_) {
        ISC_STATUS_ARRAY st;
        isc_cancel_blob(st, &h_);
    }
}

void Blob::close() {
    ISC_STATUS_ARRAY st;
    isc_close_blob(st, &h_);
    check(st);
}

std::string readBlob(Attachment& att, Transaction& tr, ISC_QUAD id) {
    Blob blob;
    ISC_STATUS_ARRAY st;
    isc_open_blob2(st, &att.db, tr.handle(), blob.handle(), &id, 0, nullptr);
    check(st);
    std::string data;
    char buf[32768];
    for (;;) {
        unsigned short got = 0;
        const ISC_STATUS r = isc_get_segment(st, blob.handle(), &got, sizeof buf, buf);
        // isc_segment means the segment was longer than the buffer: 40000 bytes arrive as 32768
        // with isc_segment, then 7232 with 0.
        if (r == 0 || st[1] == isc_segment) {
            data.append(buf, got);
            continue;
        }
        if (st[1] == isc_segstr_eof) break;
        check(st);
        break;
    }
    blob.close();
    return data;
}

ISC_QUAD writeBlob(Attachment& att, Transaction& tr, std::string_view data) {
    Blob blob;
    ISC_QUAD id{};
    ISC_STATUS_ARRAY st;
    isc_create_blob2(st, &att.db, tr.handle(), blob.handle(), &id, 0, nullptr);
    check(st);
    constexpr std::size_t chunk = 32768;
    // 70000 bytes go as 32768, 32768 and 4464, each length fitting an unsigned short. Empty data
    // writes no segment but still yields a blob id.
    for (std::size_t off = 0; off < data.size(); off += chunk) {
        const std::size_t n = std::min(chunk, data.size() - off);
        isc_put_segment(st, blob.handle(), static_cast<unsigned short>(n), data.data() + off);
        check(st);
    }
    // Must precede the return, or the destructor would cancel the blob behind the id.
    blob.close();
    return id;
}

}  // namespace tabrino::da::firebird
