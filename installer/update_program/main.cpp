// norva-update: applies a downloaded release for the helper that started it, then starts the
// helper again; for the setup program, asks the helpers of an installation to quit. Its lines go
// to the helper's log.
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "helper/app/data_folder.hpp"
#include "helper/app/instance_lock.hpp"
#include "helper/app/log_file.hpp"
#include "helper/app/update_logger.hpp"
#include "installer/helper_quit.hpp"
#include "installer/installed_files.hpp"
#include "installer/installer_log.hpp"
#include "installer/update_program.hpp"
#include "platform/file_system.hpp"
#include "platform/process.hpp"
#include "platform/quit_request.hpp"
#include "platform/uninstall_entry.hpp"

namespace {

using namespace norva;

constexpr std::chrono::milliseconds LOCK_PATIENCE{10'000};
constexpr std::chrono::milliseconds LOCK_LOOK{50};

// A bridge may hold the lock shared for a moment; one that stays makes the update wait.
std::shared_ptr<void> lock_exclusively() {
    auto lock = instance::acquire_lock(app::data_folder(), LOCK_PATIENCE);
    if (!lock) {
        installer::log(installer::LogLevel::Warn, installer::log_target::UPDATE_PROGRAM,
                       concat("cannot take the instance lock (", to_string(lock.error()), ")"));
        return nullptr;
    }
    if ((*lock)->exclusive()) {
        return *lock;
    }
    const auto deadline = std::chrono::steady_clock::now() + LOCK_PATIENCE;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto taken = (*lock)->try_exclusive(); taken && *taken) {
            return *lock;
        }
        std::this_thread::sleep_for(LOCK_LOOK);
    }
    return nullptr;
}

// True when nothing of the program holds the instance lock.
bool instance_lock_is_free(const platform::Path& data_folder) {
    if (!platform::file_info(data_folder / app::LOCK_FILE)) {
        return true;  // Nothing of the program ever ran for this user.
    }
    const auto lock = instance::acquire_lock(data_folder, std::chrono::milliseconds(0));
    return lock && (*lock)->exclusive();
}

constexpr std::size_t STOPPED_LIST_LIMIT = 1 << 20;

