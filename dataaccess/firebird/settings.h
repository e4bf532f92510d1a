#pragma once
// From the program's FIREBIRD connection string to what the client library
// takes: the database name to attach and the DPB (database parameter block).

#include <ibase.h>
#include <locale.h>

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
// time-out, the strings and the database name marked as UTF-8 (so that a
// user name, password or path with accents reaches the server as written).
// It holds the password: whoever keeps it wipes it.
std::string buildDpb(const Settings& s);

// While it lives, this thread's LC_CTYPE is UTF-8. The client library turns
// database names from UTF-8 into the "system" character set with a
// converter it makes once per process, by the LC_CTYPE of the thread that
// first needs one; under the C locale that is ASCII, and a path with "ç"
// could never be opened. Every call that hands the client a name (attaching,
// creating) runs under one, so the converter is UTF-8 to UTF-8: Linux paths
// are bytes, and ours are UTF-8.
class Utf8Names {
public:
    Utf8Names() noexcept;
    ~Utf8Names();
    Utf8Names(const Utf8Names&) = delete;
    Utf8Names& operator=(const Utf8Names&) = delete;

private:
    locale_t previous_ = nullptr;
};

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
