#pragma once
// An in-memory session, for what no server here can be made to do on cue,
// behind the data layer's Session interface: tables of columns and rows, a record of every
// statement it is given, scripted results for other SELECTs, and switches to
// refuse rows or fail statements. Its state lives in a FakeState the test
// keeps, so it stays inspectable after the session has been moved into a
// Connection.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "dataaccess/backend.h"
#include "dataaccess/common/ascii.h"
#include "dataaccess/errors.h"

namespace tabrino::da::fake {

struct FakeTable {
    std::vector<ColumnInfo> columns;
    std::vector<std::vector<Value>> rows;
    // What a column not sent by an INSERT gets; Null when absent or short.
    std::vector<Value> defaults;
};

// One row as an Inserter was given it.
struct FakeInsert {
    std::string table;
    std::vector<std::string> columns;
    std::vector<Value> values;
};

struct FakeFailure {
    std::string message;
    std::string sqlstate = "HY000";
    long nativeCode = 0;
    bool connectionLost = false;
};

// Statement text with CR LF made LF and trailing line breaks and blanks
// dropped, so tests can name statements the way they read.
inline std::string normalizeSql(const std::string& sql) {
    std::string out;
    for (std::size_t i = 0; i < sql.size(); ++i) {
        if (sql[i] == '\r' && i + 1 < sql.size() && sql[i + 1] == '\n') continue;
        out += sql[i];
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ' || out.back() == '\r')) out.pop_back();
    return out;
}

inline ColumnInfo column(std::string name, FieldType type, int size = 0, bool readOnly = false) {
    ColumnInfo c;
    c.name = std::move(name);
    c.type = type;
    c.size = size;
    c.readOnly = readOnly;
    return c;
}

struct FakeState {
    // What every message starts with, as a driver's do; tests that give
    // whole messages of their own set it empty.
    std::string driverPrefix = "[Fake][SQL Server]";
    // Tables by name exactly as written after "SELECT * FROM ".
    std::map<std::string, FakeTable> tables;
    // Results for other SELECTs, by normalized text.
    std::map<std::string, FakeTable> scripted;

    // Every statement given to execute/prepare/count, normalized, in order
    // (a count's as "COUNT <text>"); the texts given to execute and prepare
    // exactly as they arrived.
    std::vector<std::string> statements;
    std::vector<std::string> rawStatements;
    std::vector<std::string> executed;  // execute() only
    std::vector<FakeInsert> inserts;    // rows accepted
    int cursorsExecuted = 0;
    int insertersPrepared = 0;
    int liveInserters = 0;
    int countQueries = 0;

    // The count a cursor reports after execute(); -1 for none (count query).
    std::int64_t reportedCount = -1;
    // Failures of execute(), prepare() or count() by normalized text.
    std::map<std::string, FakeFailure> failStatements;
    bool failCount = false;
    // Returns a failure to refuse a row; the row is then not written.
    std::function<std::optional<FakeFailure>(const FakeInsert&)> refuse;
    // Failures of a cursor's execution (the query prepared fine), by
    // normalized text.
    std::map<std::string, FakeFailure> failExecute;
    // What alive() answers.
    bool alive = true;
    // Takes a whole queue at once (MariaDB InnoDB's arrays): insertAllOrNothing
    // writes every row or none; `failWholeBatch` makes it fail as a whole.
    bool allOrNothing = false;
    std::optional<FakeFailure> failWholeBatch;
    int wholeBatches = 0;  // queues written at once
    // Where IDENTITY_INSERT must be set (as SQL Server): the calls, in order.
    bool needsIdentityInsert = false;
    std::vector<std::string> identityInsert;

    FakeTable& addTable(const std::string& name, std::vector<ColumnInfo> columns,
                        std::vector<std::vector<Value>> rows = {}) {
        auto& t = tables[name];
        t.columns = std::move(columns);
        t.rows = std::move(rows);
        return t;
    }
    void script(const std::string& sql, std::vector<ColumnInfo> columns, std::vector<std::vector<Value>> rows) {
        scripted[normalizeSql(sql)] = FakeTable{std::move(columns), std::move(rows), {}};
    }
    void failOn(const std::string& sql, std::string message, std::string sqlstate = "42000", long native = 0) {
        failStatements[normalizeSql(sql)] = FakeFailure{std::move(message), std::move(sqlstate), native};
    }
    // Refuses rows whose `column` was sent with `value`.
    void refuseWhere(const std::string& column, const Value& value, std::string message) {
        refuse = [column, value, message](const FakeInsert& row) -> std::optional<FakeFailure> {
            for (std::size_t i = 0; i < row.columns.size(); ++i)
                if (row.columns[i] == column && row.values[i] == value) return FakeFailure{message, "23000", 2627};
            return std::nullopt;
        };
    }
    // The rows of a table as column name -> value.
    std::vector<std::map<std::string, Value>> rowsByName(const std::string& table) const {
        std::vector<std::map<std::string, Value>> out;
        const FakeTable& t = tables.at(table);
        for (const auto& row : t.rows) {
            std::map<std::string, Value> named;
            for (std::size_t c = 0; c < t.columns.size(); ++c) named[t.columns[c].name] = row[c];
            out.push_back(std::move(named));
        }
        return out;
    }
    // Rows inserted into `table`, in order.
    std::vector<FakeInsert> insertsInto(const std::string& table) const {
        std::vector<FakeInsert> out;
        for (const auto& i : inserts)
            if (i.table == table) out.push_back(i);
        return out;
    }

    [[noreturn]] void raise(const FakeFailure& f) const {
        throw DatabaseError(driverPrefix + f.message, f.sqlstate, f.nativeCode, f.connectionLost);
    }
    void check(const std::string& normalized) const {
        if (auto it = failStatements.find(normalized); it != failStatements.end()) raise(it->second);
    }
    // The table of "SELECT * FROM <name>" (any blanks, keywords in any case).
    static std::optional<std::string> selectStarTable(const std::string& sql) {
        std::vector<std::string> tokens;
        std::string token;
        for (char c : sql + " ") {
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                if (!token.empty()) tokens.push_back(token);
                token.clear();
            } else {
                token += c;
            }
        }
        auto upper = [](std::string s) {
            for (char& c : s)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            return s;
        };
        if (tokens.size() == 4 && upper(tokens[0]) == "SELECT" && tokens[1] == "*" && upper(tokens[2]) == "FROM")
            return tokens[3];
        return std::nullopt;
    }
    // The table or scripted result a SELECT reads.
    const FakeTable* resultOf(const std::string& normalized) const {
        if (auto it = scripted.find(normalized); it != scripted.end()) return &it->second;
        if (auto table = selectStarTable(normalized)) {
            if (auto it = tables.find(*table); it != tables.end()) return &it->second;
            raise(FakeFailure{"Invalid object name '" + *table + "'.", "42S02", 208});
        }
        raise(FakeFailure{"Incorrect syntax near '" + normalized + "'.", "42000", 102});
    }
};

class FakeCursor : public Cursor {
public:
    FakeCursor(std::shared_ptr<FakeState> state, std::string sql, std::vector<ColumnInfo> columns)
        : state_(std::move(state)), sql_(std::move(sql)), columns_(std::move(columns)) {}
    const std::vector<ColumnInfo>& columns() const override { return columns_; }
    void execute() override {
        if (auto it = state_->failExecute.find(sql_); it != state_->failExecute.end()) state_->raise(it->second);
        ++state_->cursorsExecuted;
        rows_ = state_->resultOf(sql_)->rows;  // the rows as they are when it runs
        next_ = 0;
        executed_ = true;
    }
    bool fetch(std::vector<Value>& row) override {
        if (!executed_) throw DatabaseError("fetch before execute");
        if (next_ >= rows_.size()) return false;
        row = rows_[next_++];
        return true;
    }
    std::int64_t reportedCount() const override { return state_->reportedCount; }

private:
    std::shared_ptr<FakeState> state_;
    std::string sql_;
    std::vector<ColumnInfo> columns_;
    std::vector<std::vector<Value>> rows_;
    std::size_t next_ = 0;
    bool executed_ = false;
};

class FakeInserter : public Inserter {
public:
    FakeInserter(std::shared_ptr<FakeState> state, std::string table, std::vector<std::string> columns)
        : state_(std::move(state)), table_(std::move(table)), columns_(std::move(columns)) {
        ++state_->liveInserters;
    }
    ~FakeInserter() override { --state_->liveInserters; }
    FakeInserter(const FakeInserter&) = delete;
    FakeInserter& operator=(const FakeInserter&) = delete;

