#pragma once
// RAII owners of the client library's statement, descriptor area and blob
// handles, and the translation of a failed call's status vector into
// DatabaseError (whole text, SQLSTATE, error code).

#include <ibase.h>

#include <memory>
#include <string>
#include <string_view>

namespace tabrino::da::firebird {

class Attachment;
class Transaction;

// Throws DatabaseError with the whole status text (every line), its SQLSTATE
// and the first error code when `status` reports a failure; the error says
// the connection is lost when any of its codes does (see lostConnection).
void check(const ISC_STATUS* status);
[[noreturn]] void throwStatus(const ISC_STATUS* status);
// check() for isc_attach_database: a refused attachment loses no connection
// ("database shutdown" there says that none was made), unless its SQLSTATE
// says so (class 08: the server cannot be reached).
void checkAttach(const ISC_STATUS* status);
// Whether a failure's status vector tells that the attachment is gone: the
// network failed or was cut, or the database or the attachment was shut
// down (gfix -shut, a server going down, an attachment cut off).
bool lostConnection(const ISC_STATUS* status);
// The status text, lines joined by "\n-" as Firebird's own tools show them.
std::string statusText(const ISC_STATUS* status);

// A DSQL statement, freed (DSQL_drop) before its attachment goes.
class Statement {
public:
    explicit Statement(std::shared_ptr<Attachment> att);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    isc_stmt_handle* handle() { return &st_; }
    void closeCursor() noexcept;

private:
    std::shared_ptr<Attachment> att_;
    isc_stmt_handle st_ = 0;
};

// An XSQLDA with room for n variables.
class Sqlda {
public:
    explicit Sqlda(int n);
    XSQLDA* get() { return mem_.get(); }
    XSQLVAR& var(int i) { return get()->sqlvar[i]; }
    int count() { return get()->sqld; }
    void resize(int n);

private:
    struct Free {
        void operator()(XSQLDA* p) const noexcept;
    };
    std::unique_ptr<XSQLDA, Free> mem_;
};

// An open blob; cancelled unless close() ran.
class Blob {
public:
    Blob() = default;
    ~Blob();
    Blob(const Blob&) = delete;
    Blob& operator=(const Blob&) = delete;
    isc_blob_handle* handle() { return &h_; }
    void close();

private:
    isc_blob_handle h_ = 0;
};

// The whole content of blob `id`, read in `tr`.
std::string readBlob(Attachment& att, Transaction& tr, ISC_QUAD id);
// A new blob holding `data`, written in `tr`; its id.
ISC_QUAD writeBlob(Attachment& att, Transaction& tr, std::string_view data);

}  // namespace tabrino::da::firebird
