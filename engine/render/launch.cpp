// Audio thread: a track's launches on the song's launch grid, and the binding of its clip players
// to the clips they play.
#include "engine/render/launch.hpp"

#include <algorithm>
#include <cmath>

#include "base/saturating.hpp"
#include "engine/render/automation_curve.hpp"

namespace norva {

namespace {

void clear_sounding(Clip& clip) noexcept {
    if (clip.schedule == nullptr) {
        return;
    }
    ScheduleView view(clip.schedule->words);
    for (std::uint64_t word = 0; word < view.sounding_words(); ++word) {
        view.sounding_word(word) = 0;
    }
}

// Whether a live track of the song plays the clip, so that a removed track leaves it alone.
bool played_elsewhere(const SongState& song, const Clip& clip, ClipIndex id) noexcept {
    if (clip.playing_track >= song.tracks.size() || song.tracks[clip.playing_track] == nullptr) {
        return false;
    }
    const Track& other = *song.tracks[clip.playing_track];
    return other.session_player.clip == id || other.arrangement_player.clip == id;
}

}  // namespace

Tick tick_boundary(const Segment& segment, std::uint64_t frame) noexcept {
    if (frame <= segment.start) {
        return segment.start_tick;
    }
    if (frame >= segment.start + segment.frames) {
        return segment.end_tick;
    }
    const auto target = static_cast<double>(frame);
    Tick tick = saturating_cast<Tick>(std::ceil(segment.tick_of(target)));
    // Rounding may land a tick on either side of the frame; the exact mapping decides.
    for (int i = 0; i < 4 && exact_frame(segment, saturating_sub(tick, Tick{1})) >= target; ++i) {
        tick = saturating_sub(tick, Tick{1});
    }
    for (int i = 0; i < 4 && exact_frame(segment, tick) < target; ++i) {
        tick = saturating_add(tick, Tick{1});
    }
    return std::clamp(tick, segment.start_tick, std::max(segment.start_tick, segment.end_tick));
}

bool stop_player(BoundPlayer& bound, SongState& song, TrackIndex track, std::uint32_t frame,
                 EventBuffer& notes) noexcept {
    if (!bound.clip) {
        return true;
    }
    Clip* clip = song.clips.find(*bound.clip);
    const bool ours = clip != nullptr && clip->playing &&
                      (track == MASTER_TRACK ? !played_elsewhere(song, *clip, *bound.clip)
                                             : clip->playing_track == track);
    if (ours) {
        if (clip->schedule != nullptr &&
            !bound.player.stop(ScheduleView(clip->schedule->words), frame, notes)) {
            return false;
        }
        clip->playing = false;
    }
    bound.clip.reset();
    bound.player.clear();
    return true;
}

bool bind_player(BoundPlayer& bound, Clip& clip, ClipIndex id, TrackIndex track) noexcept {
    if (clip.playing && clip.playing_track != track) {
        return false;
    }
    clip.playing = true;
    clip.playing_track = track;
    clear_sounding(clip);
    bound.clip = id;
    bound.player.clear();
    return true;
}

std::optional<Tick> launch_tick(Tick tick, Quantize quantize, const MeterMap& meter) noexcept {
    if (quantize == Quantize::None) {
        return tick;
    }
    Tick origin = 0;
    Tick grid = PPQ / 4;
    if (quantize != Quantize::Sixteenth) {
        const MeterRegion region = meter.meter_at(tick);
        origin = region.start;
        const Tick beat = region.meter.beat_ticks();
        switch (quantize) {
            case Quantize::Beat:
                grid = beat;
                break;
            case Quantize::Bar:
                grid = region.meter.bar_ticks();
                break;
            case Quantize::Bars2:
                grid = 2 * region.meter.bar_ticks();
                break;
            case Quantize::Bars4:
                grid = 4 * region.meter.bar_ticks();
                break;
            case Quantize::Bars8:
            default:
                grid = 8 * region.meter.bar_ticks();
                break;
        }
    }
    grid = std::max<Tick>(grid, 1);
    const Tick offset = floor_mod(saturating_sub(tick, origin), grid);
    if (offset == 0) {
        return tick;
    }
    Tick result = 0;
    if (__builtin_add_overflow(tick, grid - offset, &result)) {
        return std::nullopt;
    }
    if (quantize != Quantize::None && quantize != Quantize::Sixteenth) {
        if (const std::optional<Tick> next = meter.next_change_after(tick)) {
            result = std::min(result, *next);
        }
    }
    return result;
}

void take_launch_request(Track& track) noexcept {
    LaunchState& launch = track.launch;
    if (launch.back_to_arrangement) {
        launch.back_to_arrangement = false;
        launch.returning = true;
        launch.schedule = std::monostate{};
    }
    if (launch.request != LaunchRequest::None) {
        track.render.taken = {launch.request == LaunchRequest::Launch ? TakenLaunch::Op::Launch
                                                                      : TakenLaunch::Op::Stop,
                              launch.request_scene};
        launch.schedule = LaunchDue{};
        launch.request = LaunchRequest::None;
    }
}

void end_return(LaunchState& launch) noexcept {
    launch.returning = false;
    launch.session_mode = false;
    launch.session.reset();
}

void follow_launches(Track& track, TrackIndex index, SongState& song, const Segment& segment,
                     Tick start_tick, std::uint64_t from, std::uint64_t& to,
                     EventBuffer& notes) noexcept {
    TrackRenderState& state = track.render;
    LaunchState& launch = track.launch;
    // A jump of the transport moves a scheduled launch to the jump's first tick.
    if (auto* scheduled = std::get_if<LaunchAt>(&launch.schedule);
        scheduled != nullptr && state.previous_end_tick && start_tick != *state.previous_end_tick) {
        scheduled->tick = start_tick;
    }
    if (launch.returning) {
        const bool stopped = stop_player(track.session_player, song, index, 0, notes) &&
                             stop_player(track.arrangement_player, song, index, 0, notes);
        if (stopped) {
            end_return(launch);
        }
    }
    if (std::holds_alternative<LaunchDue>(launch.schedule)) {
        const MeterMap meter(song.meter_map.get(), song.signature);
        if (const std::optional<Tick> tick = launch_tick(start_tick, song.launch_quantize, meter)) {
            launch.schedule = LaunchAt{*tick};
        }
    }
    if (const auto* scheduled = std::get_if<LaunchAt>(&launch.schedule)) {
        const Tick tick = scheduled->tick;
        const Tick end_tick = tick_boundary(segment, to);
        if (tick < end_tick || (to == from && tick <= start_tick)) {
            const std::uint64_t at = std::max(segment.frame_of(tick), from);
            if (at > from && at < to) {
                to = at;
            } else if (at <= from) {
                // Both players stop on the launch's frame before the launched clip starts.
                const bool stopped = stop_player(track.session_player, song, index, 0, notes) &&
                                     stop_player(track.arrangement_player, song, index, 0, notes);
                if (stopped) {
                    launch.schedule = std::monostate{};
                    launch.session_mode = true;
                    launch.session.reset();
                    if (state.taken.op == TakenLaunch::Op::Launch &&
                        state.taken.scene < track.launch_slots.size()) {
                        const std::optional<ClipIndex> id = track.launch_slots[state.taken.scene];
                        Clip* clip = id ? song.clips.find(*id) : nullptr;
                        const bool playable = clip != nullptr && (track.kind == TrackKind::Audio ||
                                                                  clip->schedule != nullptr);
                        if (playable && bind_player(track.session_player, *clip, *id, index)) {
                            launch.session = LaunchedClip{
                                .anchor = tick, .clip = *id, .scene = state.taken.scene};
                        }
                    }
                } else if (to > from + 1) {
                    to = from + 1;
                }
            }
        }
    }
}

}  // namespace norva
