#pragma once
// A database connection: connection string, provider, share mode, no login
// prompt. Open either leaves it open or throws.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "formatsettings.h"

namespace tabrino::da {

class Session;
class Query;

enum class ConnectMode {
    cmUnknown,
    cmRead,
    cmWrite,
    cmReadWrite,
    cmShareDenyRead,
    cmShareDenyWrite,
    cmShareExclusive,
    cmShareDenyNone
};

class Connection {
public:
    explicit Connection(std::string name = {}, const FormatSettings& format = FormatSettings::process());
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const std::string& Name() const { return name_; }

    void SetConnectionString(std::string s) { connectionString_ = std::move(s); }
    const std::string& ConnectionString() const { return connectionString_; }
    void SetProvider(std::string p) { provider_ = std::move(p); }
    const std::string& Provider() const { return provider_; }
    void SetMode(ConnectMode m) { mode_ = m; }
    ConnectMode Mode() const { return mode_; }
    void SetLoginPrompt(bool on) { loginPrompt_ = on; }
    bool LoginPrompt() const { return loginPrompt_; }

    // Opens with the current settings; throws DatabaseError on any failure
    // and stays closed. Does nothing when already open.
    void Open();
    // Closes every query on this connection, then the connection. Does
    // nothing when closed. Never throws.
    void Close() noexcept;
    bool Connected() const { return session_ != nullptr; }

    // For another thread while this connection's owner waits on the server
    // (an interrupted run): ask the server to stop, or cut the connection.
    // Do nothing when closed; never throw.
    void Cancel() noexcept;
    void Abort() noexcept;
    // Whether an open connection still stands; false when closed.
    bool Alive() noexcept;

    // The catalogue's names of the tables named `name` without regard to
    // ASCII letter case, and a name quoted as the database takes it as is.
    std::vector<std::string> TablesNamed(const std::string& name);
    std::string QuoteIdentifier(const std::string& name);
    // The columns of a table (catalogue name) that have a default; nullopt
    // when the backend cannot tell.
    std::optional<std::vector<std::string>> ColumnsWithDefault(const std::string& table);

    const FormatSettings& Format() const { return format_; }

    // For queries: the open session, or DatabaseError when closed.
    Session& session();

    // Tests and special backends: open with an already made session.
    void OpenWith(std::unique_ptr<Session> session);

private:
    friend class Query;
    void attach(Query* q);
    void detach(Query* q) noexcept;

    std::string name_;
    FormatSettings format_;
    std::string connectionString_;
    std::string provider_;
    ConnectMode mode_ = ConnectMode::cmUnknown;
    bool loginPrompt_ = true;
    // Shared so that another thread's Cancel or Abort may hold it for the
    // length of the call while this thread closes the connection.
    std::shared_ptr<Session> session_;
    std::mutex sessionMutex_;  // guards the pointer, not the session's use
    std::vector<Query*> queries_;
};

}  // namespace tabrino::da
