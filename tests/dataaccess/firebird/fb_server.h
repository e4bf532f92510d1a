#pragma once
// What the failure tests do to the test server from outside the data layer:
// a database shut down through the services API (what gfix -shut does,
// without a password on a command line), a login of the test's own, and a
// TCP relay between the client and the server that can stop passing bytes,
// as a server that no longer answers does.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/firebirddb.h"

namespace tabrino::da::fbtest {

using testkit::FirebirdTestDb;

// The file of a database on the test server, as the server names it.
std::string serverPath(const FirebirdTestDb& db);

// The program's FIREBIRD connection string for `db` (on the test server)
// with another login, or through another port of 127.0.0.1.
std::string serverConnectionString(const FirebirdTestDb& db, const std::string& user, const std::string& password,
                                   int port = 0);

enum class Shutdown { Online, Single, Full };

// Takes `db` (on the test server) to a shutdown mode, at once: attachments
// that the mode does not allow are cut off ("-force 0"); or back online.
void setShutdown(const FirebirdTestDb& db, Shutdown mode);

// A login of the test's own on the test server, dropped at the end. The
// name is made unique for this process; the password is taken as given.
class ServerLogin {
public:
    ServerLogin(FirebirdTestDb& admin, const std::string& password, const std::string& name = {});
    ~ServerLogin();
    ServerLogin(const ServerLogin&) = delete;
    ServerLogin& operator=(const ServerLogin&) = delete;
    const std::string& name() const { return name_; }

private:
    FirebirdTestDb& admin_;
    std::string name_;
};

// Listens on a port of 127.0.0.1 and relays every connection to the test
// server, until stall(): from then on nothing passes either way, and the
// connections stay open, as with a server that stopped answering.
class StallingRelay {
public:
    StallingRelay();
    ~StallingRelay();
    StallingRelay(const StallingRelay&) = delete;
    StallingRelay& operator=(const StallingRelay&) = delete;

    int port() const { return port_; }
    void stall();

private:
    void run();

    int listener_ = -1;
    int port_ = 0;
    int target_ = 0;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stalled_{false};
    std::atomic<bool> stop_{false};
    std::vector<int> fds_;  // pairs: client, server
    std::thread thread_;    // last: started after everything it uses
};

}  // namespace tabrino::da::fbtest
