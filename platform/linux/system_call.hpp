// What the Linux backends share around system calls.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/file.hpp"

namespace norva::platform {

// Repeats a call that a signal interrupted.
template <class Call>
auto uninterrupted(Call call) {
    auto outcome = call();
    while (outcome < 0 && errno == EINTR) {
        outcome = call();
    }
    return outcome;
}

// For calls that return a negative number and set errno when they fail.
inline IoResult<void> checked(long outcome) {
    if (outcome < 0) {
        return fail(last_os_error());
    }
    return {};
}

FileInfo to_file_info(const struct stat& status);

// For posix_spawn: the quit signals that this process leaves to its main loop, blocked in every
// thread, are the child's own again, with their default actions.
class ChildSignals {
public:
    ChildSignals() {
        posix_spawnattr_init(&attributes_);
        sigset_t none;
        sigemptyset(&none);
        sigset_t all;
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes_, &none);
        posix_spawnattr_setsigdefault(&attributes_, &all);
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ChildSignals(const ChildSignals&) = delete;
    ChildSignals& operator=(const ChildSignals&) = delete;
    ~ChildSignals() { posix_spawnattr_destroy(&attributes_); }

    const posix_spawnattr_t* get() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

}  // namespace norva::platform
