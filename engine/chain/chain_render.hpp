// Runs a track's or the master's device chain over one piece of a step: which devices take part,
// the crossfade of a device being bypassed or enabled, the delayed dry signal of a device with
// latency, the events each device receives, and the removed devices that fade out where they
// stood. Audio thread only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "engine/chain/events.hpp"
#include "engine/chain/sidechain.hpp"
#include "engine/devices/block_context.hpp"
#include "engine/devices/device_event.hpp"
#include "engine/song/track.hpp"

namespace norva {

// The working buffers that every chain render shares; built once with the renderer.
struct ChainWorkspace {
    static constexpr std::size_t MERGE_CAPACITY = 6148;

    explicit ChainWorkspace(std::size_t max_block);

    std::vector<float> dry_left;
    std::vector<float> dry_right;
    std::vector<float> tail_left;
    std::vector<float> tail_right;
    std::vector<float> tail_dry_left;
    std::vector<float> tail_dry_right;
    std::vector<float> input_left;
    std::vector<float> input_right;
    // A device's input events with its parameter changes merged in.
    EventBuffer merge;
    // What instruments and audio effects may write; nobody reads it.
    EventBuffer shared_output;
};

// What a chain is given for one piece of a step. Event frames count from the piece's start.
struct ChainPiece {
    std::span<const DeviceEvent> notes;
    std::span<const ParamEvent> params;
    const BlockContext& context;
    SidechainView sidechain;
    std::uint32_t ramp = 1;
    // The chain position to start from; those before it, and their tails, are passed over.
    std::size_t first_position = 0;
    // The positions after this one, and their tails, render only the frames from
    // `split_offset` on: what the device at it gives out before then was heard already.
    std::size_t split_position = NO_SPLIT;
    std::size_t split_offset = 0;
    // Frames taken off every parameter change's frame, not below 0.
    std::uint32_t event_shift = 0;
    // The list of `params`: when the positions after the split have no frames left, their
    // changes only mark their slots as dropped there, so that their lanes send them again.
    ParamList* dropped = nullptr;

    static constexpr std::size_t NO_SPLIT = std::numeric_limits<std::size_t>::max();
};

// Renders the chain in place on `left` and `right`, and fades its tails.
void render_chain(Chain& chain, TailList& tails, const ChainPiece& piece, ChainWorkspace& workspace,
                  std::span<float> left, std::span<float> right) noexcept;

// Whether the chain render plays the tail at `position`: it still sounds there, and a tail keyed
// beyond the chain's end plays at its last position.
[[nodiscard]] bool tail_at(const ChainSlot* tail, std::size_t position,
                           std::size_t chain_length) noexcept;

// A removed device with latency whose delay still counts in its track: the chain render plays its
// delayed input in its place until the track has taken the delay over.
[[nodiscard]] bool holds_track_delay(const ChainSlot& tail) noexcept;

// Bypassed, with its crossfade to the dry signal finished.
[[nodiscard]] inline bool is_fully_bypassed(const ChainSlot& slot) noexcept {
    return !slot.enabled && !(slot.level > 0.0F);
}

// The latency that a slot's device reports now, bounded by what it can ever report. A device
// that can have no latency is not asked for it.
[[nodiscard]] inline std::uint32_t reported_latency(const ChainSlot& slot) noexcept {
    const std::uint32_t most = slot.max_latency();
    return most == 0 ? 0 : std::min(slot.processor->latency(), most);
}

// The delay that a slot adds to its chain now: a bypassed device with latency keeps the delay of
// its dry line, so that bypassing it moves nothing in time.
[[nodiscard]] inline std::uint32_t chain_delay_of(const ChainSlot& slot) noexcept {
    if (is_fully_bypassed(slot) && slot.compensation != nullptr) {
        return slot.compensation->first.delay();
    }
    return reported_latency(slot);
}

// Whether devices with latency in the chain, or removed ones that still delay it, hold back the
// gains applied after it.
[[nodiscard]] bool chain_delays_gains(Chain& chain, const TailList& tails) noexcept;

// Delays a piece's gains through every device of the chain with latency, as its audio was, so
// that a fader move or a mute meets the frames it was made for. Past a split, only the gains from
// its offset on pass through the devices, as the audio did.
void delay_gains_through(Chain& chain, TailList& tails, StereoSpan gains, std::uint32_t ramp,
                         std::size_t split_position = ChainPiece::NO_SPLIT,
                         std::size_t split_offset = 0) noexcept;

// Calls `visit(slot, position)` for every slot of the chain that the render processes: an
// instrument only until the first enabled one, a MIDI effect only with an event buffer of its own.
template <class Visit>
void for_each_processed(Chain& chain, Visit&& visit) {
    bool instrument_seen = false;
    for (std::size_t k = 0; k < chain.size(); ++k) {
        ChainSlot* slot = chain[k].get();
        if (slot == nullptr || slot->processor == nullptr) {
            continue;
        }
        const DeviceRole role = slot->role();
        if (role == DeviceRole::MidiEffect && slot->output_events == nullptr) {
            continue;
        }
        if (role == DeviceRole::Instrument) {
            if (instrument_seen) {
                continue;
            }
            if (slot->enabled) {
                instrument_seen = true;
            }
        }
        visit(*slot, k);
    }
}

}  // namespace norva
