#include "platform/quit_request.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/text.hpp"

namespace norva::platform {

std::vector<ProcessId> running_copies(const Path& program) {
    std::vector<ProcessId> found;
    std::error_code error;
    const Path wanted = std::filesystem::canonical(program, error);
    if (error) {
        return found;
    }
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const auto process = parse_decimal<ProcessId>(entry.path().filename().string());
        if (!process || *process == current_process_id()) {
            continue;
        }
        std::error_code unreadable;
        if (std::filesystem::read_symlink(entry.path() / "exe", unreadable) == wanted) {
            found.push_back(*process);
        }
    }
    return found;
}

bool ask_to_quit(ProcessId process) {
    return kill(static_cast<pid_t>(process), SIGTERM) == 0;
}

bool program_in_use(const Path& program) {
    // Opened for writing and nothing else: the file is not changed.
    const int file = open(program.c_str(), O_WRONLY | O_CLOEXEC);
    if (file < 0) {
        return errno == ETXTBSY;
    }
    close(file);
    return false;
}

}  // namespace norva::platform