    void insert(const std::vector<Value>& values) override {
        FakeInsert row{table_, columns_, values};
        if (state_->refuse)
            if (auto failure = state_->refuse(row)) state_->raise(*failure);
        auto& t = state_->tables.at(table_);
        std::vector<Value> full(t.columns.size());
        for (std::size_t c = 0; c < t.columns.size(); ++c) {
            if (c < t.defaults.size()) full[c] = t.defaults[c];
            for (std::size_t k = 0; k < columns_.size(); ++k)
                if (columns_[k] == t.columns[c].name) full[c] = values[k];
        }
        t.rows.push_back(std::move(full));
        state_->inserts.push_back(std::move(row));
    }

    bool insertAllOrNothing(std::span<const std::vector<Value>> rows,
                            std::span<const std::vector<bool>> assigned) override {
        if (!state_->allOrNothing) return false;
        if (state_->failWholeBatch) state_->raise(*state_->failWholeBatch);
        for (const auto& r : rows)
            if (state_->refuse && state_->refuse(FakeInsert{table_, columns_, r})) return false;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            std::vector<Value> values;
            for (std::size_t c = 0; c < rows[i].size(); ++c)
                values.push_back(assigned.empty() || assigned[i][c] ? rows[i][c] : Value{});
            insert(values);
        }
        ++state_->wholeBatches;
        return true;
    }

private:
    std::shared_ptr<FakeState> state_;
    std::string table_;
    std::vector<std::string> columns_;
};

