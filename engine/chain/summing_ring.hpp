// Where tracks meet before the master: each adds its mixed output ahead of the read position by
// its compensation delay, so that tracks of different chain latencies arrive together. A change of
// a track's delay is a crossfade between two write positions. Audio thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/chain/delay_line.hpp"

namespace norva {

// A track's compensation delay, and the crossfade that moves it.
struct TrackDelay {
    std::uint32_t current = 0;
    std::uint32_t target = 0;
    // Frames since the change began.
    std::uint32_t progress = 0;

    [[nodiscard]] bool changing() const noexcept { return current != target; }
    [[nodiscard]] bool any() const noexcept { return current != 0 || target != 0; }

    // A new target, unless a change is already running.
    void aim(std::uint32_t delay) noexcept;
    // At once, for a track that is silent.
    void set_now(std::uint32_t delay) noexcept;
    // After `frames` of the change were written.
    void advance(std::uint32_t frames, std::uint32_t ramp) noexcept;
};

class SummingRing {
public:
    static constexpr std::size_t FRAMES = 32'768;

    SummingRing() : left_(FRAMES, 0.0F), right_(FRAMES, 0.0F) {}

    // Adds frames [first, first + n) of the step, read from `left` and `right` at the same
    // offsets, at the track's delay. Call `TrackDelay::advance` after each such piece.
    void add(const TrackDelay& delay, std::uint32_t ramp, std::size_t first, StereoView input,
             std::size_t frames) noexcept;

    // Adds `frames` of `input`, times a constant gain per channel, starting `offset` frames
    // ahead of the read position.
    void add_at_offset(std::size_t offset, StereoView input, std::size_t frames, float left_gain,
                       float right_gain) noexcept;

    // Adds the next `frames` into the bus, clears them and moves on.
    void take(std::span<float> left, std::span<float> right, std::size_t frames) noexcept;

    // Forgets everything that waits in the ring.
    void clear() noexcept;

private:
    void add_at(std::size_t index, float gain, float left, float right) noexcept;

    std::vector<float> left_;
    std::vector<float> right_;
    std::size_t read_position_ = 0;
};

}  // namespace norva
