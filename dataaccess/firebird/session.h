#pragma once
// The Firebird backend's session: the "Firebird/InterBase(r) driver"
// connection string served through Firebird's own client library
// (libfbclient), and the attachment that the session and everything prepared
// on it share.

#include <ibase.h>

#include <map>
#include <memory>
#include <string>

#include "dataaccess/backend.h"
#include "dataaccess/common/sockets.h"
#include "dataaccess/firebird/charset.h"

namespace tabrino::da::firebird {

class Transaction;

// Opens a session from a connection string with the keys Uid, Pwd, DbName,
// Dialect (0 means 3), CharacterSet (None: each column is read in its own
// character set) and our own NoneCharset (how columns of character set NONE
// are decoded; default the environment variable TABRINO_FIREBIRD_NONE_CHARSET,
// else WIN1252). Throws DatabaseError with Firebird's status text.
std::unique_ptr<Session> openFirebirdSession(const std::string& connectionString);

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

    // Attaches `name` with `dpb`; keepalive probes on a server connection.
    void attach(const std::string& name, const std::string& dpb);

    // From any thread, while another may be waiting in a call on this
    // attachment (see Session::cancel and abort); neither throws nor waits
    // on the server.
    void cancel() noexcept;
    void abort() noexcept;
    // Whether the attachment still answers; asks the server.
    bool alive() noexcept;

    isc_db_handle db = 0;
    // The connection to a server, found around attaching; none for the
    // embedded engine.
    SessionSockets sockets;
    bool identityColumns = false;  // the catalogue knows identity columns (Firebird 3 on)
    unsigned short dialect = SQL_DIALECT_V6;
    bool noneConnection = true;  // lc_ctype NONE: columns arrive in their own sets
    int connectionCharset = kCharsetNone;
    std::string noneCharsetName = "WIN1252";  // how NONE columns are read and written
    std::map<int, CharsetInfo> charsets;
    // While the session brackets a run of inserts: the one transaction that
    // takes them all (committed at its end); otherwise null.
    Transaction* insertBatch = nullptr;

    const CharsetInfo& charset(int id) const;
    // The codec for text of character set `id` (NONE -> noneCharsetName);
    // nullptr for OCTETS.
    const TextCodec* codec(int id);

private:
    std::map<int, std::unique_ptr<TextCodec>> codecs_;
};

}  // namespace tabrino::da::firebird
