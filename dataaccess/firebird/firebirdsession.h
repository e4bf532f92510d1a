#pragma once
// The Firebird backend: the "Firebird/InterBase(r) driver" connection string
// served through Firebird's own client library (libfbclient).

#include <memory>
#include <string>

#include "dataaccess/backend.h"

namespace tabrino::da {

// Opens a session from a connection string with the keys Uid, Pwd, DbName,
// Dialect (0 means 3), CharacterSet (None: each column is read in its own
// character set) and our own NoneCharset (how columns of character set NONE
// are decoded; default the environment variable TABRINO_FIREBIRD_NONE_CHARSET,
// else WIN1252). Throws DatabaseError with Firebird's status text.
std::unique_ptr<Session> openFirebirdSession(const std::string& connectionString);

// The database name handed to Firebird for a DbName value. The FIREBIRD
// connection string joins Servidor and DataBase with a backslash; Firebird on
// Linux wants "host:path", "host/port:path", a bare path or an alias:
//   - a backslash at the very start (empty Servidor) is dropped;
//   - a backslash right after "host:" (a colon that is not a drive letter's),
//     right after another separator, or right before "/" is dropped;
//   - every other backslash becomes "/".
// So "127.0.0.1/3051:/var/db" + "\" + "loja.fdb" -> "127.0.0.1/3051:/var/db/loja.fdb",
// "dbhost:" + "\" + "loja" -> "dbhost:loja" (an alias on the server),
// "" + "\" + "/var/db/loja.fdb" -> "/var/db/loja.fdb" (a local file).
std::string firebirdAttachName(const std::string& dbName);

}  // namespace tabrino::da
