/*
 * Builds the strings that reach a database on the test server, shuts that database down through
 * Firebird's services API, creates and drops logins by SQL, and relays TCP connections that can be
 * frozen. A shutdown request is assembled byte by byte, then run on a service attachment that
 * lives for that one call. The relay has one thread, which alone touches the relayed sockets until
 * it is joined. Other threads speak to it through two atomic flags and a pipe: the flag is set
 * first, then a byte is written to wake the poll.
 */
#include "fb_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ibase.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>

#include "common/environment.h"
#include "dataaccess/firebird/handles.h"
#include "fb_support.h"

namespace tabrino::da::fbtest {

std::string serverPath(const FirebirdTestDb& db) {
    const std::string& server = db.server();
    // The path starts after the first colon: "host/3050:/data" with database "a.fdb" gives
    // "/data/a.fdb".
    return server.substr(server.find(':') + 1) + "/" + db.database();
}

std::string serverConnectionString(const FirebirdTestDb& db, const std::string& user, const std::string& password,
                                   int port) {
    // Port 0 keeps the database's own server text. Another port replaces what stands before the
    // colon, and the directory after it stays.
    const std::string where = port ? testkit::requiredEnv("TABRINO_TEST_FB_HOST") + "/" + std::to_string(port) + ":" +
                                         db.server().substr(db.server().find(':') + 1)
                                   : db.server();
    return firebirdTemplate(where, user, password, db.database());
}

// ---- the services API ---------------------------------------------------------

namespace {

// The length takes a single byte, so a value must not exceed 255 bytes.
void addString(std::string& spb, char tag, const std::string& value) {
    spb += tag;
    spb += static_cast<char>(value.size());
    spb += value;
}

void addNumber(std::string& spb, char tag, std::uint32_t value) {
    spb += tag;
    // Lowest byte first, whatever the machine's own order: 0x01020304 goes out as 04 03 02 01.
    for (int i = 0; i < 4; ++i) spb += static_cast<char>((value >> (8 * i)) & 0xFF);
}

class Service {
public:
    Service() {
        std::string spb{isc_spb_version, isc_spb_current_version};
        addString(spb, isc_spb_user_name, testkit::requiredEnv("TABRINO_TEST_FB_USER"));
        addString(spb, isc_spb_password, testkit::requiredEnv("TABRINO_TEST_FB_PASSWORD"));
        const std::string name = testkit::requiredEnv("TABRINO_TEST_FB_HOST") + "/" +
                                 testkit::requiredEnv("TABRINO_TEST_FB_PORT") + ":service_mgr";
        ISC_STATUS_ARRAY st;
        isc_service_attach(st, 0, name.c_str(), &handle_, static_cast<unsigned short>(spb.size()), spb.data());
        firebird::check(st);
    }
    ~Service() {
        ISC_STATUS_ARRAY st;
        if (handle_) isc_service_detach(st, &handle_);
    }

