// The update thread "norva-updater": a cycle at once, then one about every interval and on request.
// A cycle checks the feed, downloads a newer release with its progress, sets the state and writes
// one log line.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "helper/update/update_backend.hpp"
#include "helper/update/update_control.hpp"

namespace norva::updater {

// A wait lies in [low, low + span) milliseconds: the interval, give or take a tenth.
struct WaitBounds {
    std::uint64_t low_ms = 0;
    std::uint64_t span_ms = 1;
};

WaitBounds wait_bounds(std::chrono::milliseconds interval);

// Runs with the control's cycle lock held; returns the cycle's log line without "update: ".
std::string run_cycle(UpdateControl& control, UpdateBackend& backend);

// Returns when asked to stop, or after a cycle that panicked, which it logs and leaves failed.
void run(const std::shared_ptr<UpdateControl>& control, std::chrono::milliseconds interval,
         const std::shared_ptr<UpdateBackend>& backend);

}  // namespace norva::updater
