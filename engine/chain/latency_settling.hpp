// The song's latency figures and each track's compensation delay, taken up at the start of every
// render step. A heard track moves its delay so that a device's latency change is not heard as a
// jump; a silent one takes it at once. Audio thread, but for the constructor; never allocates.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/song/song_state.hpp"
#include "engine/song/track.hpp"

namespace norva {

struct LatencyFigures {
    // The longest chain delay of any track: every track is delayed up to it.
    std::uint32_t longest_track_delay = 0;
    std::uint32_t master_chain_latency = 0;
    // The song needs more compensation than the engine gives.
    bool exceeded = false;
};

class LatencySettling {
public:
    explicit LatencySettling(std::size_t max_block) noexcept : max_block_(max_block) {}

    // Every track's chain latency and delay, and the song's figures.
    const LatencyFigures& update(SongState& song, const TailList& master_tails) noexcept;
    [[nodiscard]] const LatencyFigures& figures() const noexcept { return figures_; }

    // Aims the track's compensation delay at the song's longest delay, and bridges one latency
    // change of its devices; a silent track takes both at once.
    void settle(Track& track, bool silent, std::uint32_t ramp) noexcept;

private:
    void rest(Track& track) noexcept;
    void settle_latency(Track& track, std::uint32_t ramp) noexcept;

    std::size_t max_block_;
    LatencyFigures figures_;
};

// Whether a device's compensation lines still hold sound.
[[nodiscard]] bool line_holds_sound(const ChainSlot* slot) noexcept;
// Whether any line of the track's devices, removed ones included, still holds sound.
[[nodiscard]] bool delay_holds_sound(const Track& track) noexcept;
// The device whose line the track's pending settling shortened, if it is still there.
[[nodiscard]] ChainSlot* settled_slot(Track& track) noexcept;

}  // namespace norva
