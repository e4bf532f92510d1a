/*
 * Gives tests a port nobody listens on, a lock between processes and a file that cannot be written
 * to. The last of these makes its own device node if it can and otherwise holds the lock for its
 * lifetime.
 */
#include "machine.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>

namespace tabrino::testkit {

int closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket() failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose; getsockname then writes the choice back here in network byte
    // order.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot bind 127.0.0.1:0");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

MachineLock::MachineLock(const std::string& name) {
    // In the system's temporary folder, not the test servers' one: the thing
    // locked is the machine's, whoever runs the tests.
    const std::string file = (std::filesystem::temp_directory_path() / ("tabrino-" + name + ".lock")).string();
    // Without O_CLOEXEC a program started meanwhile would inherit the descriptor and keep the lock
    // held after this object closed its own.
    fd_ = ::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) throw std::runtime_error("cannot open " + file);
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(fd_);
            throw std::runtime_error("cannot lock " + file);
        }
    }
}

MachineLock::~MachineLock() { ::close(fd_); }

FullFile::FullFile(const std::filesystem::path& path) : path_(path) {
    struct stat full {};
    if (::stat("/dev/full", &full) != 0) throw std::runtime_error("no /dev/full");
    // Without the privilege to make device nodes, or if `path` already exists, mknod fails and the
    // shared device is used.
    if (::mknod(path.c_str(), S_IFCHR | 0600, full.st_rdev) == 0) return;
    lock_.emplace("dev-full");
    path_ = "/dev/full";
}

}  // namespace tabrino::testkit
