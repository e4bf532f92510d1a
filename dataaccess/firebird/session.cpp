#include "dataaccess/firebird/session.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "dataaccess/common/ascii.h"
#include "dataaccess/firebird/cursor.h"
#include "dataaccess/firebird/handles.h"
#include "dataaccess/firebird/inserter.h"
#include "dataaccess/firebird/settings.h"
#include "dataaccess/firebird/transaction.h"
#include "dataaccess/firebird/values.h"

namespace tabrino::da::firebird {

// ---- attachment ------------------------------------------------------------

namespace {

// One number from isc_database_info; nullopt when the call fails.
std::optional<std::int64_t> databaseInfo(isc_db_handle db, char item) {
    ISC_STATUS_ARRAY st;
    char answer[32] = {};
    isc_database_info(st, &db, 1, &item, sizeof answer, answer);
    if (st[0] == 1 && st[1] != 0) return std::nullopt;
    if (answer[0] != item) return std::nullopt;
    const short length = static_cast<short>(isc_vax_integer(answer + 1, 2));
    if (length < 1 || length > 8) return std::nullopt;
    return isc_portable_integer(reinterpret_cast<const ISC_UCHAR*>(answer + 3), length);
}

}  // namespace

Attachment::~Attachment() {
    codecs_.clear();
    if (db) {
        ISC_STATUS_ARRAY st;
        isc_detach_database(st, &db);
    }
}

void Attachment::attach(const std::string& name, const std::string& dpb) {
    ISC_STATUS_ARRAY st;
    const auto before = tcpSockets();
    {
        Utf8Names names;
        isc_attach_database(st, 0, name.c_str(), &db, static_cast<short>(dpb.size()), dpb.data());
    }
    checkAttach(st);
    sockets = SessionSockets(before, tcpSockets());
    sockets.keepAlive(kKeepAliveIdleSeconds, kKeepAliveIntervalSeconds, kKeepAliveCount);
}

// The engine checks for a cancel at every step of a statement and in every
// wait for a lock; the call in progress fails with "operation was
// cancelled", and the attachment stays usable.
void Attachment::cancel() noexcept {
    isc_db_handle handle = db;
    if (!handle) return;
    ISC_STATUS_ARRAY st;
    fb_cancel_operation(st, &handle, fb_cancel_raise);
}

// A server that no longer answers is left: its connection is cut, and the
// call waiting on it fails at once as a network error. The embedded engine
// has no connection to cut: the attachment is shut down, which ends its
// waits too ("connection shutdown").
void Attachment::abort() noexcept {
    if (!sockets.empty()) {
        sockets.shutdown();
        return;
    }
    isc_db_handle handle = db;
    if (!handle) return;
    ISC_STATUS_ARRAY st;
    fb_cancel_operation(st, &handle, fb_cancel_abort);
}

// A server can keep a connection open and never answer on it (seen after a
// full shutdown of the database): an attachment that does not answer a
// question about itself within a few seconds is cut and counts as gone.
bool Attachment::alive() noexcept {
    if (!db) return false;
    constexpr auto kAnswerWithin = std::chrono::seconds(10);
    std::mutex m;
    std::condition_variable answered;
    bool done = false;
    std::thread watchdog;
    try {
        watchdog = std::thread([&] {
            std::unique_lock lock(m);
            if (!answered.wait_for(lock, kAnswerWithin, [&] { return done; })) abort();
        });
    } catch (const std::system_error&) {
        // No thread to spare: the question goes unguarded.
    }
    const bool alive = databaseInfo(db, isc_info_attachment_id).has_value();
    if (watchdog.joinable()) {
        {
            std::lock_guard lock(m);
            done = true;
        }
        answered.notify_one();
        watchdog.join();
    }
    return alive;
}

const CharsetInfo& Attachment::charset(int id) const {
    static const CharsetInfo unknown{"NONE", 1};
    auto it = charsets.find(id);
    return it == charsets.end() ? unknown : it->second;
}

const TextCodec* Attachment::codec(int id) {
    if (id == kCharsetOctets) return nullptr;
    auto it = codecs_.find(id);
    if (it != codecs_.end()) return it->second.get();
    const std::string name = id == kCharsetNone ? noneCharsetName : charset(id).name;
    auto c = TextCodec::create(name);
    const TextCodec* p = c.get();
    codecs_.emplace(id, std::move(c));
    return p;
}

// ---- session ---------------------------------------------------------------

namespace {

// The client library answers SIGINT and SIGTERM by shutting down every
// attachment of the process from a thread of its own, under the feet of the
// threads using them. The program blocks those signals in every thread and
// takes them itself (sigwait), so that handler never runs; should a signal
// reach it anyway (a thread started before they were blocked), the shutdown
// is refused, and the run stops the program's own way.
int refuseSignalShutdown(const int reason, const int /*mask*/, void* /*arg*/) {
    return reason == fb_shutrsn_signal ? 1 : 0;  // non-zero: no shutdown
}

void tameClientSignals() {
    static std::once_flag once;
    std::call_once(once, [] {
        ISC_STATUS_ARRAY st;
        fb_shutdown_callback(st, refuseSignalShutdown, fb_shut_confirmation, nullptr);
    });
}

class FirebirdSession : public Session {
public:
    FirebirdSession(std::shared_ptr<Attachment> att, std::string name, std::string dpb)
        : att_(std::move(att)), name_(std::move(name)), dpb_(std::move(dpb)) {}
    ~FirebirdSession() override {
        // Unfinished: rolled back by the transaction's destructor.
        att_->insertBatch = nullptr;
        // It holds the password.
        std::fill(dpb_.begin(), dpb_.end(), '\0');
    }

