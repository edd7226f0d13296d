// An automation lane as the audio side follows it. Built whole on the control side, with its points
// sorted by tick, one point a tick and every value finite; installed by `SetAutomationLane`.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/msg/limits.hpp"
#include "engine/msg/song_values.hpp"

namespace norva {

inline constexpr LaneIndex NO_LANE = 0xFFFF'FFFF;

enum class LaneState : std::uint8_t { Following, OverrideRequested, Overridden };

struct Lane {
    LaneState state = LaneState::Following;
    // While overridden: the point index that the lane waits to pass.
    std::uint64_t override_until = 0;
    // A value has gone out since the lane was last re-armed.
    bool sent = false;
    float last_sent = 0.0F;
    // The number of points at or before the position last looked up.
    std::uint64_t cursor = 0;
    // The target parameter's range, filled by the block render.
    bool logarithmic = false;
    float minimum = 0.0F;
    float maximum = 1.0F;
    // The next lane of the same owner, or `NO_LANE`.
    LaneIndex next = NO_LANE;
    LaneTarget target{};
    std::vector<WirePoint> points{};
    TrackIndex owner = 0;  // Or `MASTER_TRACK`.
};

}  // namespace norva
