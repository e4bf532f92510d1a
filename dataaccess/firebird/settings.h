#pragma once
// From the program's FIREBIRD connection string to what the client library
// takes: the database name to attach and the DPB (database parameter block).

#include <ibase.h>

#include <string>

namespace tabrino::da::firebird {

struct Settings {
    std::string user;
    std::string password;
    std::string dbName;
    unsigned short dialect = SQL_DIALECT_V6;
    std::string charset = "NONE";  // upper case
    std::string noneCharset = "WIN1252";
};

// The keys of the connection string (see openFirebirdSession); NoneCharset
// falls back to the environment variable TABRINO_FIREBIRD_NONE_CHARSET.
Settings parseSettings(const std::string& connectionString);

// The DPB for attaching with `s`: user, password, lc_ctype and the login
// time-out. It holds the password: whoever keeps it wipes it.
std::string buildDpb(const Settings& s);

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

}  // namespace tabrino::da::firebird