// The arguments of each helper that was stopped, as a JSON array of arrays of texts.
void write_stopped_list(const platform::Path& file,
                        const std::map<platform::ProcessId, std::vector<std::string>>& stopped) {
    auto list = nlohmann::json::array();
    for (const auto& [process, helper_arguments] : stopped) {
        list.push_back(helper_arguments);
    }
    platform::Path temporary = file;
    temporary += ".new";
    if (auto written = platform::replace_file(
            file, temporary, list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        !written) {
        installer::log(installer::LogLevel::Warn, installer::log_target::UPDATE_PROGRAM,
                       concat("cannot note the stopped helpers (", written.error().message,
                              "): they are not started again"));
    }
}

// Starts the helper of the folder with the arguments that one of its copies was started with.
bool start_helper(const platform::Path& helper, const std::vector<std::string>& helper_arguments) {
    if (auto started = platform::start_program(helper, helper_arguments); !started) {
        installer::log(installer::LogLevel::Error, installer::log_target::UPDATE_PROGRAM,
                       concat("cannot start the helper again: ", started.error().message));
        return false;
    }
    installer::log(installer::LogLevel::Info, installer::log_target::UPDATE_PROGRAM,
                   "started the helper again");
    return true;
}

// What the setup program and the uninstaller tell the user to close, by the exit code.
int still_running_code(installer::StillRunning what) {
    switch (what) {
        case installer::StillRunning::Helper:
            return 1;
        case installer::StillRunning::LockHolder:
            return 3;
        case installer::StillRunning::ProgramUser:
            return 4;
    }
    return 1;
}

// norva-update --quit-helper <installation folder> [<list>], which the setup program and the
// uninstaller run before they touch the folder: 0 once nothing of the program runs from there and
// its program file can be replaced; while something does, 1 for a helper that did not quit, 3 for
// another process that holds the instance lock (an agent's mcp bridge), 4 for a process that could
// not be asked; 2 for other arguments. With a list, the helpers that were asked and quit are
// written there, when there were any. When something still runs, the helpers that quit are started
// again as they were, since the folder stays as it is and the user would otherwise have none.
int quit_helper(std::span<const std::string> arguments, const platform::Path& helper_name) {
    if (arguments.size() != 2 && arguments.size() != 3) {
        return 2;
    }
    const platform::Path helper = platform::path_from_utf8(arguments[1]) / helper_name;
    if (!platform::file_info(helper)) {
        return 0;  // A first install: nothing runs from there.
    }
    const platform::Path data_folder = app::data_folder();
    app::open_log(data_folder, app::LogRotation::Keep);
    // Read before the first ask, while the process surely still runs.
    std::map<platform::ProcessId, std::vector<std::string>> stopped;
    const auto busy = installer::quit_running_helpers({
        .running = [&] { return platform::running_copies(helper); },
        .ask_to_quit =
            [&](platform::ProcessId process) {
                auto helper_arguments =
                    stopped.contains(process) ? std::nullopt : platform::arguments_of(process);
                const bool asked = platform::ask_to_quit(process);
                if (asked && helper_arguments) {
                    stopped.emplace(process, std::move(*helper_arguments));
                }
                return asked;
            },
        .wait_for_end = platform::wait_for_process,
        .lock_is_free = [&] { return instance_lock_is_free(data_folder); },
        .program_in_use = [&] { return platform::program_in_use(helper); },
    });
    if (busy) {
        installer::log(installer::LogLevel::Error, installer::log_target::UPDATE_PROGRAM,
                       concat(busy->text, ": ", arguments[1], " is left as it is"));
        for (const auto& [process, helper_arguments] : stopped) {
            // One that never quit still runs.
            if (platform::wait_for_process(process, std::chrono::milliseconds(0))) {
                (void)start_helper(helper, helper_arguments);
            }
        }
        return still_running_code(busy->what);
    }
    if (arguments.size() == 3 && !stopped.empty()) {
        write_stopped_list(platform::path_from_utf8(arguments[2]), stopped);
    }
    return 0;
}

// norva-update --start-helpers <installation folder> <list>, which the setup program runs once it
// has replaced the files: starts the helper of the folder again with the arguments of each helper
// in the list that --quit-helper wrote. 0 when each started, 1 when one did not, 2 for other
// arguments.
int start_helpers(std::span<const std::string> arguments, const platform::Path& helper_name) {
    if (arguments.size() != 3) {
        return 2;
    }
    const platform::Path helper = platform::path_from_utf8(arguments[1]) / helper_name;
    app::open_log(app::data_folder(), app::LogRotation::Keep);
    const auto text =
        platform::read_file(platform::path_from_utf8(arguments[2]), STOPPED_LIST_LIMIT);
    const auto list = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
    if (!list.is_array()) {
        installer::log(installer::LogLevel::Error, installer::log_target::UPDATE_PROGRAM,
                       concat("cannot read the stopped helpers from ", arguments[2]));
        return 1;
    }
    int code = 0;
    for (const auto& entry : list) {
        std::vector<std::string> helper_arguments;
        for (const auto& argument : entry) {
            if (argument.is_string()) {
                helper_arguments.push_back(argument.get<std::string>());
            }
        }
        if (!start_helper(helper, helper_arguments)) {
            code = 1;
        }
    }
    return code;
}

void log_uninstall(installer::LogLevel level, std::string_view text) {
    installer::log(level, installer::log_target::UPDATE_PROGRAM, concat("uninstall: ", text));
}

// norva-update --uninstall [/S], the uninstall entry's command: runs the installation's uninstaller
// and waits for it, so that whoever runs the command learns how it ended: 0 once the installation's
// folder and entry are gone, else the uninstaller's own code when it gave up, or 1; 2 for other
// arguments. This program's file moves out into the temporary folder, or beside the folder, where
// it stays until a later run of the update program removes it.
int uninstall(std::span<const std::string> arguments) {
    const bool quiet = arguments.size() == 2 && arguments[1] == "/S";
    if (arguments.size() > 2 || (arguments.size() == 2 && !quiet)) {
        return 2;
    }
    app::open_log(app::data_folder(), app::LogRotation::Keep);
    const auto program = platform::executable_path();
    if (!program) {
        log_uninstall(installer::LogLevel::Error, to_string(program.error()));
        return 1;
    }
    const platform::Path folder = program->parent_path();
    installer::remove_moved_out_programs(folder);
    const auto moved = installer::move_out_of(*program, folder);
    if (!moved) {
        log_uninstall(installer::LogLevel::Error,
                      "cannot move the update program out of the folder");
        return 1;
    }
    // The uninstaller asks the helpers to quit with the update program it finds in the folder.
    std::error_code copied;
    std::filesystem::copy_file(*moved, *program, copied);
    if (copied) {
        (void)platform::move_new(*moved, *program);
        log_uninstall(installer::LogLevel::Error,
                      concat("cannot put the update program back: ", copied.message()));
        return 1;
    }
    const auto code = platform::run_uninstaller_in_place(folder, quiet);
    if (!code) {
        log_uninstall(installer::LogLevel::Error,
                      concat("cannot run the uninstaller: ", code.error().message));
        return 1;
    }
    if (*code != 0) {
        log_uninstall(installer::LogLevel::Error, concat("the uninstaller gave up (", *code, ")"));
        return *code;
    }
    // The uninstaller has ended, and its file, which it could not remove while it ran, can go.
    constexpr int ATTEMPTS = 40;
    for (int attempt = 1; attempt <= ATTEMPTS && platform::file_info(folder); ++attempt) {
        (void)platform::remove_file(folder / "uninstall.exe");
        std::error_code ignored;
        std::filesystem::remove(folder, ignored);
        if (platform::file_info(folder)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    const bool folder_gone = !platform::file_info(folder);
    const bool entry_gone = !platform::has_uninstall_entry(installer::PACKAGE_ID, folder);
    if (!folder_gone || !entry_gone) {
        log_uninstall(installer::LogLevel::Error, concat(folder_gone ? "" : "the folder stays",
                                                         !folder_gone && !entry_gone ? ", " : "",
                                                         entry_gone ? "" : "the entry stays"));
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const auto arguments = platform::enter_process(argc, argv);
    app::route_installer_log();
    // The helper's file name has this program's extension.
    platform::Path helper_name = "norva-helper";
    helper_name += platform::executable_path()->extension();
    if (!arguments.empty() && arguments[0] == "--quit-helper") {
        platform::exit_process(quit_helper(arguments, helper_name));
    }
    if (!arguments.empty() && arguments[0] == "--uninstall") {
        platform::exit_process(uninstall(arguments));
    }
    if (!arguments.empty() && arguments[0] == "--start-helpers") {
        platform::exit_process(start_helpers(arguments, helper_name));
    }
    app::open_log(app::data_folder(), app::LogRotation::Keep);
    auto installation = installer::Installation::locate();
    if (!installation) {
        installer::log(installer::LogLevel::Error, installer::log_target::UPDATE_PROGRAM,
                       to_string(installation.error()));
        platform::exit_process(2);
    }
    installation->helper_name = helper_name;
    platform::exit_process(installer::run_update_program(arguments, *installation,
                                                         {.lock_exclusively = lock_exclusively}));
}
