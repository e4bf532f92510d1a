// The sockets a connection opened, found around the connecting call: the
// keepalive figures reach them, a cut ends a wait on them, and sockets that
// were there before (or a descriptor number used again) are left alone.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "dataaccess/common/sockets.h"

namespace tabrino::da {
namespace {

// A listener on 127.0.0.1 and connections to it, closed at the end.
class Loopback {
public:
    Loopback() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(listener_, 8), 0);
        socklen_t n = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n);
        address_ = a;
    }
    ~Loopback() {
        for (int fd : open_) ::close(fd);
        ::close(listener_);
    }
    // A client connection (and its accepted peer, kept open).
    int connect() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address_), sizeof address_), 0);
        open_.push_back(fd);
        open_.push_back(::accept(listener_, nullptr, nullptr));
        return fd;
    }

private:
    int listener_ = -1;
    sockaddr_in address_{};
    std::vector<int> open_;
};

int option(int fd, int level, int name) {
    int v = 0;
    socklen_t n = sizeof v;
    ::getsockopt(fd, level, name, &v, &n);
    return v;
}

TEST(SessionSockets, FindsOnlyTheSocketsOpenedMeanwhileAndSetsTheirKeepalive) {
    Loopback server;
    const int earlier = server.connect();
    const auto before = tcpSockets();
    EXPECT_TRUE(before.count(earlier));
    const int opened = server.connect();
    const SessionSockets session(before, tcpSockets());
    ASSERT_FALSE(session.empty());

    session.keepAlive(kKeepAliveIdleSeconds, kKeepAliveIntervalSeconds, kKeepAliveCount);
    EXPECT_EQ(option(opened, SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(option(opened, IPPROTO_TCP, TCP_KEEPIDLE), 60);
    EXPECT_EQ(option(opened, IPPROTO_TCP, TCP_KEEPINTVL), 10);
    EXPECT_EQ(option(opened, IPPROTO_TCP, TCP_KEEPCNT), 6);
    EXPECT_EQ(option(earlier, SOL_SOCKET, SO_KEEPALIVE), 0) << "a socket from before was touched";
}

TEST(SessionSockets, ACutEndsAWaitOnAnotherThreadAtOnce) {
    Loopback server;
    const auto before = tcpSockets();
    const int opened = server.connect();
    const SessionSockets session(before, tcpSockets());

    std::thread cutter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        session.shutdown();
    });
    const auto start = std::chrono::steady_clock::now();
    char b;
    // The peer never writes: only the cut ends this read.
    EXPECT_EQ(::recv(opened, &b, 1, 0), 0);
    cutter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(SessionSockets, ADescriptorNumberUsedAgainForAnotherSocketIsLeftAlone) {
    Loopback server;
    const auto before = tcpSockets();
    const int opened = server.connect();
    const SessionSockets session(before, tcpSockets());
    ::close(opened);
    const int reused = server.connect();  // most likely the same number
    session.shutdown();
    session.keepAlive(1, 1, 1);
    EXPECT_EQ(option(reused, SOL_SOCKET, SO_KEEPALIVE), 0);
    EXPECT_EQ(::send(reused, "x", 1, MSG_NOSIGNAL), 1) << "the new socket was cut";
}

}  // namespace
}  // namespace tabrino::da
