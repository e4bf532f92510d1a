#include "dataaccess/firebird/session.h"

#include <algorithm>
#include <cstdint>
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

Attachment::~Attachment() {
    codecs_.clear();
    if (db) {
        ISC_STATUS_ARRAY st;
        isc_detach_database(st, &db);
    }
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

void attachDatabase(Attachment& att, const std::string& name, const std::string& dpb) {
    ISC_STATUS_ARRAY st;
    isc_attach_database(st, 0, name.c_str(), &att.db, static_cast<short>(dpb.size()), dpb.data());
    check(st);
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
        if (!countAtt_) {
            auto att = std::make_shared<Attachment>();
            att->dialect = att_->dialect;
            att->noneConnection = att_->noneConnection;
            att->connectionCharset = att_->connectionCharset;
            att->noneCharsetName = att_->noneCharsetName;
            att->charsets = att_->charsets;
            attachDatabase(*att, name_, dpb_);
            countAtt_ = std::move(att);
        }
        Transaction tr(countAtt_, true);
        std::int64_t n = 0;
        {
            Prepared q(countAtt_, tr, "SELECT COUNT(*) FROM (" + selectSql + ")", false);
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

private:
    std::shared_ptr<Attachment> att_;
    std::string name_;
    std::string dpb_;  // to attach again for counting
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

    const std::string name = firebirdAttachName(s.dbName);
    attachDatabase(*att, name, dpb);
    loadCharsets(att);
    if (!att->noneConnection) {
        for (const auto& [id, info] : att->charsets)
            if (ascii::upper(info.name) == s.charset) att->connectionCharset = id;
    }
    att->codec(kCharsetNone);  // an unknown NoneCharset fails here, not on the first row
    return std::make_unique<FirebirdSession>(std::move(att), name, std::move(dpb));
}

}  // namespace tabrino::da::firebird
