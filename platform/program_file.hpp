// Marks a file written by the program as one that the system may run, and reads the files that a
// program carries within itself. Any thread.
#pragma once

#include <optional>
#include <string_view>

#include "base/bytes.hpp"
#include "platform/io_error.hpp"
#include "platform/path.hpp"

namespace norva::platform {

// On Windows a file runs by its name alone, so there it does nothing.
IoResult<void> mark_executable(const Path& program);

// The file that the running program carries under `name`, for as long as it runs; none where the
// build put none in it. Only the Windows programs carry any.
std::optional<ByteView> carried_file(std::string_view name);

}  // namespace norva::platform
