#pragma once
// A Firebird database of the test's own: a fresh file in the test's own
// temporary folder, created by the embedded engine or through the test
// server on 127.0.0.1, filled and read over a UTF8 attachment, dropped at the
// end. Server details come from the environment (TABRINO_TEST_FB_HOST,
// _PORT, _USER, _PASSWORD); a missing one fails the test.

#include <cstdint>
#include <string>

#include "tempfolder.h"

namespace tabrino::testkit {

class FirebirdTestDb {
public:
    enum class Where { Embedded, Server };

    // `charset`: the database's default character set. `file`: the
    // database's name in the test's folder, below a folder of its own if it
    // has a "/" (for names with accents); by default a plain unique one.
    explicit FirebirdTestDb(Where where = Where::Embedded, const std::string& charset = "NONE",
                            const std::string& file = {});
    ~FirebirdTestDb();
    FirebirdTestDb(const FirebirdTestDb&) = delete;
    FirebirdTestDb& operator=(const FirebirdTestDb&) = delete;

    // The two settings fields of the FIREBIRD connection: server() + "\" + database().
    const std::string& server() const { return server_; }
    const std::string& database() const { return database_; }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }

    // The program's FIREBIRD connection string for this database.
    std::string connectionString() const;

    // Runs one statement (literals are UTF-8) and commits it.
    void exec(const std::string& sql);
    // The first column of the first row as UTF-8 text (the server converts
    // it): "<null>" for a null, "<no row>" when there is none. The column
    // must fit 32000 bytes (CAST blobs in the query).
    std::string queryText(const std::string& sql);
    std::int64_t queryInt(const std::string& sql);

    // Lets go of the file: the embedded engine holds it for one process only,
    // so another process (tabrino-cli) can open it once this has run. The
    // next statement attaches again.
    void detach();

private:
    void attach();

    TempFolder folder_;
    unsigned int db_ = 0;  // isc_db_handle
    std::string server_, database_, user_, password_;
    std::string attachName_;  // the file, behind "host/port:" on the server
};

}  // namespace tabrino::testkit