    void execute(const std::string& sql) override {
        Transaction tr(att_, false);
        ISC_STATUS_ARRAY st;
        isc_dsql_execute_immediate(st, &att_->db, tr.handle(), 0, sql.c_str(), att_->dialect, nullptr);
        check(st);
        tr.commit();
    }

    std::unique_ptr<Cursor> prepare(const std::string& sql) override {
        return std::make_unique<FirebirdCursor>(att_, sql);
    }

    // On an attachment of its own, opened the first time: the client takes
    // one call at a time per attachment, and the count may run while a
    // cursor of this session reads ahead. Every statement of this session
    // commits at once, so both see the same rows.
    std::int64_t count(const std::string& selectSql) override {
        std::shared_ptr<Attachment> att = countAttachment();
        if (!att) {
            att = std::make_shared<Attachment>();
            att->dialect = att_->dialect;
            att->identityColumns = att_->identityColumns;
            att->noneConnection = att_->noneConnection;
            att->connectionCharset = att_->connectionCharset;
            att->noneCharsetName = att_->noneCharsetName;
            att->charsets = att_->charsets;
            att->attach(name_, dpb_);
            std::lock_guard lock(countMutex_);
            countAtt_ = att;
        }
        Transaction tr(att, true);
        std::int64_t n = 0;
        {
            Prepared q(att, tr, "SELECT COUNT(*) FROM (" + selectSql + ")", false);
            std::vector<Value> row;
            if (q.fetch(row) && !row.empty())
                if (auto* v = std::get_if<std::int64_t>(&row[0])) n = *v;
        }
        tr.commit();
        return n;
    }

    bool countsBesideCursor() const override { return true; }

    std::unique_ptr<Inserter> prepareInsert(const std::string& table, const std::vector<ColumnInfo>& columns) override {
        return std::make_unique<FirebirdInserter>(att_, table, columns);
    }

    // One commit for the whole run instead of one per row: a refused row is
    // undone by its statement's own savepoint and the transaction goes on.
    void beginInserts() override {
        endInserts();
        batch_ = std::make_unique<Transaction>(att_, false);
        att_->insertBatch = batch_.get();
    }

    void endInserts() override {
        if (!batch_) return;
        att_->insertBatch = nullptr;
        auto batch = std::move(batch_);
        batch->commit();  // a failed commit rolls back in the destructor
    }

    // Both attachments: the count may be what the session is waiting for.
    void cancel() noexcept override {
        att_->cancel();
        if (auto att = countAttachment()) att->cancel();
    }

    void abort() noexcept override {
        att_->abort();
        if (auto att = countAttachment()) att->abort();
    }

    // The session stands while its own attachment does; a counting one that
    // is gone is let go, and the next count attaches again.
    bool alive() noexcept override {
        if (auto att = countAttachment(); att && !att->alive()) {
            std::lock_guard lock(countMutex_);
            if (countAtt_ == att) countAtt_.reset();
        }
        return att_->alive();
    }

