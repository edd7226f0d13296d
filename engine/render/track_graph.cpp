// Audio thread, but for the constructor: the tracks' part of a render step, and the master's
// chain and strip.
#include "engine/render/track_graph.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "base/saturating.hpp"
#include "engine/render/events_delay.hpp"

namespace norva {

namespace {

bool any_solo(const SongState& song) noexcept {
    return std::any_of(song.tracks.begin(), song.tracks.end(),
                       [](const auto& track) { return track != nullptr && track->solo; });
}

std::uint32_t target_delay(std::uint32_t longest, std::uint32_t own) noexcept {
    return std::min(longest > own ? longest - own : 0U, MAX_COMPENSATION);
}

struct ChainFigures {
    std::uint32_t latency = 0;
    std::uint32_t delay = 0;
};

ChainFigures chain_figures(Chain& chain, const TailList& tails) noexcept {
    ChainFigures figures;
    for_each_processed(chain, [&](const ChainSlot& slot, std::size_t) {
        figures.latency = saturating_add(figures.latency, reported_latency(slot));
        figures.delay = saturating_add(figures.delay, chain_delay_of(slot));
    });
    for (std::size_t t = 0; t < std::min(tails.count, tails.slots.size()); ++t) {
        const ChainSlot* tail = tails.slots[t].get();
        if (tail != nullptr && tail->level > 0.0F && tail->compensation != nullptr) {
            figures.delay = saturating_add(figures.delay, tail->compensation->first.delay());
        }
    }
    return figures;
}

void measure_reduction(const Chain& chain, float& meter) noexcept {
    float largest = 0.0F;
    for (const auto& slot : chain) {
        if (slot != nullptr && slot->processor != nullptr && slot->enabled) {
            const float reduction = slot->processor->gain_reduction();
            if (!std::isnan(reduction)) {
                largest = std::max(largest, reduction);
            }
        }
    }
    if (std::isfinite(largest) && largest > meter) {
        meter = std::min(largest, 60.0F);
    }
}

std::uint32_t count_voices(const Chain& chain) noexcept {
    std::uint32_t voices = 0;
    for (const auto& slot : chain) {
        if (slot != nullptr && slot->processor != nullptr && slot->enabled) {
            voices = saturating_add(voices, slot->processor->active_voices());
        }
    }
    return voices;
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

bool line_holds_sound(const ChainSlot* slot) noexcept {
    return slot != nullptr && slot->compensation != nullptr &&
           (slot->compensation->first.holds_sound() || slot->compensation->second.holds_sound());
}

}  // namespace

TrackGraph::TrackGraph(std::size_t max_block)
    : max_block_(max_block),
      workspace_(max_block),
      sidechains_(max_block),
      master_line_(MAX_COMPENSATION),
      scratch_left_(max_block),
      scratch_right_(max_block),
      staging_left_(max_block),
      staging_right_(max_block),
      master_events_(std::make_unique<EventDelayRing<8192>>()),
      // Only changes that were held back or pass them by: no lane quota.
      master_routed_(1024, 0),
      gains_left_(max_block),
      gains_right_(max_block) {}

const LatencyFigures& TrackGraph::update_latency(SongState& song) noexcept {
    std::uint32_t longest = 0;
    std::uint32_t smallest = std::numeric_limits<std::uint32_t>::max();
    for (auto& entry : song.tracks) {
        if (entry == nullptr) {
            continue;
        }
        Track& track = *entry;
        const ChainFigures figures = chain_figures(track.chain, track.tails);
        track.render.own_chain_latency = figures.latency;
        track.render.own_chain_delay = figures.delay;
        longest = std::max({longest, figures.latency, figures.delay, track.render.held_latency});
        smallest = std::min(smallest, figures.delay);
    }
    const ChainFigures master = chain_figures(song.master_chain, master_tails_);
    latency_.longest_track_delay = longest;
    latency_.master_chain_latency = master.delay;
    const std::uint32_t spread = smallest == std::numeric_limits<std::uint32_t>::max()
                                     ? 0
                                     : longest - std::min(longest, smallest);
    latency_.exceeded =
        (song.metronome_on && saturating_add(longest, master.delay) > MAX_COMPENSATION) ||
        spread > MAX_COMPENSATION;
    return latency_;
}

bool TrackGraph::delay_holds_sound(const Track& track) noexcept {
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

bool TrackGraph::quiet(Track& track, SongState& song, const TrackStep& step,
                       TrackRenderMode mode) noexcept {
    if (track.tails.count > 0) {
        return false;
    }
    const bool chain_quiet =
        std::all_of(track.chain.begin(), track.chain.end(), [](const auto& slot) {
            return slot == nullptr || (is_fully_bypassed(*slot) && !line_holds_sound(slot.get()));
        });
    if (!chain_quiet) {
        return false;
    }
    if (track.kind != TrackKind::Audio) {
        return true;
    }
    // An audio track sounds without devices: it is quiet only when no clip can sound in the step.
    if (!track.audio_player.idle()) {
        return false;
    }
    if (mode == TrackRenderMode::Removed || !step.timeline.playing ||
        step.timeline.segments.empty()) {
        return true;
    }
    const LaunchState& launch = track.launch;
    if (launch.session || launch.request != LaunchRequest::None ||
        launch.schedule != ScheduleState::None || launch.back_to_arrangement || launch.returning) {
        return false;
    }
    const AudioPlayContext context{song, track.placements, track.streams, 0, 0, song.tempo};
    const AudioSession session{.follows_launches = launch.session_mode};
    for (const Segment& segment : step.timeline.segments) {
        const AudioDecision decision =
            track.audio_player.decide(context, session, segment.start_tick);
        if (decision.kind != AudioDecision::Kind::Nothing ||
            (decision.next_change && *decision.next_change < segment.end_tick)) {
            return false;
        }
    }
    return true;
}

void TrackGraph::rest(Track& track) noexcept {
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

void TrackGraph::settle_delay(Track& track, bool silent, std::uint32_t ramp) noexcept {
    if (silent) {
        rest(track);
        track.render.delay.set_now(
            target_delay(latency_.longest_track_delay, track.render.own_chain_delay));
        return;
    }
    settle_latency(track, ramp);
    track.render.delay.aim(
        target_delay(latency_.longest_track_delay, track.render.own_chain_delay));
}

// The whole delay of a heard track, its chain's and its compensation's, must not jump when a
// bypassed device's latency changes: the device's dry line and the compensation delay move by
// the same amount in opposite directions in one step, and the track render bridges the jump of
// the line. A longer line plays frames again, which are left out of the mix; a shorter one skips
// frames, which are rendered again from its history. One change at a time, at most a ramp long
// when the line shortens; what cannot be bridged so is left to the line's own crossfade.
void TrackGraph::settle_latency(Track& track, std::uint32_t ramp) noexcept {
    TrackRenderState& render = track.render;
    const std::optional<LatencyChange> change = find_latency_change(track.chain, track.tails);
    if (!change || change->latency >= change->delay) {
        render.held_latency = 0;
    }
    if (!change || render.rerender.pending() || render.delay.changing()) {
        return;
    }
    const auto take_over = [&] { change->slot->compensation->taken_over = true; };
    const std::uint32_t longest = latency_.longest_track_delay;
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

// The frames that a settled device's shortened line jumped over come out of its history, run
// through the rest of the chain and the strip's present gains, and land in the summing ring
// just before the step's own frames.
void TrackGraph::replay_settled(Track& track, const TrackStep& step) noexcept {
    LatencyRerender& rerender = track.render.rerender;
    const std::size_t frames = std::min<std::size_t>(rerender.grow, max_block_);
    rerender.grow = 0;
    const TrackDelay& delay = track.render.delay;
    if (frames == 0 || delay.current < frames) {
        return;
    }
    ChainSlot* slot = nullptr;
    if (rerender.tail) {
        slot = holding_tail_at(track.tails, rerender.slot, track.chain.size());
    } else if (rerender.slot < track.chain.size()) {
        slot = track.chain[rerender.slot].get();
    }
    if (slot == nullptr || slot->compensation == nullptr) {
        return;
    }
    const std::span<float> left = std::span(staging_left_).first(frames);
    const std::span<float> right = std::span(staging_right_).first(frames);
    slot->compensation->first.copy_unplayed(rerender.old_delay, {left, right});
    BlockContext context = step.context;
    context.frames = static_cast<std::uint32_t>(frames);
    const ChainPiece piece{
        {}, {}, context, {SidechainView::State::None}, step.ramp, std::size_t{rerender.slot} + 1};
    render_chain(track.chain, track.tails, piece, workspace_, left, right);
    const MixerStrip& strip = track.strip;
    const float mute = strip.mute_ramp().current();
    ring_.add_at_offset(delay.current - frames, {left, right}, frames,
                        strip.left_ramp().current() * mute, strip.right_ramp().current() * mute);
}

std::uint32_t TrackGraph::render_tracks(SongState& song, const TrackStep& step,
                                        RingProducer<RemovedObject>& removed) noexcept {
    const bool soloed = any_solo(song);
    if (lanes_changed_) {
        lanes_changed_ = false;
        link_lanes(song, master_lanes_);
    }
    ++stamp_;
    if (sidechains_.changed()) {
        sidechains_.rebuild_order(song);
    }

    const std::size_t frames = std::min({step.left.size(), step.right.size(), max_block_});
    std::uint32_t voices = 0;
    const auto render_one = [&](TrackIndex index) {
        if (index >= song.tracks.size() || song.tracks[index] == nullptr) {
            return;
        }
        Track& track = *song.tracks[index];
        if (track.render.stamp == stamp_) {
            return;
        }
        track.render.stamp = stamp_;

        const bool silent = track.strip.silent() && !delay_holds_sound(track);
        settle_delay(track, silent, step.ramp);
        track.strip.set(track.volume, track.pan, track.mute, !soloed || track.solo, step.ramp);

        const TrackRenderMode mode =
            step.release_all ? TrackRenderMode::ReleaseAll : TrackRenderMode::Normal;
        const bool sounded = render_track(track, index, song, step, mode);
        // A listener hears the source before its mixer, so a muted source still keys it.
        sidechains_.capture(index, stamp_, std::span(scratch_left_).first(frames),
                            std::span(scratch_right_).first(frames), sounded);
        if (!sounded) {
            settle_delay(track, true, step.ramp);
        }
        return_finished_tails(track.tails, removed, track.chain.size());
        voices = saturating_add(voices, count_voices(track.chain));
        measure_reduction(track.chain, track.render.gain_reduction);
    };

    for (const TrackIndex index : sidechains_.order()) {
        render_one(index);
    }
    for (std::size_t index = 0; index < song.tracks.size(); ++index) {
        render_one(static_cast<TrackIndex>(index));
    }
    return voices;
}

TrackGraph::Buried TrackGraph::render_buried(Track* head, SongState& song, const TrackStep& step,
                                             RingProducer<RemovedObject>& removed) noexcept {
    Buried result;
    while (head != nullptr) {
        Track* track = head;
        head = track->next_buried;
        track->next_buried = nullptr;

        track->strip.fade_out(step.ramp);
        const MixerStrip& strip = track->strip;
        const bool fading = !strip.mute_ramp().finished() &&
                            (!strip.left_ramp().finished() || strip.left_ramp().target != 0.0F ||
                             !strip.right_ramp().finished() || strip.right_ramp().target != 0.0F);
        bool finished = true;
        if (fading || delay_holds_sound(*track)) {
            const bool sounded =
                render_track(*track, MASTER_TRACK, song, step, TrackRenderMode::Removed);
            finished = !sounded || (track->strip.silent() && !delay_holds_sound(*track));
        }

        if (finished) {
            std::optional<RemovedObject> refused =
                removed.push(RemovedObject{std::unique_ptr<Track>(track)});
            if (!refused) {
                ++result.returned;
                continue;
            }
            // The ring is full: the track stays buried and is tried again next step.
            (void)std::get<std::unique_ptr<Track>>(refused->object).release();
        }
        track->next_buried = result.head;
        result.head = track;
    }
    return result;
}

void return_finished_tails(TailList& tails, RingProducer<RemovedObject>& removed,
                           std::size_t chain_length) noexcept {
    std::size_t kept = 0;
    const std::size_t count = std::min(tails.count, tails.slots.size());
    for (std::size_t t = 0; t < count; ++t) {
        std::unique_ptr<ChainSlot> slot = std::move(tails.slots[t]);
        if (slot == nullptr) {
            continue;
        }
        // The chain shrank past the place the device left: it is no longer heard.
        if (chain_length < slot->slot_key) {
            slot->level = 0.0F;
        }
        // Once faded out, its delayed gains no longer meet anything that sounds.
        if (!(slot->level > 0.0F) && slot->compensation != nullptr) {
            slot->compensation->second.empty();
        }
        const bool finished =
            !(slot->level > 0.0F) &&
            (slot->compensation == nullptr ||
             (slot->compensation->second.delay() == 0 && !slot->compensation->second.fading()));
        if (finished) {
            std::optional<RemovedObject> refused = removed.push(RemovedObject{std::move(slot)});
            if (!refused) {
                continue;
            }
            slot = std::move(std::get<std::unique_ptr<ChainSlot>>(refused->object));
        }
        tails.slots[kept++] = std::move(slot);
    }
    tails.count = kept;
}

void TrackGraph::silence_everything(SongState& song) noexcept {
    ring_.clear();
    master_line_.empty();
    const auto silence_chain = [](Chain& chain, TailList& tails) {
        for (auto& slot : chain) {
            if (slot == nullptr || slot->processor == nullptr) {
                continue;
            }
            slot->processor->reset();
            slot->level = slot->enabled ? 1.0F : 0.0F;
            if (slot->compensation != nullptr) {
                slot->compensation->first.empty();
            }
        }
        for (std::size_t t = 0; t < std::min(tails.count, tails.slots.size()); ++t) {
            if (tails.slots[t] != nullptr) {
                tails.slots[t]->level = 0.0F;
            }
        }
    };
    const auto silence_track = [&](Track& track, TrackIndex index) {
        silence_chain(track.chain, track.tails);
        track.render.rerender = {};
        track.render.held_latency = 0;
        track.all_notes_off = true;
        for (BoundPlayer* bound : {&track.session_player, &track.arrangement_player}) {
            // The clip's sounding bits go with the player's count, or the two disagree and a
            // note started again later is never released.
            Clip* clip = bound->clip ? song.clips.find(*bound->clip) : nullptr;
            if (clip != nullptr && clip->schedule != nullptr && clip->playing &&
                clip->playing_track == index) {
                ScheduleView notes(clip->schedule->words);
                for (std::uint64_t word = 0; word < notes.sounding_words(); ++word) {
                    notes.sounding_word(word) = 0;
                }
            }
            bound->player.clear();
        }
        track.audio_player.silence();
    };
    for (std::size_t index = 0; index < song.tracks.size(); ++index) {
        if (song.tracks[index] != nullptr) {
            silence_track(*song.tracks[index], static_cast<TrackIndex>(index));
        }
    }
    silence_chain(song.master_chain, master_tails_);
}

float TrackGraph::render_master(SongState& song, MixerStrip& strip, const TrackStep& step,
                                RingProducer<RemovedObject>& removed) noexcept {
    const std::size_t frames = std::min({step.left.size(), step.right.size(), max_block_});
    ring_.take(step.left, step.right, frames);
    strip.set(song.master_volume, song.master_pan, song.master_mute, true, step.ramp);

    const std::uint32_t delay = latency_.longest_track_delay;
    const OwnerLanes lanes(song.lanes, master_lanes_.first);
    const auto piece_of = [&](const Segment* segment, PieceRange range) {
        const std::size_t count = range.to - range.from;
        const BlockContext context = piece_context(step, segment, range);
        const std::span<float> left = step.left.subspan(range.from, count);
        const std::span<float> right = step.right.subspan(range.from, count);
        const bool routed =
            route_delayed_events(*master_events_, events_.params.events(), song.master_chain, delay,
                                 static_cast<std::uint32_t>(count), master_routed_);
        const std::span<const ParamEvent> params =
            routed ? master_routed_.events() : events_.params.events();
        const ChainPiece piece{{}, params, context, {SidechainView::State::None}, step.ramp};
        render_chain(song.master_chain, master_tails_, piece, workspace_, left, right);
        // The master lags the tracks by the longest chain delay, and its own devices delay it
        // further, so its gains are delayed by both.
        const bool own_delay = chain_delays_gains(song.master_chain, master_tails_);
        if (delay != 0 || own_delay || !master_line_.idle() || master_line_.fading()) {
            const std::span<float> gains_left = std::span(gains_left_).first(count);
            const std::span<float> gains_right = std::span(gains_right_).first(count);
            strip.render_gains(MixerEvents(params), count, step.ramp, gains_left, gains_right);
            if (own_delay) {
                delay_gains_through(song.master_chain, master_tails_, {gains_left, gains_right},
                                    step.ramp);
            }
            master_line_.apply_delayed_gains(delay, {gains_left, gains_right}, {left, right},
                                             step.ramp);
        } else {
            strip.walk_apply(MixerEvents(params), count, step.ramp, left, right);
        }
        // Lanes whose changes found no room, here or in the routed list, send them again.
        if (!lanes.empty()) {
            lanes.rearm_dropped(events_.params.dropped() | master_routed_.dropped());
        }
        master_routed_.clear_dropped();
        events_.clear();
    };

    events_.clear();
    if (!step.timeline.playing) {
        if (!lanes.empty()) {
            park_lanes(lanes, master_automation_, step.timeline.start_tick,
                       step.timeline.locate_count, events_.params);
        }
        piece_of(nullptr, {0, frames});
    } else {
        for (const Segment& segment : step.timeline.segments) {
            const std::uint64_t end = segment.start + segment.frames;
            if (!lanes.empty()) {
                sync_lanes(lanes, master_automation_, segment);
            }
            for (std::uint64_t from = segment.start; from < end;) {
                const std::uint64_t to =
                    lanes.empty()
                        ? end
                        : std::min(lanes.next_split(segment, step.timeline.step_start, from, end),
                                   end);
                if (!lanes.empty()) {
                    lanes.emit_values(segment, step.timeline.step_start, from, events_.params);
                    lanes.emit_ramps(segment, step.timeline.step_start, from, to, events_.params);
                }
                piece_of(&segment, {from, to});
                from = to;
            }
        }
    }

    return_finished_tails(master_tails_, removed, song.master_chain.size());
    float reduction = 0.0F;
    measure_reduction(song.master_chain, reduction);
    return reduction;
}

}  // namespace norva
