// norva-update: applies a downloaded release for the helper that started it, then starts the
// helper again; for the setup program, asks the helpers of an installation to quit. Its lines go
// to the helper's log.
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "helper/app/data_folder.hpp"
#include "helper/app/instance_lock.hpp"
#include "helper/app/log_file.hpp"
#include "helper/app/update_logger.hpp"
#include "installer/helper_quit.hpp"
#include "installer/installer_log.hpp"
#include "installer/update_program.hpp"
#include "platform/file_system.hpp"
#include "platform/process.hpp"
#include "platform/quit_request.hpp"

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

// norva-update --quit-helper <installation folder> [<list>], which the setup program and the
// uninstaller run before they touch the folder: 0 once nothing of the program runs from there and
// its program file can be replaced, 1 while something does, 2 for other arguments. With a list,
// the helpers that were asked and quit are written there, when there were any.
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
                       concat(*busy, ": ", arguments[1], " is left as it is"));
        return 1;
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
        if (auto started = platform::start_program(helper, helper_arguments); !started) {
            installer::log(installer::LogLevel::Error, installer::log_target::UPDATE_PROGRAM,
                           concat("cannot start the helper again: ", started.error().message));
            code = 1;
        } else {
            installer::log(installer::LogLevel::Info, installer::log_target::UPDATE_PROGRAM,
                           "started the helper again");
        }
    }
    return code;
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
