#include "platform/quit_request.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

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

std::optional<std::vector<std::string>> arguments_of(ProcessId process) {
    std::ifstream file(concat("/proc/", process, "/cmdline"), std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    const std::string line{std::istreambuf_iterator<char>(file), {}};
    if (line.empty()) {
        return std::nullopt;  // A process that ended as it was read.
    }
    std::vector<std::string> arguments;
    for (std::size_t start = line.find('\0') + 1; start < line.size();) {
        const std::size_t end = std::min(line.find('\0', start), line.size());
        arguments.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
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
