// Dialogs through zenity: a child process whose standard output carries the choice.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>

#include "platform/dialogs.hpp"
#include "platform/linux/system_call.hpp"
#include "platform/process.hpp"

extern char** environ;

namespace norva::platform {
namespace {

constexpr int ZENITY_CANCELLED = 1;

struct Ran {
    int exit_code = -1;
    std::string output;
};

std::optional<Ran> run_zenity(std::vector<std::string> arguments) {
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const ChildSignals attributes;

    arguments.insert(arguments.begin(), "zenity");
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    const int failed =
        posix_spawnp(&child, "zenity", &actions, attributes.get(), argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    if (failed != 0) {
        ::close(pipe_ends[0]);
        return std::nullopt;
    }
    Ran ran;
    std::array<char, 4096> buffer{};
    for (;;) {
        const auto count =
            uninterrupted([&] { return ::read(pipe_ends[0], buffer.data(), buffer.size()); });
        if (count <= 0) {
            break;
        }
        ran.output.append(buffer.data(), static_cast<std::size_t>(count));
    }
    ::close(pipe_ends[0]);
    int status = 0;
    if (uninterrupted([&] { return ::waitpid(child, &status, 0); }) < 0) {
        return std::nullopt;
    }
    ran.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

bool has_display() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        if (const auto value = environment_variable(name); value && !value->empty()) {
            return true;
        }
    }
    return false;
}

DialogOutcome ask(std::vector<std::string> arguments) {
    if (!has_display()) {
        return dialog::Unavailable{};
    }
    const auto ran = run_zenity(std::move(arguments));
    if (!ran) {
        return dialog::Unavailable{};
    }
    if (ran->exit_code == ZENITY_CANCELLED) {
        return dialog::Cancelled{};
    }
    if (ran->exit_code != 0) {
        return dialog::Unavailable{};
    }
    dialog::Chosen chosen;
    std::string_view rest = ran->output;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const auto line = rest.substr(0, end);
        if (!line.empty()) {
            chosen.paths.push_back(path_from_utf8(line));
        }
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    }
    if (chosen.paths.empty()) {
        return dialog::Cancelled{};
    }
    return chosen;
}

class Zenity final : public DialogProvider {
public:
    DialogOutcome choose_folder(const std::string& title) override {
        return ask({"--file-selection", "--directory", "--title=" + title});
    }

    DialogOutcome choose_files(const std::string& title) override {
        return ask({"--file-selection", "--multiple", "--separator=\n", "--title=" + title});
    }
};

}  // namespace

std::shared_ptr<DialogProvider> system_dialogs() {
    return std::make_shared<Zenity>();
}

}  // namespace norva::platform
