#include "platform/quit_request.hpp"

#include <signal.h>
#include <unistd.h>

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

}  // namespace norva::platform
