#include "platform/thread.hpp"

#include <pthread.h>
#include <unistd.h>

#include <tuple>

#include "platform/thread_end.hpp"

namespace norva::platform {

void name_current_thread(const std::string& name) {
    constexpr std::size_t LONGEST_NAME = 15;
    ::pthread_setname_np(::pthread_self(), name.substr(0, LONGEST_NAME).c_str());
}

void lower_current_thread_priority() {
    // On Linux the nice value belongs to the calling thread.
    std::ignore = ::nice(5);
}

// _Exit ends every thread at once, wherever it is.
void leave_started_thread() {}

void settle_started_threads() {}

}  // namespace norva::platform
