// Before the setup program replaces or removes the files of an installation: asks the helpers that
// run from it to quit, as the tray's Quit does, and waits until they have ended, no process of the
// program holds the instance lock and none runs the program file. The update program's main thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.hpp"

namespace norva::installer {

struct HelperQuitServices {
    // The helpers that run from the installation and can be asked to quit.
    std::function<std::vector<platform::ProcessId>()> running;
    // False when the process could not be asked.
    std::function<bool(platform::ProcessId)> ask_to_quit;
    // False when the process still runs at the limit.
    std::function<bool(platform::ProcessId, std::chrono::milliseconds)> wait_for_end;
    // True when the instance lock could be taken exclusively just now: nothing of the program runs.
    std::function<bool()> lock_is_free;
    // True while some process still runs the helper's program file, so that it cannot be replaced.
    std::function<bool()> program_in_use;
    std::chrono::milliseconds patience{30'000};
    std::chrono::milliseconds look{100};
    // A helper that still shows its tray this long after it was asked is asked again: a request
    // that came while its tray's menu was opening, or in a turn of its loop that dropped it, is
    // lost.
    std::chrono::milliseconds ask_again{1'000};
};

// What still runs, which tells the user what to close.
enum class StillRunning {
    // A helper that was asked to quit still runs.
    Helper,
    // Another process of the program, such as an agent's mcp bridge, holds the instance lock.
    LockHolder,
    // A process that cannot be asked to quit runs the program file.
    ProgramUser,
};

struct Busy {
    StillRunning what;
    std::string text;

    bool operator==(const Busy&) const = default;
};

// What keeps the files in use; none once nothing of the program runs any more.
std::optional<Busy> quit_running_helpers(const HelperQuitServices& services);

}  // namespace norva::installer
