// Audio thread: the latency figures of each step, and the settling of each track's compensation
// delay when a device's latency changes.
#include "engine/chain/latency_settling.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "base/saturating.hpp"
#include "engine/chain/chain_render.hpp"
#include "engine/song/track_prefetch.hpp"

namespace norva {

namespace {

std::uint32_t target_delay(std::uint32_t longest, std::uint32_t own) noexcept {
    return std::min(longest > own ? longest - own : 0U, MAX_COMPENSATION);
}

struct ChainFigures {
    std::uint32_t latency = 0;
    std::uint32_t delay = 0;
    bool has_delay_lines = false;
};

ChainFigures chain_figures(Chain& chain, const TailList& tails) noexcept {
    ChainFigures figures;
    for_each_processed(chain, [&](const ChainSlot& slot, std::size_t) {
        figures.latency = saturating_add(figures.latency, reported_latency(slot));
        figures.delay = saturating_add(figures.delay, chain_delay_of(slot));
    });
    figures.has_delay_lines =
        tails.count > 0 || std::any_of(chain.begin(), chain.end(), [](const auto& slot) {
            return slot != nullptr && slot->compensation != nullptr;
        });
    for (std::size_t t = 0; t < std::min(tails.count, tails.slots.size()); ++t) {
        const ChainSlot* tail = tails.slots[t].get();
        if (tail != nullptr && tail->level > 0.0F && tail->compensation != nullptr) {
            figures.delay = saturating_add(figures.delay, tail->compensation->first.delay());
        }
    }
    return figures;
}

// A bypassed device whose dry line no longer has the latency the device reports, or a removed
// device whose delay must leave the chain, and whether what follows it in the chain can be
// rendered again from history.
struct LatencyChange {
    ChainSlot* slot = nullptr;
    std::uint16_t position = 0;
    std::uint32_t delay = 0;
    std::uint32_t latency = 0;
    // The device is a removed one on the tail list.
    bool tail = false;
    // An instrument or a MIDI effect after it, another fading removed device at its position, or,
    // for a removed device, a device heard beside it there: the chain after it cannot be rendered
    // again from the device's history alone.
    bool blocked = false;
};

// The first removed device played at `position` that still holds its delay in the track.
ChainSlot* holding_tail_at(const TailList& tails, std::size_t position,
                           std::size_t chain_length) noexcept {
    for (std::size_t t = 0; t < std::min(tails.count, tails.slots.size()); ++t) {
        ChainSlot* tail = tails.slots[t].get();
        if (tail_at(tail, position, chain_length) && holds_track_delay(*tail)) {
            return tail;
        }
    }
    return nullptr;
}

std::optional<LatencyChange> find_latency_change(Chain& chain, const TailList& tails) noexcept {
    std::optional<LatencyChange> found;
    // A removed device qualifies once its own sound has faded and only its delay is left; it
    // comes before the slot at its position.
    std::size_t next_tails = 0;
    const auto look_at_tails = [&](std::size_t end) {
        if (tails.count == 0) {
            return;
        }
        for (; !found && next_tails < end && next_tails <= 0xFFFF; ++next_tails) {
            ChainSlot* tail = holding_tail_at(tails, next_tails, chain.size());
            if (tail == nullptr) {
                continue;
            }
            const CompensationState& state = *tail->compensation;
            if (state.first.delay() != 0 && !state.first.fading() && !(state.tail_level > 0.0F)) {
                found = LatencyChange{.slot = tail,
                                      .position = static_cast<std::uint16_t>(next_tails),
                                      .delay = state.first.delay(),
                                      .latency = 0,
                                      .tail = true};
            }
        }
    };
    for_each_processed(chain, [&](ChainSlot& slot, std::size_t position) {
        look_at_tails(position + 1);
        if (found) {
            found->blocked = found->blocked || slot.role() != DeviceRole::Effect ||
                             (found->tail && position == found->position);
            return;
        }
        const CompensationState* state = slot.compensation.get();
        if (state == nullptr || !is_fully_bypassed(slot) || state->taken_over ||
            state->first.fading() || state->first.delay() == reported_latency(slot) ||
            position > 0xFFFF) {
            return;
        }
        found = LatencyChange{&slot, static_cast<std::uint16_t>(position), state->first.delay(),
                              reported_latency(slot)};
    });
    look_at_tails(chain.size() + 1);
    if (found) {
        for (std::size_t t = 0; t < std::min(tails.count, tails.slots.size()); ++t) {
            const ChainSlot* tail = tails.slots[t].get();
            found->blocked = found->blocked ||
                             (tail != found->slot && tail_at(tail, found->position, chain.size()));
        }
    }
    return found;
}

}  // namespace

bool line_holds_sound(const ChainSlot* slot) noexcept {
    return slot != nullptr && slot->compensation != nullptr &&
           (slot->compensation->first.holds_sound() || slot->compensation->second.holds_sound());
}

const LatencyFigures& LatencySettling::update(SongState& song,
                                              const TailList& master_tails) noexcept {
    std::uint32_t longest = 0;
    std::uint32_t smallest = std::numeric_limits<std::uint32_t>::max();
    for (std::size_t index = 0; index < song.tracks.size(); ++index) {
        // The walk is short for each track: its links are asked for further ahead than the
        // render's.
        prefetch_ahead(song.tracks, index, {.track = 8, .chain_table = 4, .slots = 2});
        if (song.tracks[index] == nullptr) {
            continue;
        }
        Track& track = *song.tracks[index];
        const ChainFigures figures = chain_figures(track.chain, track.tails);
        track.render.own_chain_latency = figures.latency;
        track.render.own_chain_delay = figures.delay;
        track.render.has_delay_lines = figures.has_delay_lines;
        longest = std::max({longest, figures.latency, figures.delay, track.render.held_latency});
        smallest = std::min(smallest, figures.delay);
    }
    const ChainFigures master = chain_figures(song.master_chain, master_tails);
    figures_.longest_track_delay = longest;
    figures_.master_chain_latency = master.delay;
    const std::uint32_t spread = smallest == std::numeric_limits<std::uint32_t>::max()
                                     ? 0
                                     : longest - std::min(longest, smallest);
    figures_.exceeded =
        (song.metronome_on && saturating_add(longest, master.delay) > MAX_COMPENSATION) ||
        spread > MAX_COMPENSATION;
    return figures_;
}

bool delay_holds_sound(const Track& track) noexcept {
    for (const auto& slot : track.chain) {
        if (line_holds_sound(slot.get())) {
            return true;
        }
    }
    for (std::size_t t = 0; t < std::min(track.tails.count, track.tails.slots.size()); ++t) {
        if (line_holds_sound(track.tails.slots[t].get())) {
            return true;
        }
    }
    return false;
}

ChainSlot* settled_slot(Track& track) noexcept {
    const LatencyRerender& rerender = track.render.rerender;
    if (rerender.tail) {
        return holding_tail_at(track.tails, rerender.slot, track.chain.size());
    }
    return rerender.slot < track.chain.size() ? track.chain[rerender.slot].get() : nullptr;
}

void LatencySettling::rest(Track& track) noexcept {
    // A silent track may take its latencies at once: nothing can be heard to jump. Removed
    // devices that still held their delay in the track go now.
    for (std::size_t t = 0; t < std::min(track.tails.count, track.tails.slots.size()); ++t) {
        ChainSlot* tail = track.tails.slots[t].get();
        if (tail != nullptr && tail->compensation != nullptr && tail->compensation->pending_tail) {
            tail->level = 0.0F;
            tail->compensation->first.empty();
            tail->compensation->second.empty();
            tail->compensation->tail_level = 0.0F;
        }
    }
    for_each_processed(track.chain, [](ChainSlot& slot, std::size_t) {
        if (is_fully_bypassed(slot) && slot.compensation != nullptr) {
            slot.compensation->first.set_delay(reported_latency(slot));
            slot.compensation->taken_over = false;
        }
    });
    track.render.own_chain_delay = track.render.own_chain_latency;
    track.render.held_latency = 0;
    track.render.rerender = {};
}

void LatencySettling::settle(Track& track, bool silent, std::uint32_t ramp) noexcept {
    if (silent) {
        rest(track);
        track.render.delay.set_now(
            target_delay(figures_.longest_track_delay, track.render.own_chain_delay));
        return;
    }
    settle_latency(track, ramp);
    track.render.delay.aim(
        target_delay(figures_.longest_track_delay, track.render.own_chain_delay));
}

// The whole delay of a heard track, its chain's and its compensation's, must not jump when a
// bypassed device's latency changes: the device's dry line and the compensation delay move by
// the same amount in opposite directions in one step, and the track render bridges the jump of
// the line. A longer line plays frames again, which are left out of the mix; a shorter one skips
// frames, which are rendered again from its history. One change at a time, at most a ramp long
// when the line shortens; what cannot be bridged so is left to the line's own crossfade.
void LatencySettling::settle_latency(Track& track, std::uint32_t ramp) noexcept {
    TrackRenderState& render = track.render;
    if (!render.has_delay_lines) {
        render.held_latency = 0;
        return;
    }
    const std::optional<LatencyChange> change = find_latency_change(track.chain, track.tails);
    if (!change || change->latency >= change->delay) {
        render.held_latency = 0;
    }
    if (!change || render.rerender.pending() || render.delay.changing()) {
        return;
    }
    const auto take_over = [&] { change->slot->compensation->taken_over = true; };
    const std::uint32_t longest = figures_.longest_track_delay;
    const std::uint32_t want =
        longest > render.own_chain_delay ? longest - render.own_chain_delay : 0;
    if (want > MAX_COMPENSATION || change->blocked) {
        take_over();
        return;
    }
    DelayLine& line = change->slot->compensation->first;
    const std::uint32_t current = render.delay.current;
    if (change->latency > change->delay) {
        const std::uint32_t longer = change->latency - change->delay;
        if (current >= longer) {
            line.set_delay(change->latency);
            render.delay.set_now(std::min(current - longer, MAX_COMPENSATION));
            render.rerender = {.shrink = longer, .slot = change->position};
            render.own_chain_delay = saturating_add(render.own_chain_delay, longer);
        } else if (want < longer) {
            take_over();
        }
        return;
    }
    const auto shorter = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        {change->delay - change->latency, std::max<std::uint32_t>(ramp, 1), max_block_}));
    if (saturating_add(current, shorter) > MAX_COMPENSATION) {
        take_over();
        return;
    }
    line.set_delay(change->delay - shorter);
    render.delay.set_now(current + shorter);
    render.rerender = {.grow = shorter,
                       .old_delay = change->delay,
                       .slot = change->position,
                       .tail = change->tail};
    if (render.held_latency == 0) {
        render.held_latency = render.own_chain_delay;
    }
    render.own_chain_delay -= std::min(render.own_chain_delay, shorter);
}

}  // namespace norva
