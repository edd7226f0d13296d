// The first step of helper mode, before the program's files are in use. Main thread.
#pragma once

#include <span>
#include <string>

namespace norva::app {

// Takes the instance lock into instance::process_lock, runs the installer's start hook and leaves
// the lock shared. Does not return for a hook argument or when a downloaded update is applied.
void lock_and_run_start_hook(std::span<const std::string> arguments);

}  // namespace norva::app
