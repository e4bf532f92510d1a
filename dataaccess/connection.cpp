/*
 * Owns one session and keeps unowned pointers to the queries attached to it. The thread that uses
 * the connection opens and closes it, while Cancel and Abort may come from another thread. The
 * mutex is therefore held just to replace or copy the session pointer, never during a session
 * call.
 */
#include "connection.h"

#include <algorithm>

#include "backend.h"
#include "errors.h"
#include "query.h"
#include "sessionfactory.h"

namespace tabrino::da {

Connection::Connection(std::string name, const FormatSettings& format) : name_(std::move(name)), format_(format) {}

Connection::~Connection() {
    Close();
    // Queries that outlive their connection must not reach back into it.
    for (Query* q : queries_) q->attached_ = false;
}

void Connection::Open() {
    if (session_) return;
    // Connects before taking the lock, so Cancel and Abort need not wait for it, and a throw
    // leaves session_ empty.
    std::shared_ptr<Session> opened = openSession(connectionString_, provider_);
    std::lock_guard lock(sessionMutex_);
    session_ = std::move(opened);
}

void Connection::OpenWith(std::unique_ptr<Session> session) {
    Close();
    std::lock_guard lock(sessionMutex_);
    session_ = std::move(session);
}

void Connection::Close() noexcept {
    if (!session_) return;
    // Queries hold cursors and prepared statements of the session: they go first.
    for (Query* q : queries_) q->connectionClosing();
    // Moved out under the lock and released after it, so ending the session does not block other
    // threads.
    std::shared_ptr<Session> closing;
    {
        std::lock_guard lock(sessionMutex_);
        closing.swap(session_);
    }
    closing.reset();
}

void Connection::Cancel() noexcept {
    // This copy keeps the session alive through the call even if Close drops its own pointer
    // meanwhile.
    std::shared_ptr<Session> s;
    {
        std::lock_guard lock(sessionMutex_);
        s = session_;
    }
    if (s) s->cancel();
}

void Connection::Abort() noexcept {
    std::shared_ptr<Session> s;
    {
        std::lock_guard lock(sessionMutex_);
        s = session_;
    }
    if (s) s->abort();
}

bool Connection::Alive() noexcept { return session_ && session_->alive(); }

std::vector<std::string> Connection::TablesNamed(const std::string& name) { return session().tablesNamed(name); }

std::string Connection::QuoteIdentifier(const std::string& name) { return session().quoteIdentifier(name); }

std::optional<std::vector<std::string>> Connection::ColumnsWithDefault(const std::string& table) {
    return session().columnsWithDefault(table);
}

Session& Connection::session() {
    if (!session_) throw DatabaseError((name_.empty() ? std::string() : name_ + ": ") + "Connection is closed");
    return *session_;
}

void Connection::attach(Query* q) { queries_.push_back(q); }

void Connection::detach(Query* q) noexcept { std::erase(queries_, q); }

}  // namespace tabrino::da
