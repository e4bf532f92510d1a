/*
 * Creates a throwaway Firebird database through the client C API, runs SQL on it and drops it on
 * destruction. The constructor works out the names and credentials, creates the file, then
 * attaches again with the settings the other calls depend on. A zero db_ means detached:
 * statements and the destructor attach on demand, so detach() can be called between statements.
 * Each statement gets its own transaction, which exec commits and queryText rolls back. Client
 * errors arrive in status vectors and leave as exceptions through check, except during cleanup.
 */
#include "firebirddb.h"

#include <ibase.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "dataaccess/firebird/settings.h"
#include "environment.h"

namespace tabrino::testkit {

// The header declares db_ as a plain unsigned int, and its address is passed to the client as an
// isc_db_handle pointer, so the two types must be identical.
static_assert(std::is_same_v<isc_db_handle, unsigned int>);

namespace {

bool failed(const ISC_STATUS* st) { return st[0] == 1 && st[1] != 0; }

// Firebird's status text, lines joined by "\n-".
std::string text(const ISC_STATUS* st) {
    std::string t;
    char buf[1024];
    const ISC_STATUS* p = st;
    // fb_interpret moves p on to the next message and returns 0 when none is left.
    while (fb_interpret(buf, sizeof buf, &p) > 0) {
        if (!t.empty()) t += "\n-";
        t += buf;
    }
    return t;
}

void check(const ISC_STATUS* st, const std::string& what) {
    if (failed(st)) throw std::runtime_error(what + ": " + text(st));
}

void startTransaction(isc_db_handle& db, isc_tr_handle& tr) {
    // Reads see the latest committed row version, and a conflicting write waits for the other
    // transaction instead of failing at once.
    static const char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version,
                               isc_tpb_wait};
    ISC_STATUS_ARRAY st;
    isc_start_transaction(st, &tr, 1, &db, static_cast<unsigned short>(sizeof tpb), tpb);
    check(st, "start transaction");
}

// The embedded engine run by a user other than root needs a lock folder it
// may write; the test servers' env.sh names one.
void prepareEmbedded() {
    if (geteuid() == 0 || std::getenv("FIREBIRD_LOCK")) return;
    const std::string dir = "/tmp/tabrino-fb-lock-" + std::to_string(geteuid());
    std::filesystem::create_directories(dir);
    setenv("FIREBIRD_LOCK", dir.c_str(), 0);
}

}  // namespace

FirebirdTestDb::FirebirdTestDb(Where where, const std::string& charset, const std::string& name)
    : folder_("tabrino-fb") {
    static std::atomic<int> counter{0};
    // The process id separates test programs running in parallel, the counter separates databases
    // within one: process 812 starts with tabrino_812_0.fdb.
    database_ = "tabrino_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + ".fdb";
    std::filesystem::path folder = folder_.path();
    // A name such as "a/b.fdb" puts "a" into the folder, and so into server_, and leaves "b.fdb"
    // as database_.
    if (!name.empty()) {
        const std::filesystem::path given(name);
        folder /= given.parent_path();
        std::filesystem::create_directories(folder);
        database_ = given.filename().string();
    }
    const std::string file = (folder / database_).string();
    if (where == Where::Embedded) {
        prepareEmbedded();
        server_ = folder.string();
        user_ = "SYSDBA";
        attachName_ = file;
    } else {
        const std::string hostPort = requiredEnv("TABRINO_TEST_FB_HOST") + "/" + requiredEnv("TABRINO_TEST_FB_PORT");
        user_ = requiredEnv("TABRINO_TEST_FB_USER");
        password_ = requiredEnv("TABRINO_TEST_FB_PASSWORD");
        server_ = hostPort + ":" + folder.string();
        attachName_ = hostPort + ":" + file;
    }

    std::string sql = "CREATE DATABASE '" + attachName_ + "' USER '" + user_ + "'";
    if (!password_.empty()) sql += " PASSWORD '" + password_ + "'";
    sql += " PAGE_SIZE 8192 DEFAULT CHARACTER SET " + charset;
    ISC_STATUS_ARRAY st;
    isc_db_handle db = 0;
    isc_tr_handle tr = 0;
    {
        // As the data layer names databases: the client's first name sets
        // how it converts names for the whole process.
        da::firebird::Utf8Names names;
        isc_dsql_execute_immediate(st, &db, &tr, 0, sql.c_str(), SQL_DIALECT_V6, nullptr);
    }
    check(st, "create database " + attachName_);
    // The creating attachment named no connection character set, so it is given up for one made by
    // attach(), which asks for UTF8.
    isc_detach_database(st, &db);
    attach();
}

FirebirdTestDb::~FirebirdTestDb() {
    try {
        if (!db_) attach();
    } catch (const std::exception&) {
        // The folder goes anyway.
    }
    ISC_STATUS_ARRAY st;
    // A successful drop zeroes db_, so the detach below runs only when the drop failed.
    if (db_) isc_drop_database(st, &db_);
    if (db_) isc_detach_database(st, &db_);
}

