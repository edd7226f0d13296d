// Opens logs/helper.log in the data folder for the log line writer. Main thread.
#pragma once

#include <optional>

#include "platform/path.hpp"

namespace norva::app {

// Only the helper that owns the port rotates; any other run may share the file with it.
enum class LogRotation { Keep, RotateWhenLarge };

// A failure is printed on standard error and the run goes on without a log file.
void open_log(const platform::Path& data_folder, LogRotation rotation);

// The file's path, once it is open.
const std::optional<platform::Path>& log_path();

}  // namespace norva::app
