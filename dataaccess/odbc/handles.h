#pragma once
// Owning wrappers of unixODBC handles, and the translation of a failed call
// into a DatabaseError carrying every diagnostic record (whole text,
// SQLSTATE, native code).

#include <sql.h>
#include <sqlext.h>

#include <string>

#include "dataaccess/errors.h"
#include "dataaccess/odbc/settings.h"

namespace tabrino::da::odbc {

// Whether a record's native code says the connection is gone, by the
// driver's own codes (SQLSTATE class 08 says so for every driver).
bool lostConnectionCode(DriverFamily family, long nativeCode);

// Every diagnostic record of `handle`, message texts joined by a newline;
// sqlstate and native code of the first record. `fallback` is the message
// when the driver left no record at all. The error is a lost connection
// when any record says so.
DatabaseError diagnostics(SQLSMALLINT handleType, SQLHANDLE handle, const std::string& fallback,
                          DriverFamily family = DriverFamily::Other);

inline bool succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// Throws diagnostics(...) unless rc is a success.
void check(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle, const char* what,
           DriverFamily family = DriverFamily::Other);

// One ODBC handle of one kind; freed quietly, never throws on destruction.
template <SQLSMALLINT Type>
class Handle {
public:
    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& o) noexcept : h_(o.h_) { o.h_ = SQL_NULL_HANDLE; }
    Handle& operator=(Handle&& o) noexcept {
        if (this != &o) {
            reset();
            h_ = o.h_;
            o.h_ = SQL_NULL_HANDLE;
        }
        return *this;
    }
    ~Handle() { reset(); }

    SQLHANDLE get() const noexcept { return h_; }
    explicit operator bool() const noexcept { return h_ != SQL_NULL_HANDLE; }

    // Allocates under `parent` (SQL_NULL_HANDLE for the environment).
    void allocate(SQLHANDLE parent, DriverFamily family = DriverFamily::Other) {
        reset();
        SQLHANDLE h = SQL_NULL_HANDLE;
        SQLRETURN rc = SQLAllocHandle(Type, parent, &h);
        if (!succeeded(rc)) {
            if (parent != SQL_NULL_HANDLE)
                throw diagnostics(Type == SQL_HANDLE_DBC ? SQL_HANDLE_ENV : SQL_HANDLE_DBC, parent,
                                  "Could not allocate an ODBC handle", family);
            throw DatabaseError("Could not allocate the ODBC environment");
        }
        h_ = h;
    }

    void reset() noexcept {
        if (h_ == SQL_NULL_HANDLE) return;
        if constexpr (Type == SQL_HANDLE_DBC) {
            // Freeing a connected handle fails; disconnect first.
            SQLDisconnect(h_);
        }
        SQLFreeHandle(Type, h_);
        h_ = SQL_NULL_HANDLE;
    }

private:
    SQLHANDLE h_ = SQL_NULL_HANDLE;
};

using EnvHandle = Handle<SQL_HANDLE_ENV>;
using DbcHandle = Handle<SQL_HANDLE_DBC>;
using StmtHandle = Handle<SQL_HANDLE_STMT>;

// SQL text as the driver functions take it.
inline SQLCHAR* sqlText(std::string& s) { return reinterpret_cast<SQLCHAR*>(s.data()); }

// Reads the remaining results of a statement so that every error of a batch
// surfaces and the connection is free for the next statement.
void drainResults(SQLHSTMT stmt, DriverFamily family = DriverFamily::Other);

}  // namespace tabrino::da::odbc
