#pragma once
// The TCP connections a client library opened for us, found from outside
// the library: none of the drivers lets us reach its socket, but each one
// keeps the connection it made while connecting for the whole session.

#include <sys/types.h>
#include <map>

namespace tabrino::da {

// The process's TCP sockets: file descriptor -> the socket's inode, which
// tells a descriptor number used again for another socket apart.
std::map<int, ino_t> tcpSockets();

// The sockets a connection opened: those of `after` not in `before`, taken
// around the connecting call (nothing else in the process opens sockets
// while a connection is being opened).
class SessionSockets {
public:
    SessionSockets() = default;
    SessionSockets(const std::map<int, ino_t>& before, const std::map<int, ino_t>& after);

    // Sends keepalive probes on an idle connection, so that a peer that is
    // gone (a dead network path, a crashed host) is found within
    // idle + interval * count seconds instead of never.
    void keepAlive(int idleSeconds, int intervalSeconds, int count) const noexcept;
    // Cuts the connections: every call of the library on them fails at
    // once, also one already waiting. Safe from any thread.
    void shutdown() const noexcept;
    bool empty() const noexcept { return sockets_.empty(); }

private:
    std::map<int, ino_t> sockets_;
};

// Keepalive figures the backends use: probes start after a minute of
// silence, every 10 s, 6 unanswered ones end the connection (2 minutes).
inline constexpr int kKeepAliveIdleSeconds = 60;
inline constexpr int kKeepAliveIntervalSeconds = 10;
inline constexpr int kKeepAliveCount = 6;

}  // namespace tabrino::da
