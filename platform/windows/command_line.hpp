// A program started with a command line written out whole, for a program that reads its line its
// own way (the uninstaller takes what follows its _?= as it stands, blanks and all, unquoted).
#pragma once

#include <string>

#include "platform/io_error.hpp"
#include "platform/path.hpp"

namespace norva::platform {

// Starts `program` with `line`, its first word included, waits for it to end, and gives its exit
// code.
IoResult<int> run_command_line(const Path& program, std::wstring line);

}  // namespace norva::platform
