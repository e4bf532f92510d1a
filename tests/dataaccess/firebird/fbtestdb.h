#pragma once
// A throw-away Firebird database for tests: created fresh (by the embedded
// engine in a temporary folder, or through the test server on 127.0.0.1),
// filled with DDL/DML over a UTF8 connection, dropped at the end.
//
// Depends only on ibase.h. Server details come from the environment
// (TABRINO_TEST_FB_HOST, _PORT, _USER, _PASSWORD, _DIR); a missing variable
// is an error, never a skip.

#include <ibase.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tabrino::test {

class FbTestDb {
public:
    enum class Where { Embedded, Server };

    // `charset`: the database's default character set.
    explicit FbTestDb(Where where = Where::Embedded, const std::string& charset = "NONE") : where_(where) {
        static std::atomic<int> counter{0};
        const std::string file = "tabrino_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + ".fdb";
        if (where == Where::Embedded) {
            prepareEmbedded();
            const char* base = std::getenv("TABRINO_TEST_DIR");
            std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tabrino-fbtest-XXXXXX";
            std::vector<char> buf(tmpl.begin(), tmpl.end());
            buf.push_back('\0');
            if (!mkdtemp(buf.data())) throw std::runtime_error("cannot create a temporary folder from " + tmpl);
            tempDir_ = buf.data();
            servidor_ = tempDir_;
            user_ = "SYSDBA";
        } else {
            const std::string host = env("TABRINO_TEST_FB_HOST");
            const std::string port = env("TABRINO_TEST_FB_PORT");
            user_ = env("TABRINO_TEST_FB_USER");
            password_ = env("TABRINO_TEST_FB_PASSWORD");
            servidor_ = host + "/" + port + ":" + env("TABRINO_TEST_FB_DIR");
        }
        database_ = file;
        path_ = (where == Where::Embedded ? tempDir_ : env("TABRINO_TEST_FB_DIR")) + "/" + file;
        attachName_ = (where == Where::Embedded ? std::string() : servidor_.substr(0, servidor_.find(':') + 1)) + path_;

        std::string sql = "CREATE DATABASE '" + attachName_ + "' USER '" + user_ + "'";
        if (!password_.empty()) sql += " PASSWORD '" + password_ + "'";
        sql += " PAGE_SIZE 8192 DEFAULT CHARACTER SET " + charset;
        ISC_STATUS_ARRAY st;
        isc_tr_handle tr = 0;
        isc_dsql_execute_immediate(st, &db_, &tr, 0, sql.c_str(), SQL_DIALECT_V6, nullptr);
        check(st, "create database " + attachName_);
        isc_detach_database(st, &db_);
        db_ = 0;
        // Tests need no durability: without forced writes a commit costs no disk flush.
        attach("UTF8", db_, true);
    }

    ~FbTestDb() {
        ISC_STATUS_ARRAY st;
        if (db_) {
            isc_drop_database(st, &db_);
            if (db_) isc_detach_database(st, &db_);
        }
        if (!tempDir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(tempDir_, ec);
        }
    }
    FbTestDb(const FbTestDb&) = delete;
    FbTestDb& operator=(const FbTestDb&) = delete;

    // The two settings fields of the FIREBIRD connection: Servidor + "\" + DataBase.
    const std::string& servidor() const { return servidor_; }
    const std::string& database() const { return database_; }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    // The file as the engine sees it, and the name Firebird attaches to.
    const std::string& path() const { return path_; }
    const std::string& attachName() const { return attachName_; }

    // The program's FIREBIRD connection string for this database.
    std::string connectionString() const {
        return "Driver=Firebird/InterBase(r) driver;Dialect=0; CharacterSet=None;Uid=" + user_ + ";Pwd=" + password_ +
               ";DbName=" + servidor_ + "\\" + database_;
    }

    // Runs one statement (UTF8 connection: literals are UTF-8) and commits it.
    void exec(const std::string& sql) {
        ISC_STATUS_ARRAY st;
        isc_tr_handle tr = 0;
        startTransaction(tr);
        isc_dsql_execute_immediate(st, &db_, &tr, 0, sql.c_str(), SQL_DIALECT_V6, nullptr);
        if (st[0] == 1 && st[1]) {
            ISC_STATUS_ARRAY st2;
            isc_rollback_transaction(st2, &tr);
            check(st, sql);
        }
        isc_commit_transaction(st, &tr);
        check(st, "commit");
    }

