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

// How far back a full ring looks for a waiting change of the same target to merge into.
inline constexpr std::uint64_t DELAY_MERGE_WINDOW = 64;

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
    const auto at = [&ring](std::uint64_t offset) -> DelayedEvent& {
        return ring.entries[(ring.head + offset) & EventDelayRing<N>::MASK];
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
        if (ring.count == N) {
            // Full: a waiting change of the same target takes the new value, or the oldest
            // change goes out early.
            bool merged = false;
            for (std::uint64_t back = 0; back < DELAY_MERGE_WINDOW && back < ring.count; ++back) {
                DelayedEvent& waiting = at(ring.count - 1 - back);
                if (!waiting.cancelled && waiting.slot == event.slot &&
                    waiting.param == event.param) {
                    waiting.value = event.value;
                    merged = true;
                    break;
                }
            }
            if (merged) {
                continue;
            }
            const DelayedEvent oldest = at(0);
            ring.head = (ring.head + 1) & EventDelayRing<N>::MASK;
            --ring.count;
            if (!oldest.cancelled && !output.push_other({oldest.slot, output.last_frame(),
                                                         oldest.param, oldest.value})) {
                ring.overflow = saturating_add(ring.overflow, std::uint64_t{1});
            }
        }
        at(ring.count) = {saturating_add(start, std::uint64_t{event.frame}), event.param,
                          event.value, event.slot, false};
        ++ring.count;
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
        while (ring.count > 0 && at(0).cancelled) {
            ring.head = (ring.head + 1) & EventDelayRing<N>::MASK;
            --ring.count;
        }
        while (next_input < input.size() && delayed(input[next_input])) {
            ++next_input;
        }
        const bool queued_due = !queue_blocked && ring.count > 0 &&
                                saturating_add(at(0).due_frame, std::uint64_t{delay}) < end;
        const bool input_left = next_input < input.size();
        if (!queued_due && !input_left) {
            break;
        }
        std::uint32_t queued_frame = 0;
        if (queued_due) {
            const std::uint64_t due = saturating_add(at(0).due_frame, std::uint64_t{delay});
            queued_frame = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(due > start ? due - start : 0, frames));
        }
        if (queued_due && (!input_left || queued_frame <= input[next_input].frame)) {
            const DelayedEvent& entry = at(0);
            if (!output.push_other({entry.slot, queued_frame, entry.param, entry.value})) {
                // No room: it and everything after it wait for the next piece.
                queue_blocked = true;
                continue;
            }
            ring.head = (ring.head + 1) & EventDelayRing<N>::MASK;
            --ring.count;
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
