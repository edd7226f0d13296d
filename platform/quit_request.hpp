// Asking the running copies of one of the product's programs to end as the user's Quit does. On
// Windows that is a message to a helper's tray window, which its open menu also hears, so a
// process without one (a bridge) cannot be asked; on Linux every copy is sent SIGTERM. Any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.hpp"
#include "platform/path.hpp"

namespace norva::platform {

// The processes that run `program` and can be asked to quit; this one never.
std::vector<ProcessId> running_copies(const Path& program);

// False when the process is gone, or cannot be asked any more.
bool ask_to_quit(ProcessId process);

// The arguments that the process was started with, without its program; none when they cannot be
// read, as for a process that ended.
std::optional<std::vector<std::string>> arguments_of(ProcessId process);

// True while some process runs `program`, which the system then refuses to open for writing.
bool program_in_use(const Path& program);

}  // namespace norva::platform