class FakeSession : public Session {
public:
    explicit FakeSession(std::shared_ptr<FakeState> state) : state_(std::move(state)) {}
    // On a state the caller keeps alive for longer than the session.
    explicit FakeSession(FakeState& state) : state_(std::shared_ptr<FakeState>(), &state) {}

    void execute(const std::string& sql) override {
        const std::string s = normalizeSql(sql);
        state_->statements.push_back(s);
        state_->rawStatements.push_back(sql);
        state_->check(s);
        state_->executed.push_back(s);
        static const std::string del = "DELETE FROM ";
        if (s.compare(0, del.size(), del) == 0) {
            auto it = state_->tables.find(s.substr(del.size()));
            if (it == state_->tables.end())
                state_->raise(FakeFailure{"Invalid object name '" + s.substr(del.size()) + "'.", "42S02", 208});
            it->second.rows.clear();
        }
    }
    std::unique_ptr<Cursor> prepare(const std::string& sql) override {
        const std::string s = normalizeSql(sql);
        state_->statements.push_back(s);
        state_->rawStatements.push_back(sql);
        state_->check(s);
        return std::make_unique<FakeCursor>(state_, s, state_->resultOf(s)->columns);
    }
    std::int64_t count(const std::string& selectSql) override {
        const std::string s = normalizeSql(selectSql);
        state_->statements.push_back("COUNT " + s);
        ++state_->countQueries;
        if (state_->failCount) state_->raise(FakeFailure{"count refused", "HY000", 0});
        state_->check(s);
        return static_cast<std::int64_t>(state_->resultOf(s)->rows.size());
    }
    std::unique_ptr<Inserter> prepareInsert(const std::string& table, const std::vector<ColumnInfo>& columns) override {
        if (state_->tables.find(table) == state_->tables.end())
            state_->raise(FakeFailure{"Invalid object name '" + table + "'.", "42S02", 208});
        ++state_->insertersPrepared;
        std::vector<std::string> names;
        for (const auto& c : columns) names.push_back(c.name);
        return std::make_unique<FakeInserter>(state_, table, std::move(names));
    }

    bool insertsAllOrNothing() const override { return state_->allOrNothing; }
    bool alive() noexcept override { return state_->alive; }
    std::vector<std::string> tablesNamed(const std::string& name) override {
        std::vector<std::string> found;
        for (const auto& [table, _] : state_->tables)
            if (ascii::equalsNoCase(table, name)) found.push_back(table);
        return found;
    }
    bool setIdentityInsert(const std::string& table, bool on) override {
        if (!state_->needsIdentityInsert) return false;
        state_->identityInsert.push_back(table + (on ? " ON" : " OFF"));
        return true;
    }

private:
    std::shared_ptr<FakeState> state_;
};

}  // namespace tabrino::da::fake
