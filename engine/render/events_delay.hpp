// Holds back the parameter changes of the master's audio effects by the tracks' compensation
// delay, since the master hears the tracks that much later than the timeline. Audio thread only.
#pragma once

#include <cstdint>
#include <span>

#include "base/saturating.hpp"
#include "engine/chain/events.hpp"
#include "engine/song/compensation.hpp"
#include "engine/song/track.hpp"

namespace norva {

// Delays the changes for the chain's audio effects in `input` by `delay` frames of a piece of
// `frames`, and writes what is due in this piece, with the changes that are not delayed, into
// `output`. False when nothing is delayed or due, and `input` serves as it is.
template <std::size_t N>
bool route_delayed_events(EventDelayRing<N>& ring, std::span<const ParamEvent> input,
                          const Chain& chain, std::uint32_t delay, std::uint32_t frames,
                          ParamList& output) noexcept {
    const std::uint64_t start = ring.clock;
    const std::uint64_t end = saturating_add(start, std::uint64_t{frames});
    ring.clock = end;
    if (delay == 0 && ring.count == 0) {
        return false;
    }

    const auto delayed = [&chain](const ParamEvent& event) {
        return !event.is_mixer() && event.slot < chain.size() && chain[event.slot] != nullptr &&
               chain[event.slot]->processor != nullptr &&
               chain[event.slot]->role() == DeviceRole::Effect;
    };

    bool any_delayed = false;
    for (const ParamEvent& event : input) {
        if (!delayed(event)) {
            continue;
        }
        if (!any_delayed) {
            output.clear();
            any_delayed = true;
        }
        if (ring.full()) {
            // Full: a waiting change of the same target takes the new value, or the oldest
            // change goes out early.
            if (ring.merge_into_newest(event.slot, event.param, event.value)) {
                continue;
            }
            const DelayedEvent oldest = ring.at(0);
            ring.pop_oldest();
            if (!oldest.cancelled && !output.push_other({oldest.slot, output.last_frame(),
                                                         oldest.param, oldest.value})) {
                ring.overflow = saturating_add(ring.overflow, std::uint64_t{1});
            }
        }
        ring.push({saturating_add(start, std::uint64_t{event.frame}), event.param, event.value,
                   event.slot, false});
    }
    if (ring.count == 0 && !any_delayed) {
        return false;
    }
    if (!any_delayed) {
        output.clear();
    }

    std::size_t next_input = 0;
    bool queue_blocked = false;
    for (;;) {
        while (ring.count > 0 && ring.at(0).cancelled) {
            ring.pop_oldest();
        }
        while (next_input < input.size() && delayed(input[next_input])) {
            ++next_input;
        }
        const bool queued_due = !queue_blocked && ring.count > 0 &&
                                saturating_add(ring.at(0).due_frame, std::uint64_t{delay}) < end;
        const bool input_left = next_input < input.size();
        if (!queued_due && !input_left) {
            break;
        }
        std::uint32_t queued_frame = 0;
        if (queued_due) {
            const std::uint64_t due = saturating_add(ring.at(0).due_frame, std::uint64_t{delay});
            queued_frame = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(due > start ? due - start : 0, frames));
        }
        if (queued_due && (!input_left || queued_frame <= input[next_input].frame)) {
            const DelayedEvent& entry = ring.at(0);
            if (!output.push_other({entry.slot, queued_frame, entry.param, entry.value})) {
                // No room: it and everything after it wait for the next piece.
                queue_blocked = true;
                continue;
            }
            ring.pop_oldest();
            continue;
        }
        if (!output.push_other(input[next_input])) {
            ring.overflow = saturating_add(ring.overflow, std::uint64_t{1});
        }
        ++next_input;
    }
    return true;
}

}  // namespace norva
