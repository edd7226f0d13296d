// What the Linux backends share around system calls.
#pragma once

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

}  // namespace norva::platform