std::string FirebirdTestDb::connectionString() const {
    return "Driver=Firebird/InterBase(r) driver;Dialect=0; CharacterSet=None;Uid=" + user_ + ";Pwd=" + password_ +
           ";DbName=" + server_ + "\\" + database_;
}

void FirebirdTestDb::attach() {
    std::string dpb(1, static_cast<char>(isc_dpb_version1));
    auto add = [&](char tag, const std::string& v) {
        dpb += tag;
        // The length takes a single byte, so a value may have at most 255 bytes.
        dpb += static_cast<char>(v.size());
        dpb += v;
    };
    add(isc_dpb_user_name, user_);
    if (!password_.empty()) add(isc_dpb_password, password_);
    add(isc_dpb_lc_ctype, "UTF8");
    // Tests need no durability: without forced writes a commit costs no disk flush.
    dpb += std::string{isc_dpb_force_write, 1, 0};
    ISC_STATUS_ARRAY st;
    {
        da::firebird::Utf8Names names;
        isc_attach_database(st, 0, attachName_.c_str(), &db_, static_cast<short>(dpb.size()), dpb.data());
    }
    check(st, "attach " + attachName_);
}

void FirebirdTestDb::detach() {
    if (!db_) return;
    ISC_STATUS_ARRAY st;
    // Success zeroes db_, which is what makes the next statement attach again.
    isc_detach_database(st, &db_);
    check(st, "detach " + attachName_);
}

void FirebirdTestDb::exec(const std::string& sql) {
    if (!db_) attach();
    ISC_STATUS_ARRAY st;
    isc_tr_handle tr = 0;
    startTransaction(db_, tr);
    isc_dsql_execute_immediate(st, &db_, &tr, 0, sql.c_str(), SQL_DIALECT_V6, nullptr);
    if (failed(st)) {
        // The rollback writes its own status, so it gets a second vector and st still holds the
        // statement's error for check.
        ISC_STATUS_ARRAY st2;
        isc_rollback_transaction(st2, &tr);
        check(st, sql);
    }
    isc_commit_transaction(st, &tr);
    check(st, "commit");
}

std::string FirebirdTestDb::queryText(const std::string& sql) {
    if (!db_) attach();
    ISC_STATUS_ARRAY st;
    isc_tr_handle tr = 0;
    startTransaction(db_, tr);
    isc_stmt_handle stmt = 0;
    isc_dsql_allocate_statement(st, &db_, &stmt);
    check(st, "allocate statement");
    std::vector<char> daMem(XSQLDA_LENGTH(1));
    auto* da = reinterpret_cast<XSQLDA*>(daMem.data());
    da->version = SQLDA_VERSION1;
    da->sqln = 1;
    std::string result;
    isc_dsql_prepare(st, &tr, &stmt, 0, sql.c_str(), SQL_DIALECT_V6, da);
    if (!failed(st)) {
        std::vector<char> data(32002);
        short ind = 0;
        // Overriding the described type makes the client deliver any convertible column as text;
        // the low bit marks it nullable, so ind is filled. The buffer holds a two-byte length plus
        // 32000 bytes.
        da->sqlvar[0].sqltype = SQL_VARYING | 1;
        da->sqlvar[0].sqllen = 32000;
        da->sqlvar[0].sqldata = data.data();
        da->sqlvar[0].sqlind = &ind;
        isc_dsql_execute(st, &tr, &stmt, SQLDA_VERSION1, nullptr);
        if (!failed(st)) {
            const ISC_STATUS r = isc_dsql_fetch(st, &stmt, SQLDA_VERSION1, da);
            // 100 is the fetch's end-of-rows code, not an error, which is why the failure test
            // below exempts it too.
            if (r == 100) {
                result = "<no row>";
            } else if (!failed(st)) {
                unsigned short len;
                // "abc" arrives as the length 3 followed by its three bytes, without a terminator.
                std::memcpy(&len, data.data(), 2);
                result = ind < 0 ? "<null>" : std::string(data.data() + 2, len);
            }
        }
    }
    ISC_STATUS_ARRAY st2;
    const bool failure = failed(st) && st[1] != 100;
    const std::string message = failure ? text(st) : std::string();
    isc_dsql_free_statement(st2, &stmt, DSQL_drop);
    // Reached after success and failure alike, and it undoes whatever the statement changed; use
    // exec for changes that must stay.
    isc_rollback_transaction(st2, &tr);
    if (failure) throw std::runtime_error(sql + ": " + message);
    return result;
}

// "<null>" and "<no row>" are not numbers, so std::stoll throws std::invalid_argument for them.
std::int64_t FirebirdTestDb::queryInt(const std::string& sql) { return std::stoll(queryText(sql)); }

}  // namespace tabrino::testkit
