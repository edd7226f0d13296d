// norva-update: applies a downloaded release for the helper that started it, then starts the
// helper again. Its lines go to the helper's log.
#include <thread>

#include "base/text.hpp"
#include "helper/app/data_folder.hpp"
#include "helper/app/instance_lock.hpp"
#include "helper/app/log_file.hpp"
#include "helper/app/update_logger.hpp"
#include "installer/installer_log.hpp"
#include "installer/update_program.hpp"
#include "platform/process.hpp"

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

}  // namespace

int main(int argc, char** argv) {
    const auto arguments = platform::enter_process(argc, argv);
    app::route_installer_log();
    app::open_log(app::data_folder(), app::LogRotation::Keep);
    auto installation = installer::Installation::locate();
    if (!installation) {
        installer::log(installer::LogLevel::Error, installer::log_target::UPDATE_PROGRAM,
                       to_string(installation.error()));
        platform::exit_process(2);
    }
    // The update program sits beside the helper it replaces.
    platform::Path helper_name = "norva-helper";
    helper_name += platform::executable_path()->extension();
    installation->helper_name = helper_name;
    platform::exit_process(installer::run_update_program(arguments, *installation,
                                                         {.lock_exclusively = lock_exclusively}));
}
