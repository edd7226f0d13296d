#include "platform/process.hpp"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <sys/resource.h>

#include "platform/file_system.hpp"
#include "platform/thread_end.hpp"

namespace norva::platform {

std::vector<std::string> enter_process(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    return {argv + std::min(argc, 1), argv + argc};
}

void attach_parent_console() {}

bool write_standard_output(std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
           std::fflush(stdout) == 0;
}

std::optional<std::string> environment_variable(const std::string& name) {
    if (const char* value = std::getenv(name.c_str())) {
        return value;
    }
    return std::nullopt;
}

IoResult<Path> executable_path() {
    return resolve_path("/proc/self/exe");
}

std::string quote_for_shell(std::string_view program) {
    std::string quoted = "'";
    for (const char letter : program) {
        if (letter == '\'') {
            quoted += "'\\''";
        } else {
            quoted += letter;
        }
    }
    return quoted + "'";
}

void exit_process(int code) {
    settle_started_threads();
    std::fflush(stdout);
    std::_Exit(code);
}

std::optional<std::size_t> raise_descriptor_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return std::nullopt;
    }
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = raised.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
        }
    }
    if (limit.rlim_cur == RLIM_INFINITY) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace norva::platform
