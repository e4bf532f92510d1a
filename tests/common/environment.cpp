/*
 * Turns a missing or empty required variable into an exception, and overrides others for as long
 * as an object lives.
 */
#include "environment.h"

#include <stdlib.h>

#include <cstdlib>
#include <stdexcept>

namespace tabrino::testkit {

std::string requiredEnv(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        throw std::runtime_error(std::string(name) +
                                 " is not set: start the test servers (scripts/test-servers-start.sh DIR) and "
                                 "source DIR/env.sh");
    return value;
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    // The old value is copied before setenv, which may invalidate getenv's pointer; before_ stays
    // empty for an unset variable.
    if (const char* v = std::getenv(name_.c_str())) before_ = v;
    ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (before_)
        ::setenv(name_.c_str(), before_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

}  // namespace tabrino::testkit
