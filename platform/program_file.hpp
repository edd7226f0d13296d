// Marks a file written by the program as one that the system may run.
#pragma once

#include "platform/io_error.hpp"
#include "platform/path.hpp"

namespace norva::platform {

// On Windows a file runs by its name alone, so there it does nothing.
IoResult<void> mark_executable(const Path& program);

}  // namespace norva::platform
