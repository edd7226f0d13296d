#include "installer/helper_quit.hpp"

#include <algorithm>
#include <thread>

#include "base/text.hpp"
#include "installer/installer_log.hpp"

namespace norva::installer {
namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds left_until(Clock::time_point deadline) {
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                    std::chrono::milliseconds(0));
}

}  // namespace

std::optional<Busy> quit_running_helpers(const HelperQuitServices& services) {
    const auto deadline = Clock::now() + services.patience;
    // Its tray window outlives a helper's loop while it shuts down, so a helper that was heard is
    // asked again, and asking again does no harm.
    std::vector<platform::ProcessId> asked;
    auto asked_at = Clock::now();
    while (true) {
        const bool again = Clock::now() - asked_at >= services.ask_again;
        for (const platform::ProcessId process : services.running()) {
            const bool known = std::ranges::find(asked, process) != asked.end();
            if (known && again) {
                services.ask_to_quit(process);
            } else if (!known && services.ask_to_quit(process)) {
                log(LogLevel::Info, log_target::UPDATE_PROGRAM,
                    concat("asked the helper (process ", process, ") to quit"));
                asked.push_back(process);
            }
        }
        if (again) {
            asked_at = Clock::now();
        }
        // A helper gives the lock up with its handles, before its program file is free.
        if (services.lock_is_free()) {
            const bool ended = std::ranges::all_of(asked, [&](platform::ProcessId process) {
                return services.wait_for_end(process, left_until(deadline));
            });
            if (ended && !services.program_in_use()) {
                return std::nullopt;
            }
        }
        if (Clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(services.look);
    }
    for (const platform::ProcessId process : asked) {
        if (!services.wait_for_end(process, std::chrono::milliseconds(0))) {
            return Busy{StillRunning::Helper,
                        concat("the helper (process ", process, ") did not quit")};
        }
    }
    if (!services.lock_is_free()) {
        return Busy{StillRunning::LockHolder,
                    "another process of the program holds the instance lock"};
    }
    return Busy{StillRunning::ProgramUser,
                "the program is in use by a process that could not be asked to quit"};
}

}  // namespace norva::installer
