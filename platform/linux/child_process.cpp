#include "platform/child_process.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "base/text.hpp"
#include "platform/file_system.hpp"
#include "platform/linux/system_call.hpp"

extern char** environ;

namespace norva::platform {
namespace {

constexpr std::chrono::milliseconds LOOK{10};

IoResult<pid_t> spawn(const Path& program, std::span<const std::string> arguments) {
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const ChildSignals attributes;
    pid_t child = 0;
    const int error = posix_spawn(&child, argv[0], nullptr, attributes.get(), argv.data(), environ);
    if (error != 0) {
        return fail(os_error(error));
    }
    return child;
}

}  // namespace

ProcessId current_process_id() {
    return static_cast<ProcessId>(getpid());
}

IoResult<void> start_program(const Path& program, std::span<const std::string> arguments) {
    NORVA_TRY(spawn(program, arguments));
    return {};
}

IoResult<int> run_program(const Path& program, std::span<const std::string> arguments,
                          std::chrono::milliseconds limit) {
    NORVA_TRY_ASSIGN(const pid_t child, spawn(program, arguments));
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        int status = 0;
        const pid_t ended = uninterrupted([&] { return waitpid(child, &status, WNOHANG); });
        if (ended < 0) {
            return fail(last_os_error());
        }
        if (ended == child) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(child, SIGKILL);
            uninterrupted([&] { return waitpid(child, &status, 0); });
            return fail(IoError{IoErrorKind::TimedOut, "the program did not end in time"});
        }
        std::this_thread::sleep_for(LOOK);
    }
}

namespace {

// A process that has ended but that its parent has not collected yet still answers signals.
bool has_ended(ProcessId process) {
    if (kill(static_cast<pid_t>(process), 0) != 0 && errno != EPERM) {
        return true;
    }
    constexpr std::size_t STAT_LIMIT = 4096;
    const auto stat = read_file(path_from_utf8(concat("/proc/", process, "/stat")), STAT_LIMIT);
    const std::size_t name_end = stat ? stat->rfind(')') : std::string::npos;
    return name_end != std::string::npos && name_end + 2 < stat->size() &&
           (*stat)[name_end + 2] == 'Z';
}

}  // namespace

bool wait_for_process(ProcessId process, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!has_ended(process)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(LOOK);
    }
    return true;
}

}  // namespace norva::platform
