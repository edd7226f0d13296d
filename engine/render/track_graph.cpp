// Audio thread, but for the constructor: the tracks' part of a render step, and the master's
// chain and strip.
#include "engine/render/track_graph.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "base/saturating.hpp"
#include "engine/render/events_delay.hpp"
#include "engine/song/track_prefetch.hpp"

namespace norva {

namespace {

bool any_solo(const SongState& song) noexcept {
    return std::any_of(song.tracks.begin(), song.tracks.end(),
                       [](const auto& track) { return track != nullptr && track->solo; });
}

// In one walk: the voices that the chain's devices sound, and their largest gain reduction
// raised into `meter`.
std::uint32_t measure_chain(const Chain& chain, float& meter) noexcept {
    std::uint32_t voices = 0;
    float largest = 0.0F;
    for (const auto& slot : chain) {
        if (slot != nullptr && slot->processor != nullptr && slot->enabled) {
            voices = saturating_add(voices, slot->processor->active_voices());
            const float reduction = slot->processor->gain_reduction();
            if (!std::isnan(reduction)) {
                largest = std::max(largest, reduction);
            }
        }
    }
    if (std::isfinite(largest) && largest > meter) {
        meter = std::min(largest, 60.0F);
    }
    return voices;
}

// Where the track's devices read first in their next block, for the devices of the track before
// it to ask for in that block.
void leave_next_places(Track& track, dsp::NextPlaces& places) noexcept {
    places.clear();
    for (const auto& slot : track.chain) {
        if (slot != nullptr && slot->processor != nullptr) {
            slot->processor->add_next_places(places);
        }
    }
}

}  // namespace

TrackGraph::TrackGraph(std::size_t max_block)
    : max_block_(max_block),
      workspace_(max_block),
      sidechains_(max_block),
      settling_(max_block),
      master_line_(MAX_COMPENSATION),
      scratch_left_(max_block),
      scratch_right_(max_block),
      staging_left_(max_block),
      staging_right_(max_block),
      master_events_(std::make_unique<EventDelayRing<8192>>()),
      // Only changes that were held back or pass them by: no lane quota.
      master_routed_(1024, 0),
      gains_left_(max_block),
      gains_right_(max_block),
      next_places_(NEXT_PLACES_ENTRIES) {}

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
        !std::holds_alternative<std::monostate>(launch.schedule) || launch.back_to_arrangement ||
        launch.returning) {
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
    ChainSlot* slot = settled_slot(track);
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

        const bool silent =
            track.strip.silent() && !(track.render.has_delay_lines && delay_holds_sound(track));
        settling_.settle(track, silent, step.ramp);
        track.strip.set(track.volume, track.pan, track.mute, !soloed || track.solo, step.ramp);

        const bool sounded = render_track(track, index, song, step, TrackRenderMode::Normal);
        // A listener hears the source before its mixer, so a muted source still keys it.
        sidechains_.capture(index, stamp_, std::span(scratch_left_).first(frames),
                            std::span(scratch_right_).first(frames), sounded);
        if (!sounded) {
            settling_.settle(track, true, step.ramp);
        }
        return_finished_tails(track.tails, removed, track.chain.size());
        voices = saturating_add(voices, measure_chain(track.chain, track.render.gain_reduction));
    };

    for (const TrackIndex index : sidechains_.order()) {
        render_one(index);
    }
    for (std::size_t index = 0; index < song.tracks.size(); ++index) {
        // Each link is asked for a track ahead of the one that it leads to.
        prefetch_ahead(song.tracks, index,
                       {.track = 3, .chain_table = 2, .slots = 1, .devices = 0});
        places_ahead_ = &next_places_[index % NEXT_PLACES_ENTRIES];
        render_one(static_cast<TrackIndex>(index));
        places_ahead_ = nullptr;
        if (index > 0 && song.tracks[index] != nullptr) {
            leave_next_places(*song.tracks[index], next_places_[(index - 1) % NEXT_PLACES_ENTRIES]);
        }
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

    const std::uint32_t delay = settling_.figures().longest_track_delay;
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
    measure_chain(song.master_chain, reduction);
    return reduction;
}

}  // namespace norva