    // The first column of the first row as UTF-8 text (the server converts
    // it), or nullptr-like "<null>"; "<no row>" when there is none. The
    // column must fit 32000 bytes (CAST blobs in the query).
    std::string queryText(const std::string& sql) {
        ISC_STATUS_ARRAY st;
        isc_tr_handle tr = 0;
        startTransaction(tr);
        isc_stmt_handle stmt = 0;
        isc_dsql_allocate_statement(st, &db_, &stmt);
        check(st, "allocate statement");
        std::vector<char> daMem(XSQLDA_LENGTH(1));
        auto* da = reinterpret_cast<XSQLDA*>(daMem.data());
        da->version = SQLDA_VERSION1;
        da->sqln = 1;
        std::string result;
        isc_dsql_prepare(st, &tr, &stmt, 0, sql.c_str(), SQL_DIALECT_V6, da);
        if (!(st[0] == 1 && st[1])) {
            std::vector<char> data(32002);
            short ind = 0;
            da->sqlvar[0].sqltype = SQL_VARYING | 1;
            da->sqlvar[0].sqllen = 32000;
            da->sqlvar[0].sqldata = data.data();
            da->sqlvar[0].sqlind = &ind;
            isc_dsql_execute(st, &tr, &stmt, SQLDA_VERSION1, nullptr);
            if (!(st[0] == 1 && st[1])) {
                const ISC_STATUS r = isc_dsql_fetch(st, &stmt, SQLDA_VERSION1, da);
                if (r == 100) {
                    result = "<no row>";
                } else if (!(st[0] == 1 && st[1])) {
                    unsigned short len;
                    std::memcpy(&len, data.data(), 2);
                    result = ind < 0 ? "<null>" : std::string(data.data() + 2, len);
                }
            }
        }
        ISC_STATUS_ARRAY st2;
        const bool failed = st[0] == 1 && st[1] != 0 && st[1] != 100;
        std::string message = failed ? text(st) : std::string();
        isc_dsql_free_statement(st2, &stmt, DSQL_drop);
        isc_rollback_transaction(st2, &tr);
        if (failed) throw std::runtime_error(sql + ": " + message);
        return result;
    }

    std::int64_t queryInt(const std::string& sql) { return std::stoll(queryText(sql)); }

    // Firebird's status text, lines joined by "\n-".
    static std::string text(const ISC_STATUS* st) {
        std::string t;
        char buf[1024];
        const ISC_STATUS* p = st;
        while (fb_interpret(buf, sizeof buf, &p) > 0) {
            if (!t.empty()) t += "\n-";
            t += buf;
        }
        return t;
    }

    // The embedded engine as a user other than root needs a writable lock folder.
    static void prepareEmbedded() {
        if (geteuid() == 0 || std::getenv("FIREBIRD_LOCK")) return;
        const std::string dir = "/tmp/tabrino-fb-lock-" + std::to_string(geteuid());
        std::filesystem::create_directories(dir);
        setenv("FIREBIRD_LOCK", dir.c_str(), 0);
    }

    static std::string env(const char* name) {
        const char* v = std::getenv(name);
        if (!v || !*v)
            throw std::runtime_error(std::string(name) +
                                     " is not set: start the test servers and source /tmp/tabrino-dev/env.sh");
        return v;
    }

private:
    void attach(const std::string& charset, isc_db_handle& db, bool asyncWrites) {
        std::string dpb(1, static_cast<char>(isc_dpb_version1));
        auto add = [&](char tag, const std::string& v) {
            dpb += tag;
            dpb += static_cast<char>(v.size());
            dpb += v;
        };
        add(isc_dpb_user_name, user_);
        if (!password_.empty()) add(isc_dpb_password, password_);
        add(isc_dpb_lc_ctype, charset);
        if (asyncWrites) dpb += std::string{isc_dpb_force_write, 1, 0};
        ISC_STATUS_ARRAY st;
        isc_attach_database(st, 0, attachName_.c_str(), &db, static_cast<short>(dpb.size()), dpb.data());
        check(st, "attach " + attachName_);
    }

    void startTransaction(isc_tr_handle& tr) {
        static const char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version,
                                   isc_tpb_wait};
        ISC_STATUS_ARRAY st;
        isc_start_transaction(st, &tr, 1, &db_, static_cast<unsigned short>(sizeof tpb), tpb);
        check(st, "start transaction");
    }

    static void check(const ISC_STATUS* st, const std::string& what) {
        if (st[0] == 1 && st[1]) throw std::runtime_error(what + ": " + text(st));
    }

    Where where_;
    isc_db_handle db_ = 0;
    std::string tempDir_, servidor_, database_, user_, password_, path_, attachName_;
};

}  // namespace tabrino::test
