// How an automation lane's points become values: the five curve shapes, the fader law of volume
// lanes, and the lookup of a lane's value at a frame of a stretch of constant tempo.
// Pure functions, used on the audio thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "engine/msg/song_values.hpp"
#include "engine/time/ticks.hpp"
#include "engine/time/transport.hpp"

namespace norva {

enum class CurveShape : std::uint8_t { Step, Linear, EaseIn, EaseOut, Smooth };

// The way from one point to the next, for t from 0 to 1. An unknown shape counts as a step.
[[nodiscard]] double shape_progress(std::uint8_t shape, double t) noexcept;

namespace fader {

// A volume lane's values are decibels; the fader's travel from 0 to 1 follows this law.
[[nodiscard]] double position_of_db(float db) noexcept;
[[nodiscard]] float gain_of_position(double position) noexcept;
// 0 at or below -96 dB.
[[nodiscard]] float gain_of_db(float db) noexcept;

}  // namespace fader

// The frame of a tick in a segment's mapping, neither rounded nor kept inside the segment.
[[nodiscard]] inline double exact_frame(const Segment& segment, Tick tick) noexcept {
    return (static_cast<double>(tick) + static_cast<double>(segment.tick_offset) -
            segment.anchor_tick) *
               segment.samples_per_tick +
           segment.anchor_frame;
}

// A device parameter's range, when its control travels logarithmically.
struct LogRange {
    float minimum = 0.0F;
    float maximum = 1.0F;
};

// The number of points whose frame comes before `frame + 1`. `hint` is the answer of the previous
// lookup, which is usually still right or one short.
[[nodiscard]] std::uint64_t seek_points(std::span<const WirePoint> points, std::uint64_t hint,
                                        const Segment& mapping, std::uint64_t frame) noexcept;

// The lane's value at `frame`, given `cursor` from `seek_points` there: a linear gain for a volume
// lane, else the value itself. `grid_base` is the running sample count of frame 0, which places
// the grid of 64 frames on which volume ramps are evaluated.
[[nodiscard]] std::optional<float> lane_value_at(LaneTargetKind kind, std::optional<LogRange> range,
                                                 std::span<const WirePoint> points,
                                                 std::uint64_t cursor, const Segment& mapping,
                                                 std::uint64_t grid_base,
                                                 std::uint64_t frame) noexcept;

// Frames in a cell of the grid on which ramps are followed.
inline constexpr std::uint64_t RAMP_GRID = 64;

}  // namespace norva
