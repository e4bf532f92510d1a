#pragma once
// The process environment in tests: the test servers' details, which must be
// there (a missing one fails the test, it never skips it), and variables
// changed for the length of a scope.

#include <optional>
#include <string>

namespace tabrino::testkit {

// A variable written by scripts/test-servers-start.sh into DIR/env.sh.
// Throws when it is unset or empty.
std::string requiredEnv(const char* name);

// Sets a variable until the end of the scope, then restores it (or removes
// it again).
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> before_;
};

}  // namespace tabrino::testkit
