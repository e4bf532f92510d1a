#pragma once
// What every process on this machine shares: the ports of 127.0.0.1, and
// single files such as /dev/full, which the engine's log locks while it
// writes to it (so two processes may not point their logs there at once).

#include <filesystem>
#include <optional>
#include <string>

namespace tabrino::testkit {

// Bound to a port the kernel picks, then closed without listening:
// connections to it are refused.
int closedPort();

// Waits for, then holds until the end of the scope, the lock called `name`
// that every test process on this machine shares.
class MachineLock {
public:
    explicit MachineLock(const std::string& name);
    ~MachineLock();
    MachineLock(const MachineLock&) = delete;
    MachineLock& operator=(const MachineLock&) = delete;

private:
    int fd_ = -1;
};

// A file whose every write fails as on a full disk: a device node of its
// own like /dev/full at `path` where this process may make one, so that no
// other process locks the same file; else /dev/full itself, held under the
// machine lock "dev-full" while this object lives. The log does not follow
// symbolic links, so a run is told the file's path().
class FullFile {
public:
    explicit FullFile(const std::filesystem::path& path);
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::optional<MachineLock> lock_;
};

}  // namespace tabrino::testkit
