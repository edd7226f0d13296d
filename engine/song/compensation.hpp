// The state that lets a device with latency be delayed against the rest of the song: two stereo
// delay lines and a ring of delayed parameter events. Built on the control side with the device;
// the audio thread runs it and never resizes it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace norva {

struct DelayLine {
    static constexpr std::uint64_t AT_REST = std::numeric_limits<std::uint64_t>::max();

    std::vector<float> left{};
    std::vector<float> right{};
    std::uint64_t mask = 0;
    std::uint64_t write_position = 0;
    std::uint64_t written = 0;
    // Consecutive input frames below the silence threshold.
    std::uint64_t silent_run = AT_REST;
    std::uint32_t delay = 0;
    std::uint32_t previous_delay = 0;
    float fade = 1.0F;
    // As they were during the last run, for readers outside it.
    std::uint32_t shown_delay = 0;
    std::uint32_t shown_previous = 0;
    float shown_fade = 1.0F;
    // Passing input through undelayed, with no history.
    bool idle = true;

    // Holds at least `frames` frames of history. Allocates.
    static DelayLine for_frames(std::size_t frames);
};

struct DelayedEvent {
    std::uint64_t due_frame = 0;  // On the ring's own clock.
    std::uint32_t param = 0;
    float value = 0.0F;
    std::uint16_t slot = 0;
    bool cancelled = true;
};

template <std::size_t N>
struct EventDelayRing {
    static_assert((N & (N - 1)) == 0);
    static constexpr std::uint64_t MASK = N - 1;
    static constexpr std::uint64_t START_CLOCK = std::uint64_t{1} << 40;

    std::array<DelayedEvent, N> entries{};
    std::uint64_t head = 0;  // Index of the oldest entry.
    std::uint64_t count = 0;
    std::uint64_t clock = START_CLOCK;  // Saturating.
    std::uint64_t overflow = 0;         // Events lost, saturating.
};

// The most a device's latency can be compensated, in frames.
inline constexpr std::uint32_t MAX_COMPENSATED_LATENCY = 16383;

struct CompensationState {
    EventDelayRing<1024> events{};
    DelayLine first{};
    DelayLine second{};
    // Frames processed since the reset mark was cleared, saturating.
    std::uint32_t run_count = 0;
    // The slot's level when it became a removed-device tail.
    float tail_level = 0.0F;
    // The first run takes the device's latency at once.
    bool reset_mark = true;
    bool pending_tail = false;
    bool taken_over = false;
};

}  // namespace norva
