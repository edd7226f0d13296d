// Audio thread: one track's render of a step. It follows the track's lanes, decides which clip
// plays (the arrangement's or a launched one, on the launch grid), and renders the step piece by
// piece through the chain, the mixer and the compensation delay.
#include <algorithm>

#include "base/saturating.hpp"
#include "engine/render/track_graph.hpp"

namespace norva {

namespace {

// The frame of the step at which a tick of the segment falls, at least `from`.
std::uint64_t frame_at(const Segment& segment, Tick tick, std::uint64_t from) noexcept {
    return std::max(segment.frame_of(tick), from);
}

// The placement that plays at a tick: the last one starting at or before it, up to its end or the
// next one's start.
struct PlacementInForce {
    const WirePlacement* placement = nullptr;
    Tick end = 0;
    // Where the next placement starts, when the tick lies between two.
    std::optional<Tick> next_start;
};

PlacementInForce placement_at(const PlacementArray& placements, Tick tick) noexcept {
    const auto after = std::upper_bound(
        placements.begin(), placements.end(), tick,
        [](Tick value, const WirePlacement& placement) { return value < placement.start; });
    PlacementInForce found;
    if (after != placements.end()) {
        found.next_start = after->start;
    }
    if (after == placements.begin()) {
        return found;
    }
    const WirePlacement& candidate = *(after - 1);
    Tick end = saturating_add(candidate.start, saturating_cast<Tick>(candidate.length));
    if (after != placements.end()) {
        end = std::min(end, after->start);
    }
    if (candidate.length == 0 || tick >= end) {
        return found;
    }
    found.placement = &candidate;
    found.end = end;
    return found;
}

AudioSession audio_session(const LaunchState& launch) noexcept {
    AudioSession session{.follows_launches = launch.session_mode};
    if (launch.session) {
        session.launched = AudioSession::Launched{launch.session->anchor, launch.session->clip};
    }
    return session;
}

ClipPiece session_piece(const Clip& clip, Tick anchor) noexcept {
    return {.anchor = anchor,
            .end = clip.length,
            .looping = clip.looping && clip.loop_end > clip.loop_start,
            .loop_start = clip.loop_start,
            .loop_end = clip.loop_end};
}

// A placement longer than its clip repeats the clip, unless the clip has a loop of its own.
ClipPiece arrangement_piece(const Clip& clip, const WirePlacement& placement) noexcept {
    ClipPiece piece{.anchor = saturating_sub(placement.start, static_cast<Tick>(placement.offset)),
                    .end = clip.length};
    if (clip.looping && clip.loop_end > clip.loop_start) {
        piece.looping = true;
        piece.loop_start = clip.loop_start;
        piece.loop_end = clip.loop_end;
    } else if (clip.length > 0) {
        piece.looping = true;
        piece.loop_start = 0;
        piece.loop_end = clip.length;
    }
    return piece;
}

}  // namespace

SidechainView TrackGraph::sidechain_view(std::uint64_t offset) const noexcept {
    return {SidechainView::State::Readable, &sidechains_, stamp_, offset};
}

BlockContext TrackGraph::piece_context(const TrackStep& step, const Segment* segment,
                                       PieceRange range) const noexcept {
    BlockContext context = step.context;
    context.frames = static_cast<std::uint32_t>(range.to - range.from);
    context.places_ahead = places_ahead_;
    if (segment != nullptr) {
        context.tick = segment->tick_of(static_cast<double>(range.from));
    }
    const auto from = static_cast<std::uint32_t>(range.from);
    context.key = step.context.key_at(from);
    context.key_change_count = 0;
    for (std::size_t i = 0; i < step.context.key_change_count && i < BlockContext::MAX_KEY_CHANGES;
         ++i) {
        const BlockKeyChange& change = step.context.key_changes[i];
        if (change.frame > from && change.frame < range.to) {
            context.key_changes[context.key_change_count++] = {change.frame - from, change.key};
        }
    }
    return context;
}

void TrackGraph::open_events(Track& track, TrackIndex index, const TrackStep& step,
                             TrackRenderMode mode) noexcept {
    events_.clear();
    const std::size_t releases = std::min(track.pending_release_count, MAX_PENDING_RELEASES);
    events_.open_step(std::span(track.pending_releases).first(releases), track.all_notes_off, {},
                      TrackRenderMode::Removed);
    track.pending_release_count = 0;
    track.all_notes_off = false;
    if (mode != TrackRenderMode::Removed) {
        for (const LiveEvent& live : step.live) {
            if (live.track != index) {
                continue;
            }
            const LiveNote note{static_cast<LiveNote::Kind>(live.kind), live.note, live.velocity};
            events_.open_step({}, false, std::span(&note, 1), TrackRenderMode::Normal);
        }
    }
}

bool TrackGraph::render_track(Track& track, TrackIndex index, SongState& song,
                              const TrackStep& step, TrackRenderMode mode) noexcept {
    const std::size_t frames = std::min({step.left.size(), step.right.size(), max_block_});
    if (quiet(track, song, step, mode)) {
        track.strip.skip(static_cast<std::uint32_t>(frames));
        for (auto& slot : track.chain) {
            if (slot != nullptr && slot->compensation != nullptr) {
                slot->compensation->second.forget();
            }
        }
        track.render.automation.parked.reset();
        return false;
    }

    if (track.render.rerender.grow != 0) {
        replay_settled(track, step);
    }
    std::fill_n(scratch_left_.begin(), frames, 0.0F);
    std::fill_n(scratch_right_.begin(), frames, 0.0F);
    open_events(track, index, step, mode);

    // A removed track plays nothing more and follows no lanes; it only rings out.
    LaneIndex first_lane = mode == TrackRenderMode::Removed ? NO_LANE : track.first_lane;
    const OwnerLanes lanes(song.lanes, first_lane);

    take_launch_request(track);

    if (!step.timeline.playing || mode == TrackRenderMode::Removed) {
        render_stopped(track, index, song, step, mode, lanes);
    } else {
        for (const Segment& segment : step.timeline.segments) {
            render_segment(track, index, song, step, mode, lanes, segment);
        }
    }
    events_.clear();
    return true;
}

void TrackGraph::render_stopped(Track& track, TrackIndex index, SongState& song,
                                const TrackStep& step, TrackRenderMode mode,
                                const OwnerLanes& lanes) noexcept {
    const std::size_t frames = std::min({step.left.size(), step.right.size(), max_block_});
    track.render.previous_end_tick.reset();
    if (!lanes.empty()) {
        park_lanes(lanes, track.render.automation, step.timeline.start_tick,
                   step.timeline.locate_count, events_.params);
    }
    // Stopping releases what the clips play; a launched clip stays launched, unless the track was
    // sent back to its arrangement.
    const bool stopped = stop_player(track.arrangement_player, song, index, 0, events_.notes) &&
                         stop_player(track.session_player, song, index, 0, events_.notes);
    if (stopped && track.launch.returning) {
        end_return(track.launch);
    }
    render_piece(track, index, song, step, mode, nullptr, {0, frames});
    if (!lanes.empty()) {
        lanes.rearm_dropped(events_.params.dropped());
    }
}

// The clip whose notes play in the piece: the launched one in session mode, else the placement's
// in force, bound when it changes. The piece is cut where the placement ends.
TrackGraph::ClipChoice TrackGraph::choose_clip(Track& track, TrackIndex index, SongState& song,
                                               const Segment& segment, Tick start_tick,
                                               std::uint64_t from, std::uint64_t& to) noexcept {
    TrackRenderState& state = track.render;
    LaunchState& launch = track.launch;
    // An audio track's clips are its audio clip player's, which decides frame by frame.
    const bool midi = track.kind == TrackKind::Midi;
    ClipChoice choice;
    if (midi && launch.session_mode) {
        stop_player(track.arrangement_player, song, index, 0, events_.notes);
        Clip* clip = launch.session ? song.clips.find(launch.session->clip) : nullptr;
        if (clip != nullptr && clip->schedule != nullptr) {
            const Tick anchor = launch.session->anchor;
            const ClipIndex launched = launch.session->clip;
            if (track.session_player.clip != launched) {
                stop_player(track.session_player, song, index, 0, events_.notes);
                bind_player(track.session_player, *clip, launched, index);
            }
            choice.piece = session_piece(*clip, anchor);
            // A launched clip without a loop ends once it has played through.
            if (!choice.piece.looping && start_tick > saturating_add(anchor, clip->length)) {
                if (stop_player(track.session_player, song, index, 0, events_.notes)) {
                    launch.session.reset();
                }
            } else if (track.session_player.clip) {
                choice.player = &track.session_player;
            }
        }
    } else if (midi) {
        const PlacementInForce in_force = placement_at(track.placements, start_tick);
        Clip* clip =
            in_force.placement != nullptr ? song.clips.find(in_force.placement->clip) : nullptr;
        const bool changed = in_force.placement == nullptr ||
                             state.arrangement_placement != in_force.placement->id ||
                             track.arrangement_player.clip != in_force.placement->clip;
        if (changed) {
            stop_player(track.arrangement_player, song, index, 0, events_.notes);
            state.arrangement_placement = std::nullopt;
            if (clip != nullptr && clip->schedule != nullptr &&
                bind_player(track.arrangement_player, *clip, in_force.placement->clip, index)) {
                state.arrangement_placement = in_force.placement->id;
            }
        }
        // The piece ends where the placement does, or where the next one begins.
        const std::optional<Tick> boundary =
            in_force.placement != nullptr ? std::optional<Tick>(in_force.end) : in_force.next_start;
        if (boundary && *boundary < tick_boundary(segment, to)) {
            const std::uint64_t at = frame_at(segment, *boundary, from);
            if (at > from) {
                to = std::min(to, at);
            }
        }
        if (clip != nullptr && state.arrangement_placement) {
            choice.piece = arrangement_piece(*clip, *in_force.placement);
            choice.player = &track.arrangement_player;
        }
    }

    return choice;
}

void TrackGraph::render_segment(Track& track, TrackIndex index, SongState& song,
                                const TrackStep& step, TrackRenderMode mode,
                                const OwnerLanes& lanes, const Segment& segment) noexcept {
    TrackRenderState& state = track.render;
    const std::uint64_t grid_base = step.timeline.step_start;
    const std::uint64_t segment_end = segment.start + segment.frames;
    if (!lanes.empty()) {
        sync_lanes(lanes, state.automation, segment);
    }

    std::uint64_t from = segment.start;
    std::optional<Tick> resume;
    // A segment of no frames still covers ticks: its events land on its frame.
    bool empty_segment = segment.frames == 0;
    while (from < segment_end || empty_segment) {
        empty_segment = false;
        std::uint64_t to =
            lanes.empty() ? segment_end : lanes.next_split(segment, grid_base, from, segment_end);
        to = std::max(std::min(to, segment_end), from);
        const Tick start_tick = resume ? *resume : tick_boundary(segment, from);
        resume.reset();
        if (!lanes.empty()) {
            lanes.emit_values(segment, grid_base, from, events_.params);
        }

        follow_launches(track, index, song, segment, start_tick, from, to, events_.notes);
        const ClipChoice choice = choose_clip(track, index, song, segment, start_tick, from, to);
        BoundPlayer* playing = choice.player;
        const ClipPiece& piece = choice.piece;

        const Tick end_tick = tick_boundary(segment, to);
        if (playing != nullptr) {
            Clip* clip = playing->clip ? song.clips.find(*playing->clip) : nullptr;
            if (clip != nullptr && clip->schedule != nullptr && start_tick < end_tick) {
                const NotePlayer::Result result =
                    playing->player.render(ScheduleView(clip->schedule->words), piece, start_tick,
                                           end_tick, segment, from, events_.notes);
                if (const auto* split = std::get_if<NotePlayer::Split>(&result)) {
                    if (split->frame < to && split->frame > from) {
                        to = split->frame;
                        resume = split->tick;
                    }
                }
            }
        }

        if (!lanes.empty()) {
            lanes.emit_ramps(segment, grid_base, from, to, events_.params);
        }
        render_piece(track, index, song, step, mode, &segment, {from, to});
        if (!lanes.empty()) {
            lanes.rearm_dropped(events_.params.dropped());
        }
        events_.clear();
        state.previous_end_tick = resume ? *resume : end_tick;
        from = to;
    }
}

void TrackGraph::render_piece(Track& track, TrackIndex index, SongState& song,
                              const TrackStep& step, TrackRenderMode mode, const Segment* segment,
                              PieceRange range) noexcept {
    const std::size_t frames = range.to - range.from;
    if (track.kind == TrackKind::Audio) {
        LaunchState& launch = track.launch;
        const AudioPlayContext context{song, track.placements, track.streams, index,
                                       track.stream_generation, song.tempo, step.render_rate,
                                       // A removed track only fades out: it asks for nothing.
                                       mode == TrackRenderMode::Removed ? nullptr : step.demands,
                                       step.source_status};
        const AudioSession session = audio_session(launch);
        const bool plays = mode != TrackRenderMode::Removed && segment != nullptr;
        track.audio_player.render(
            context, plays ? AudioClipPlayer::Mode::Play : AudioClipPlayer::Mode::StopAll, session,
            segment, range.from, range.to, scratch_left_, scratch_right_);
        // A launched clip that played through ends its launch.
        if (const std::optional<AudioDecision> ended = track.audio_player.take_clip_end()) {
            if (launch.session && ended->clip == launch.session->clip &&
                ended->start_tick == launch.session->anchor) {
                launch.session.reset();
                if (Clip* clip = song.clips.find(ended->clip);
                    clip != nullptr && clip->playing && clip->playing_track == index) {
                    clip->playing = false;
                }
                track.session_player.clip.reset();
            }
        }
    }
    const BlockContext context = piece_context(step, segment, range);
    const std::span<float> left = std::span(scratch_left_).subspan(range.from, frames);
    const std::span<float> right = std::span(scratch_right_).subspan(range.from, frames);
    // Frames that a settled device's lengthened line plays again were heard already: the devices
    // after it do not hear them, and they are left out of the mix.
    std::uint32_t& again = track.render.rerender.shrink;
    const std::size_t heard = std::min<std::size_t>(again, frames);
    const ChainPiece piece{
        .notes = events_.notes.events(),
        .params = events_.params.events(),
        .context = context,
        .sidechain = sidechain_view(range.from),
        .ramp = step.ramp,
        .split_position = heard != 0 ? track.render.rerender.slot : ChainPiece::NO_SPLIT,
        .split_offset = heard,
        .dropped = &events_.params};
    render_chain(track.chain, track.tails, piece, workspace_, left, right);
    std::fill_n(left.begin(), heard, 0.0F);
    std::fill_n(right.begin(), heard, 0.0F);
    again -= static_cast<std::uint32_t>(heard);

    TrackDelay& delay = track.render.delay;
    const bool delayed = delay.any();
    std::span<float> destination_left = step.left.subspan(range.from, frames);
    std::span<float> destination_right = step.right.subspan(range.from, frames);
    if (delayed) {
        destination_left = std::span(staging_left_).subspan(range.from, frames);
        destination_right = std::span(staging_right_).subspan(range.from, frames);
        std::fill(destination_left.begin(), destination_left.end(), 0.0F);
        std::fill(destination_right.begin(), destination_right.end(), 0.0F);
    }
    // With latency in the chain, the gains are delayed like the audio through each device, so
    // that a fader move or a mute meets the frames it was made for. A removed track's figures
    // are no longer taken up.
    const bool may_delay = mode == TrackRenderMode::Removed || track.render.has_delay_lines;
    if (may_delay && chain_delays_gains(track.chain, track.tails)) {
        const std::span<float> gains_left = std::span(gains_left_).first(frames);
        const std::span<float> gains_right = std::span(gains_right_).first(frames);
        track.strip.render_gains(MixerEvents(events_.params.events()), frames, step.ramp,
                                 gains_left, gains_right);
        delay_gains_through(track.chain, track.tails, {gains_left, gains_right}, step.ramp,
                            piece.split_position, piece.split_offset);
        for (std::size_t k = 0; k < frames; ++k) {
            const float l = left[k] * gains_left[k];
            const float r = right[k] * gains_right[k];
            track.render.meter.add(l, r);
            destination_left[k] += l;
            destination_right[k] += r;
        }
    } else {
        track.strip.walk_mix_into(
            MixerEvents(events_.params.events()), frames, step.ramp,
            {left, right, track.render.meter, destination_left, destination_right});
    }
    if (delayed) {
        ring_.add(delay, step.ramp, range.from, {staging_left_, staging_right_}, frames);
        delay.advance(static_cast<std::uint32_t>(frames), step.ramp);
    }
}

}  // namespace norva
