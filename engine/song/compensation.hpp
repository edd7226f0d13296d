// The state that lets a device with latency be delayed against the rest of the song: two stereo
// delay lines and a ring of delayed parameter events. Built on the control side with the device;
// the audio thread runs it and never resizes it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/chain/delay_line.hpp"

namespace norva {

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

    // How far back from the newest entry a full ring looks for a change of the same target.
    static constexpr std::uint64_t MERGE_WINDOW = 64;

    std::array<DelayedEvent, N> entries{};
    std::uint64_t head = 0;  // Index of the oldest entry.
    std::uint64_t count = 0;
    std::uint64_t clock = START_CLOCK;  // Saturating.
    std::uint64_t overflow = 0;         // Events lost, saturating.

    // The entry `age` places after the oldest.
    [[nodiscard]] DelayedEvent& at(std::uint64_t age) noexcept {
        return entries[(head + age) & MASK];
    }
    [[nodiscard]] bool full() const noexcept { return count == N; }
    // Room is the caller's to check.
    void push(const DelayedEvent& event) noexcept {
        at(count) = event;
        ++count;
    }
    void pop_oldest() noexcept {
        head = (head + 1) & MASK;
        --count;
    }
    // Gives the value to a waiting change of the same target among the newest entries; false
    // when there is none.
    bool merge_into_newest(std::uint16_t slot, std::uint32_t param, float value) noexcept {
        for (std::uint64_t back = 0; back < MERGE_WINDOW && back < count; ++back) {
            DelayedEvent& waiting = at(count - 1 - back);
            if (!waiting.cancelled && waiting.slot == slot && waiting.param == param) {
                waiting.value = value;
                return true;
            }
        }
        return false;
    }
};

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
