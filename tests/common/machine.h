#pragma once
// What every process on this machine shares: the ports of 127.0.0.1, and
// single files such as /dev/full, which the engine's log locks while it
// writes to it (so two tests may not point their logs there at once).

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

}  // namespace tabrino::testkit
