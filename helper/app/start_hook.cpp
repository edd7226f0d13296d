#include "helper/app/start_hook.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "helper/app/data_folder.hpp"
#include "helper/app/instance_lock.hpp"

namespace norva::app {

void lock_and_run_start_hook(std::span<const std::string>) {
    auto lock = instance::wait_for_lock(data_folder());
    if (!lock) {
        log_line(concat("update: cannot take the instance lock (", to_string(lock.error()),
                        "), a downloaded update is not applied"));
        return;
    }
    if (!(*lock)->exclusive()) {
        log_line("update: another helper is running, a downloaded update waits for it to stop");
    }
    instance::process_lock() = *lock;
    // This build ships without the installer framework, so no hook argument is its own and no
    // downloaded update is waiting to be applied.
    (*lock)->share();
}

}  // namespace norva::app
