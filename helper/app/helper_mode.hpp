// Helper mode: start-up in its fixed order, the tray loop until Quit, and shut-down. Main thread.
#pragma once

#include <span>
#include <string>

#include "helper/audio/live_engine.hpp"

namespace norva::app {

// Returns the exit code, or ends the process through the fatal start path.
int run_helper(std::span<const std::string> arguments, EngineFactory make_engine);

}  // namespace norva::app
