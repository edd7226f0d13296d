// The update program norva-update: once the helper that started it has ended, it takes the instance
// lock exclusively, checks the downloaded release again, puts it in place of the helper and starts
// the helper again with its arguments. Whatever fails, the helper that it starts is whole.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "installer/installation.hpp"

namespace norva::installer {

struct UpdateProgramServices {
    // Holds the instance lock exclusively while the result lives; null when it cannot.
    std::function<std::shared_ptr<void>()> lock_exclusively;
    std::chrono::milliseconds process_patience{60'000};
    std::chrono::milliseconds hook_patience{60'000};
};

// The exit code: 0 once the helper runs again, 1 when the helper to replace never ended, 2 for
// arguments that are not the manager's.
int run_update_program(std::span<const std::string> arguments, const Installation& installation,
                       const UpdateProgramServices& services);

// Replaces the helper with the kept package of `version` and records the version. Each step keeps
// a helper that starts: the new file is whole before it takes the helper's name in one move.
InstallerResult<void> swap_in(const Installation& installation, const SemVer& version);

}  // namespace norva::installer
