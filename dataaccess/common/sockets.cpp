/*
 * Lists the process's TCP sockets from /proc/self/fd and acts later on those that appeared between
 * two such lists. The caller takes one list before connecting and one after; SessionSockets keeps
 * the difference. The descriptors still belong to the library that opened them, so each is checked
 * against its stored inode again before it is touched.
 */
#include "dataaccess/common/sockets.h"

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace tabrino::da {

namespace {

// The inode of `fd` if it is still a TCP socket, else 0.
ino_t tcpInode(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) return 0;
    int domain = 0, type = 0;
    socklen_t n = sizeof domain;
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &n) != 0) return 0;
    n = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &n) != 0) return 0;
    if ((domain != AF_INET && domain != AF_INET6) || type != SOCK_STREAM) return 0;
    return info.st_ino;
}

}  // namespace

std::map<int, ino_t> tcpSockets() {
    std::map<int, ino_t> found;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return found;
    const int own = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", which are no numbers, and the descriptor that this listing itself
        // has open.
        if (end == entry->d_name || *end != '\0' || fd == own) continue;
        if (const ino_t inode = tcpInode(static_cast<int>(fd))) found.emplace(static_cast<int>(fd), inode);
    }
    ::closedir(dir);
    return found;
}

SessionSockets::SessionSockets(const std::map<int, ino_t>& before, const std::map<int, ino_t>& after) {
    for (const auto& [fd, inode] : after) {
        const auto old = before.find(fd);
        // A known number with another inode counts as new: the old socket was closed and its
        // descriptor reused.
        if (old == before.end() || old->second != inode) sockets_.emplace(fd, inode);
    }
}

void SessionSockets::keepAlive(int idleSeconds, int intervalSeconds, int count) const noexcept {
    for (const auto& [fd, inode] : sockets_) {
        if (tcpInode(fd) != inode) continue;  // closed by the library meanwhile
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds);
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof intervalSeconds);
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    }
}

// Shuts the connection down without closing the descriptor, which the library still holds and has
// to close itself.
void SessionSockets::shutdown() const noexcept {
    for (const auto& [fd, inode] : sockets_)
        if (tcpInode(fd) == inode) ::shutdown(fd, SHUT_RDWR);
}

}  // namespace tabrino::da
