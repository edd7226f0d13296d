// Starting another of the product's programs, through no shell, and waiting for a process to end.
// The child inherits no file or socket; on Linux it keeps the three standard streams.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "platform/io_error.hpp"
#include "platform/path.hpp"

namespace norva::platform {

using ProcessId = std::uint32_t;

ProcessId current_process_id();

// For a caller that ends right afterwards: the child is never waited for.
IoResult<void> start_program(const Path& program, std::span<const std::string> arguments);

// Returns the exit code. A program that outlasts the limit is killed, and that is a failure.
IoResult<int> run_program(const Path& program, std::span<const std::string> arguments,
                          std::chrono::milliseconds limit);

// False when the process still runs at the limit.
bool wait_for_process(ProcessId process, std::chrono::milliseconds limit);

}  // namespace norva::platform
