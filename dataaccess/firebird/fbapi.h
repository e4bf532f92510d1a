#pragma once
// Thin RAII layer over the C API of the Firebird client library.

#include <ibase.h>

#include <map>
#include <memory>
#include <string>

#include "dataaccess/firebird/fbcharset.h"

namespace tabrino::da::fb {

// Throws DatabaseError with the whole status text (every line), its SQLSTATE
// and the first error code when `status` reports a failure.
void check(const ISC_STATUS* status);
[[noreturn]] void throwStatus(const ISC_STATUS* status);
// The status text, lines joined by "\n-" as Firebird's own tools show them.
std::string statusText(const ISC_STATUS* status);

struct CharsetInfo {
    std::string name;
    int bytesPerChar = 1;
};

// One attachment, shared by the session and everything it prepared, so that
// the database is detached only after the last statement and transaction.
class Attachment {
public:
    Attachment() = default;
    ~Attachment();
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;

    isc_db_handle db = 0;
    unsigned short dialect = SQL_DIALECT_V6;
    bool noneConnection = true;  // lc_ctype NONE: columns arrive in their own sets
    int connectionCharset = kCharsetNone;
    std::string noneCharsetName = "WIN1252";  // how NONE columns are read and written
    std::map<int, CharsetInfo> charsets;
    // While the session brackets a run of inserts: the one transaction that
    // takes them all (committed at its end); otherwise null.
    isc_tr_handle* insertBatch = nullptr;

    const CharsetInfo& charset(int id) const;
    // The codec for text of character set `id` (NONE -> noneCharsetName);
    // nullptr for OCTETS.
    const TextCodec* codec(int id);

private:
    std::map<int, std::unique_ptr<TextCodec>> codecs_;
};

class Transaction {
public:
    // `autocommit`: the engine commits after every statement (one round trip
    // per statement instead of two).
    Transaction(std::shared_ptr<Attachment> att, bool readOnly, bool autocommit = false);
    ~Transaction();  // rolls back whatever was not committed; never throws
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    isc_tr_handle* handle() { return &tr_; }
    void commit();

private:
    std::shared_ptr<Attachment> att_;
    isc_tr_handle tr_ = 0;
    bool readOnly_;
};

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

}  // namespace tabrino::da::fb
