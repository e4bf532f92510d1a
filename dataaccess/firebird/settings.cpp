/*
 * Turns a connection string into what isc_attach_database takes: parsed settings, a parameter
 * block and a database name with forward slashes. openFirebirdSession parses first, then derives
 * the block and the name from the result; the session keeps both to attach again for counting. The
 * locale guard is held around the attach call alone.
 */
#include "dataaccess/firebird/settings.h"

#include <cstdlib>

#include "dataaccess/common/ascii.h"
#include "dataaccess/connectionstring.h"
#include "dataaccess/errors.h"

namespace tabrino::da::firebird {

namespace {

// An item is a tag, one length byte and the data, so a value over 255 bytes would wrap its length
// and garble the rest of the block.
void addDpbString(std::string& dpb, char tag, const std::string& value, const char* what) {
    if (value.size() > 255) throw DatabaseError(std::string(what) + " is longer than 255 bytes");
    dpb += tag;
    dpb += static_cast<char>(value.size());
    dpb += value;
}

// The letter must open the string or follow another colon: the last colon counts in "C:" and
// "srv:C:", but not in "srv:".
bool isDriveLetter(const std::string& s, std::size_t colon) {
    if (colon == 0) return false;
    return ascii::isLetter(s[colon - 1]) && (colon == 1 || s[colon - 2] == ':');
}

}  // namespace

Settings parseSettings(const std::string& connectionString) {
    const auto cs = ConnectionString::parse(connectionString);
    Settings s;
    s.user = cs.get("Uid").value_or(cs.get("User").value_or(""));
    s.password = cs.get("Pwd").value_or(cs.get("Password").value_or(""));
    s.dbName = cs.get("DbName").value_or(cs.get("Database").value_or(""));
    const std::string dialect = ascii::trim(cs.get("Dialect").value_or("3"));
    if (dialect == "1") s.dialect = SQL_DIALECT_V5;
    const std::string charset = ascii::trim(cs.get("CharacterSet").value_or(cs.get("Charset").value_or("")));
    if (!charset.empty()) s.charset = ascii::upper(charset);
    if (const char* env = std::getenv("TABRINO_FIREBIRD_NONE_CHARSET"); env && *env)
        s.noneCharset = ascii::trim(std::string_view(env));
    // Read after the environment variable so that the connection string wins; a blank value leaves
    // the earlier choice.
    if (auto v = cs.get("NoneCharset"); v && !ascii::trim(*v).empty()) s.noneCharset = ascii::trim(*v);
    return s;
}

std::string buildDpb(const Settings& s) {
    std::string dpb(1, static_cast<char>(isc_dpb_version1));
    if (!s.user.empty()) addDpbString(dpb, isc_dpb_user_name, s.user, "The user name");
    if (!s.password.empty()) addDpbString(dpb, isc_dpb_password, s.password, "The password");
    addDpbString(dpb, isc_dpb_lc_ctype, s.charset, "The character set name");
    // Without it the client converts every string of the block from the
    // system's character set, and refuses any byte above 127 under the C
    // locale ("Bad international character in tag isc_dpb_password").
    dpb += static_cast<char>(isc_dpb_utf8_filename);
    dpb += '\0';
    // Same login time-out as the ODBC connections; no statement time-out.
    const int timeout = 15;
    dpb += static_cast<char>(isc_dpb_connect_timeout);
    dpb += static_cast<char>(4);
    // Lowest byte first, whatever the host's byte order: 15 goes as 15, 0, 0, 0.
    for (int i = 0; i < 4; ++i) dpb += static_cast<char>((timeout >> (8 * i)) & 0xFF);
    return dpb;
}

Utf8Names::Utf8Names() noexcept {
    // Created once and kept for the whole process; uselocale switches only the calling thread, so
    // the guard must end on the thread that made it.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    if (utf8) previous_ = uselocale(utf8);
}

Utf8Names::~Utf8Names() {
    if (previous_) uselocale(previous_);
}

std::string firebirdAttachName(const std::string& dbName) {
    std::string out;
    out.reserve(dbName.size());
    for (std::size_t i = 0; i < dbName.size(); ++i) {
        const char c = dbName[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        const bool atStart = i == 0;
        const char prev = atStart ? '\0' : dbName[i - 1];
        const char next = i + 1 < dbName.size() ? dbName[i + 1] : '\0';
        const bool afterHost = prev == ':' && !isDriveLetter(dbName, i - 1);
        // "C:\data\x.fdb" gives "C:/data/x.fdb", "srv:\data\x.fdb" gives "srv:data/x.fdb", and a
        // doubled backslash inside a path gives one slash.
        if (atStart || afterHost || prev == '/' || prev == '\\' || next == '/') continue;
        out += '/';
    }
    return out;
}

}  // namespace tabrino::da::firebird