    // Names as the catalogue keeps them, less the blanks that pad them.
    std::vector<std::string> tablesNamed(const std::string& name) override {
        std::vector<std::string> names;
        Transaction tr(att_, true);
        {
            Prepared q(att_, tr,
                       "SELECT TRIM(TRAILING FROM RDB$RELATION_NAME) FROM RDB$RELATIONS "
                       "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0",
                       false);
            std::vector<Value> row;
            while (q.fetch(row))
                if (const auto* s = std::get_if<std::string>(&row[0]); s && ascii::equalsNoCase(*s, name))
                    names.push_back(*s);
        }
        tr.commit();
        return names;
    }

    std::optional<std::vector<std::string>> columnsWithDefault(const std::string& table) override {
        std::string quoted;
        for (char ch : table) {
            quoted += ch;
            if (ch == '\'') quoted += '\'';
        }
        // The column's own default, or its domain's.
        std::vector<std::string> names;
        Transaction tr(att_, true);
        {
            Prepared q(att_, tr,
                       "SELECT TRIM(TRAILING FROM RF.RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS RF "
                       "JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE WHERE RF.RDB$RELATION_NAME = '" +
                           quoted + "' AND (RF.RDB$DEFAULT_SOURCE IS NOT NULL OR F.RDB$DEFAULT_SOURCE IS NOT NULL)",
                       false);
            std::vector<Value> row;
            while (q.fetch(row))
                if (const auto* s = std::get_if<std::string>(&row[0])) names.push_back(*s);
        }
        tr.commit();
        return names;
    }

    std::string quoteIdentifier(const std::string& name) const override { return quoteName(name, att_->dialect); }

private:
    std::shared_ptr<Attachment> countAttachment() {
        std::lock_guard lock(countMutex_);
        return countAtt_;
    }

    std::shared_ptr<Attachment> att_;
    std::string name_;
    std::string dpb_;  // to attach again for counting
    // Guards the pointer only: cancel() and abort() read it from another
    // thread while count() may be setting it.
    std::mutex countMutex_;
    std::shared_ptr<Attachment> countAtt_;
    std::unique_ptr<Transaction> batch_;
};

void loadCharsets(const std::shared_ptr<Attachment>& att) {
    // Enough to read the catalogue itself; the rest comes from it.
    att->charsets = {
        {0, {"NONE", 1}}, {1, {"OCTETS", 1}}, {2, {"ASCII", 1}}, {3, {"UNICODE_FSS", 3}}, {4, {"UTF8", 4}}};
    Transaction tr(att, true);
    {
        Prepared q(att, tr,
                   "SELECT RDB$CHARACTER_SET_ID, TRIM(RDB$CHARACTER_SET_NAME), COALESCE(RDB$BYTES_PER_CHARACTER, 1) "
                   "FROM RDB$CHARACTER_SETS",
                   false);
        std::vector<Value> row;
        while (q.fetch(row)) {
            const int id = static_cast<int>(std::get<std::int64_t>(row[0]));
            att->charsets[id] =
                CharsetInfo{std::get<std::string>(row[1]), static_cast<int>(std::get<std::int64_t>(row[2]))};
        }
    }
    tr.commit();
}

}  // namespace

std::unique_ptr<Session> openFirebirdSession(const std::string& connectionString) {
    const Settings s = parseSettings(connectionString);
    auto att = std::make_shared<Attachment>();
    att->dialect = s.dialect;
    att->noneConnection = s.charset == "NONE";
    att->noneCharsetName = s.noneCharset;

    std::string dpb = buildDpb(s);

    tameClientSignals();
    const std::string name = firebirdAttachName(s.dbName);
    att->attach(name, dpb);
    att->identityColumns = databaseInfo(att->db, isc_info_ods_version).value_or(0) >= 12;
    loadCharsets(att);
    if (!att->noneConnection) {
        for (const auto& [id, info] : att->charsets)
            if (ascii::upper(info.name) == s.charset) att->connectionCharset = id;
    }
    att->codec(kCharsetNone);  // an unknown NoneCharset fails here, not on the first row
    return std::make_unique<FirebirdSession>(std::move(att), name, std::move(dpb));
}

}  // namespace tabrino::da::firebird
