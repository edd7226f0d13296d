// norva-update: applies a downloaded release for the helper that started it, then starts the
// helper again; for the setup program, asks the helpers of an installation to quit. Its lines go
// to the helper's log.
#include <thread>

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

// norva-update --quit-helper <installation folder>, which the setup program and the uninstaller
// run before they touch the folder: 0 once nothing of the program runs from there and its program
// file can be replaced, 1 while something does, 2 for other arguments.
int quit_helper(std::span<const std::string> arguments, const platform::Path& helper_name) {
    if (arguments.size() != 2) {
        return 2;
    }
    const platform::Path helper = platform::path_from_utf8(arguments[1]) / helper_name;
    if (!platform::file_info(helper)) {
        return 0;  // A first install: nothing runs from there.
    }
    const platform::Path data_folder = app::data_folder();
    app::open_log(data_folder, app::LogRotation::Keep);
    const auto busy = installer::quit_running_helpers({
        .running = [&] { return platform::running_copies(helper); },
        .ask_to_quit = platform::ask_to_quit,
        .wait_for_end = platform::wait_for_process,
        .lock_is_free = [&] { return instance_lock_is_free(data_folder); },
        .program_in_use = [&] { return platform::program_in_use(helper); },
    });
    if (busy) {
        installer::log(installer::LogLevel::Error, installer::log_target::UPDATE_PROGRAM,
                       concat(*busy, ": ", arguments[1], " is left as it is"));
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
