// What the track render keeps of a track between steps: how far its lanes were followed, its
// compensation delay, its meter, and where its session launches stand. Audio thread only; it
// lives inside the track and starts at rest.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

#include "engine/chain/mixer.hpp"
#include "engine/chain/summing_ring.hpp"
#include "engine/msg/limits.hpp"
#include "engine/time/ticks.hpp"

namespace norva {

// How far an owner's lanes were followed: along the timeline while playing, at one tick while
// stopped.
struct AutomationFollow {
    // The tick at which the last segment followed ended.
    std::optional<Tick> synced_end_tick{};
    // The tick at which the lanes were last applied while stopped, and the transport's locate
    // count then.
    struct Parked {
        double tick = 0.0;
        std::uint64_t locate = 0;
    };
    std::optional<Parked> parked{};
};

// A launch or stop that the track took from its request and carries out on the launch grid.
struct TakenLaunch {
    enum class Op : std::uint8_t { Launch, Stop };
    Op op = Op::Stop;
    SceneIndex scene = 0;
};

// A latency change of a bypassed device, or the delay of a removed one leaving, absorbed in one
// step by moving the delay between the device's dry line and the track's compensation delay. What
// the track render still owes: frames that the device's line now plays a second time, to be left
// out of the mix, or frames that the line jumped over, to be rendered again from its history.
struct LatencyRerender {
    std::uint32_t shrink = 0;
    std::uint32_t grow = 0;
    // The line's delay before a grow change: where its unheard history begins.
    std::uint32_t old_delay = 0;
    // The chain position of the device.
    std::uint16_t slot = 0;
    // The device is a removed one on the tail list, at that position.
    bool tail = false;

    [[nodiscard]] bool pending() const noexcept { return shrink != 0 || grow != 0; }
};

struct TrackRenderState {
    AutomationFollow automation{};

    // Compensation: the track's output is delayed by the longest chain delay of the song less
    // its own.
    TrackDelay delay{};
    std::uint32_t own_chain_delay = 0;
    std::uint32_t own_chain_latency = 0;
    // The chain delay that the song's longest delay keeps counting while a shorter one settles,
    // so that the other tracks do not move meanwhile.
    std::uint32_t held_latency = 0;
    LatencyRerender rerender{};
    // A device of the chain has delay lines, or a removed one still plays: only then may the
    // track's delay change, or its lines hold sound. Taken up at the start of every step.
    bool has_delay_lines = true;

    LevelAccumulator meter{};
    // The largest gain reduction of its devices since the status report last read it, in dB.
    float gain_reduction = 0.0F;

    // The render step in which the track was last rendered.
    std::uint64_t stamp = std::numeric_limits<std::uint64_t>::max();

    TakenLaunch taken{};
    // The placement whose clip the arrangement's player plays.
    std::optional<std::uint32_t> arrangement_placement{};
    // The tick at which the previous piece ended while playing, to tell a jump of the transport.
    std::optional<Tick> previous_end_tick{};
};

}  // namespace norva
