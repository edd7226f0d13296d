#include "helper/app/start_hook.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "helper/app/data_folder.hpp"
#include "helper/app/instance_lock.hpp"
#include "helper/app/log_file.hpp"
#include "helper/app/uninstall_hook.hpp"
#include "installer/start_hook.hpp"

namespace norva::app {

void lock_and_run_start_hook(std::span<const std::string> arguments) {
    // A hook run by the setup or an update leaves its lines in the user's log, and none in the
    // temporary folder, where no one would look for them.
    if (!arguments.empty() && arguments[0] == "--hook") {
        if (const auto folder = user_data_folder()) {
            open_log(*folder, LogRotation::Keep);
        }
    }
    auto lock = instance::wait_for_lock(data_folder());
    if (!lock) {
        log_line(concat("update: cannot take the instance lock (", to_string(lock.error()),
                        "), a downloaded update is not applied"));
        installer::run_start_hook(arguments, uninstall::remove_start_with_windows,
                                  installer::ApplyPermission::Denied);
        return;
    }
    if (!(*lock)->exclusive()) {
        log_line("update: another helper is running, a downloaded update waits for it to stop");
    }
    instance::process_lock() = *lock;
    // Only a helper that runs alone may have its files replaced.
    installer::run_start_hook(arguments, uninstall::remove_start_with_windows,
                              (*lock)->exclusive() ? installer::ApplyPermission::Granted
                                                   : installer::ApplyPermission::Denied);
    (*lock)->share();
}

}  // namespace norva::app
