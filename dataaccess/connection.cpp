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
    session_ = openSession(connectionString_, provider_);
}

void Connection::OpenWith(std::unique_ptr<Session> session) {
    Close();
    session_ = std::move(session);
}

void Connection::Close() noexcept {
    if (!session_) return;
    // Queries hold cursors and prepared statements of the session: they go first.
    for (Query* q : queries_) q->connectionClosing();
    session_.reset();
}

Session& Connection::session() {
    if (!session_) throw DatabaseError((name_.empty() ? std::string() : name_ + ": ") + "Connection is closed");
    return *session_;
}

void Connection::attach(Query* q) { queries_.push_back(q); }

void Connection::detach(Query* q) noexcept { std::erase(queries_, q); }

}  // namespace tabrino::da