    // Starts `request` and reads the service's output until it is done.
    void run(const std::string& request) {
        ISC_STATUS_ARRAY st;
        isc_service_start(st, &handle_, nullptr, static_cast<unsigned short>(request.size()), request.data());
        firebird::check(st);
        const char item = isc_info_svc_line;
        char answer[1024];
        for (;;) {
            isc_service_query(st, &handle_, nullptr, 0, nullptr, 1, &item, sizeof answer, answer);
            firebird::check(st);
            // Each answer holds one line: the item code, a two-byte length, then the text. The
            // text is dropped; the lines are read just to follow the service to its end.
            if (answer[0] != isc_info_svc_line) break;
            if (isc_vax_integer(answer + 1, 2) == 0) break;  // no more lines
        }
    }

private:
    isc_svc_handle handle_ = 0;
};

}  // namespace

void setShutdown(const FirebirdTestDb& db, Shutdown mode) {
    std::string request(1, isc_action_svc_properties);
    const std::string path = serverPath(db);
    request += static_cast<char>(isc_spb_dbname);
    // Unlike in addString, the length here takes two bytes, low byte first: a path of 300 bytes
    // gives 0x2C, 0x01.
    request += static_cast<char>(path.size() & 0xFF);
    request += static_cast<char>(path.size() >> 8);
    request += path;
    if (mode == Shutdown::Online) {
        request += static_cast<char>(isc_spb_prp_online_mode);
        request += static_cast<char>(isc_spb_prp_sm_normal);
    } else {
        request += static_cast<char>(isc_spb_prp_shutdown_mode);
        request += static_cast<char>(mode == Shutdown::Single ? isc_spb_prp_sm_single : isc_spb_prp_sm_full);
        addNumber(request, isc_spb_prp_force_shutdown, 0);
    }
    // The temporary attaches, runs the request and detaches by the end of this statement.
    Service().run(request);
}

// ---- logins -----------------------------------------------------------------------

namespace {

// Doubles each single quote so that the text can stand in an SQL literal: a'b becomes a''b.
std::string sqlText(const std::string& s) {
    std::string q;
    for (char c : s) {
        q += c;
        if (c == '\'') q += '\'';
    }
    return q;
}

}  // namespace

ServerLogin::ServerLogin(FirebirdTestDb& admin, const std::string& password, const std::string& name) : admin_(admin) {
    static std::atomic<int> counter{0};
    // The process id separates test processes running at once, the counter the logins within one:
    // "JOSÉ" may become "JOSÉ_4321_0". The name goes into double quotes unescaped, so it must hold
    // none; quoting keeps its case and accents, and later SQL must quote it too.
    name_ = (name.empty() ? "TABRINO" : name) + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    admin_.exec("CREATE USER \"" + name_ + "\" PASSWORD '" + sqlText(password) + "' USING PLUGIN Srp");
}

ServerLogin::~ServerLogin() {
    try {
        // Runs through the same database object, which must therefore outlive the login.
        admin_.exec("DROP USER \"" + name_ + "\" USING PLUGIN Srp");
    } catch (const std::exception&) {
        // Left behind on the test server only.
    }
}

// ---- the relay ----------------------------------------------------------------------

namespace {

// The caller owns the returned socket; -1 means no connection, with nothing left open.
int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

// Everything `from` has for `to`; false once either end is closed.
bool pass(int from, int to) {
    char buf[65536];
    const ssize_t n = ::read(from, buf, sizeof buf);
    if (n <= 0) return false;
    for (ssize_t done = 0; done < n;) {
        // A send may take part of the block, hence the loop. MSG_NOSIGNAL turns a closed peer into
        // an error return instead of a SIGPIPE, which would by default end the test process.
        const ssize_t w = ::send(to, buf + done, static_cast<std::size_t>(n - done), MSG_NOSIGNAL);
        if (w <= 0) return false;
        done += w;
    }
    return true;
}

}  // namespace

StallingRelay::StallingRelay() : target_(std::stoi(testkit::requiredEnv("TABRINO_TEST_FB_PORT"))) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    // The port stays zero, so the system picks a free one, and getsockname tells which.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
}

StallingRelay::~StallingRelay() {
    // The poll has no timeout, so without the byte the join could wait forever. The sockets are
    // closed after the join because the thread uses them without a lock.
    stop_ = true;
    (void)!::write(wake_[1], "x", 1);
    thread_.join();
    for (int fd : fds_) ::close(fd);
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void StallingRelay::stall() {
    // A block already being relayed may still go through after this returns.
    stalled_ = true;
    (void)!::write(wake_[1], "x", 1);
}

void StallingRelay::run() {
    while (!stop_) {
        // Rebuilt each round from the flags and the open pairs. Once stalled, the pipe alone is
        // watched, so sockets stay open but unread.
        std::vector<pollfd> polled{{wake_[0], POLLIN, 0}};
        if (!stalled_) {
            polled.push_back({listener_, POLLIN, 0});
            for (int fd : fds_) polled.push_back({fd, POLLIN, 0});
        }
        if (::poll(polled.data(), polled.size(), -1) < 0) continue;
        if (polled[0].revents) {
            char c[16];
            (void)!::read(wake_[0], c, sizeof c);
            // Going round again rereads both flags. It also keeps a stalled round, whose list has
            // one entry, from reaching polled[1] below.
            continue;
        }
        if (polled[1].revents & POLLIN) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            const int server = client >= 0 ? connectTo(target_) : -1;
            if (server >= 0) {
                // Client and server go in side by side, client at the even index; the partner
                // lookup below relies on it.
                fds_.push_back(client);
                fds_.push_back(server);
            } else if (client >= 0) {
                ::close(client);
            }
            continue;
        }
        for (std::size_t i = 2; i < polled.size(); ++i) {
            // Hang-ups and errors count too, so that the read in pass meets them and the pair gets
            // closed.
            if (!polled[i].revents) continue;
            const std::size_t k = i - 2;
            // Flipping the lowest bit gives the other end of the pair: polled[5] is fds_[3], its
            // partner fds_[2], and the pair starts at 2.
            const int other = fds_[k ^ 1];
            if (!pass(fds_[k], other)) {
                // One end closed: close both, the peer sees the end too.
                const std::size_t first = k & ~std::size_t{1};
                ::close(fds_[first]);
                ::close(fds_[first + 1]);
                fds_.erase(fds_.begin() + static_cast<std::ptrdiff_t>(first),
                           fds_.begin() + static_cast<std::ptrdiff_t>(first + 2));
                break;  // the indexes changed
            }
        }
    }
}

}  // namespace tabrino::da::fbtest
