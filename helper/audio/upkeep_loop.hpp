// The engine upkeep thread: every 5 ms, while the slot still exists, it flushes the installed
// engine's commands, refreshes its figures and reads on in its byte backlog.
#pragma once

#include <chrono>
#include <memory>

#include "helper/audio/engine_slot.hpp"
#include "platform/io_error.hpp"

namespace norva {

inline constexpr std::chrono::milliseconds UPKEEP_PERIOD{5};

namespace output {

// One pass; false once the slot is gone.
bool upkeep_once(const std::weak_ptr<EngineSlot>& slot);

// Ends by itself when the last strong holder drops the slot.
platform::IoResult<void> start_upkeep_thread(std::weak_ptr<EngineSlot> slot);

}  // namespace output
}  // namespace norva
