// Audio thread: the commands that change what the song holds: clips, audio sources and their
// samples, track streams and placements, automation lanes, launch slots and launch requests.
// What a command replaces goes back to the control side; a missing target changes nothing.

#include <algorithm>

#include "engine/clips/audio_voice_read.hpp"
#include "engine/render/clip_swap.hpp"
#include "engine/render/renderer.hpp"

namespace norva {
namespace {

// Which player of the track plays the clip now, if any.
bool track_plays(const Track& track, ClipIndex id) noexcept {
    if (track.launch.session) {
        return track.launch.session->clip == id;
    }
    return track.arrangement_player.clip == id;
}

// Whether a track takes part in the launch operations that stop what plays.
bool launch_active(const Track& track) noexcept {
    const LaunchState& launch = track.launch;
    return launch.session || !std::holds_alternative<std::monostate>(launch.schedule) ||
           launch.returning || launch.request != LaunchRequest::None || launch.back_to_arrangement;
}

void request_launch(Track& track, SceneIndex scene) noexcept {
    track.launch.request = LaunchRequest::Launch;
    track.launch.request_scene = scene;
}

// A track that plays its session, or is about to, goes back to its arrangement.
void send_back_to_arrangement(Track& track) noexcept {
    if (launch_active(track) || track.launch.session_mode) {
        track.launch.request = LaunchRequest::None;
        track.launch.back_to_arrangement = true;
    }
}

// Whether a lane replaces another of the same owner and target, whose state it then keeps.
bool same_target(const Lane& old, const Lane& lane) noexcept {
    return old.owner == lane.owner && old.target.kind == lane.target.kind &&
           (old.target.kind != LaneTargetKind::DeviceParam ||
            (old.target.slot == lane.target.slot && old.target.param == lane.target.param));
}

// A strip whose lane went away takes the next volume or pan it is given, even an equal one.
void forget_mixer_mark(MixerStrip* strip, LaneTargetKind kind) noexcept {
    if (strip == nullptr) {
        return;
    }
    if (kind == LaneTargetKind::Volume) {
        strip->forget_volume();
    } else if (kind == LaneTargetKind::Pan) {
        strip->forget_pan();
    }
}

// A mixer lane that arrives or takes another's place while it plays starts from where the gain is.
void glide_mixer(MixerStrip* strip, LaneTargetKind kind, std::uint32_t ramp) noexcept {
    if (strip == nullptr) {
        return;
    }
    if (kind == LaneTargetKind::Volume) {
        strip->glide_volume(ramp);
    } else if (kind == LaneTargetKind::Pan) {
        strip->glide_pan(ramp);
    }
}

}  // namespace

void Renderer::apply(rt::SetClip& set) noexcept {
    SongState& song = *song_;
    if (set.clip == nullptr) {
        retire({retired::Clips{std::move(set.growth), nullptr}});
        return;
    }
    Clip* old = song.clips.find(set.id);
    set.clip->playing = false;
    Track* player = nullptr;
    if (old != nullptr && old->playing) {
        Track* track = find_track(old->playing_track);
        if (track != nullptr && track_plays(*track, set.id)) {
            set.clip->playing = true;
            set.clip->playing_track = old->playing_track;
            player = track;
        }
    }
    if (set.growth != nullptr) {
        song.clips.adopt(set.id, *set.growth);
    }
    std::unique_ptr<Clip>* slot = song.clips.slot(set.id);
    if (slot == nullptr) {
        retire({retired::Clips{std::move(set.growth), std::move(set.clip)}});
        return;
    }
    std::unique_ptr<Clip> replaced = std::exchange(*slot, std::move(set.clip));
    if (player != nullptr) {
        clip_swap::retarget(*player, set.id, **slot, replaced.get());
    }
    retire({retired::Clips{std::move(set.growth), std::move(replaced)}});
}

void Renderer::apply(const rt::RemoveClip& remove) noexcept {
    std::unique_ptr<Clip>* slot = song_->clips.slot(remove.id);
    if (slot == nullptr || *slot == nullptr) {
        return;
    }
    std::unique_ptr<Clip> removed = std::move(*slot);
    if (removed->playing) {
        if (Track* track = find_track(removed->playing_track)) {
            clip_swap::remove(*track, remove.id, *removed);
        }
    }
    retire({retired::Clips{nullptr, std::move(removed)}});
}

std::unique_ptr<SourceRecord> Renderer::leave(std::unique_ptr<SourceRecord> record) noexcept {
    if (record == nullptr) {
        return nullptr;
    }
    const std::uint64_t stamp = record->stamp;
    const auto plays = [stamp](const Track* track) {
        return track != nullptr && track->audio_player.plays(stamp);
    };
    bool heard =
        std::ranges::any_of(song_->tracks, [&](const auto& track) { return plays(track.get()); });
    for (const Track* track = buried_; track != nullptr && !heard; track = track->next_buried) {
        heard = plays(track);
    }
    if (!heard) {
        return record;
    }
    // A voice marked stopping falls silent within one fade; twice that leaves room for blocks
    // shorter than it.
    return song_->leaving_sources.keep(std::move(record), 2 * std::uint64_t{fade_frames(rate_)});
}

void Renderer::apply(rt::AddAudioSource& add) noexcept {
    SongState& song = *song_;
    adopt_growth(song.sources, add.growth);
    if (add.source != nullptr) {
        add.source->stamp = ++source_stamp_;
    }
    if (add.index < song.sources.size()) {
        std::unique_ptr<SourceRecord> previous =
            std::exchange(song.sources[add.index], std::move(add.source));
        retire({retired::Sources{std::move(add.growth), leave(std::move(previous))}});
    } else {
        retire({retired::Sources{std::move(add.growth), std::move(add.source)}});
    }
}

void Renderer::apply(const rt::RemoveAudioSource& remove) noexcept {
    SongState& song = *song_;
    if (remove.index < song.sources.size() && song.sources[remove.index] != nullptr) {
        if (std::unique_ptr<SourceRecord> gone = leave(std::move(song.sources[remove.index]))) {
            retire({retired::Sources{std::nullopt, std::move(gone)}});
        }
    }
}

void Renderer::apply(rt::SetSourceChunk& set) noexcept {
    SongState& song = *song_;
    SourceRecord* source =
        set.source < song.sources.size() ? song.sources[set.source].get() : nullptr;
    if (source == nullptr || set.chunk >= source->chunks.size()) {
        if (set.loaded != nullptr) {
            retire({retired::Chunk{std::move(set.loaded)}});
        }
        return;
    }
    std::swap(source->chunks[set.chunk], set.loaded);
    if (set.loaded != nullptr) {
        retire({retired::Chunk{std::move(set.loaded)}});
    }
}

void Renderer::apply(rt::SetTrackStream& set) noexcept {
    Track* track = find_track(set.track);
    if (track != nullptr && set.stream < STREAM_SLOTS &&
        set.generation == track->stream_generation) {
        std::swap(track->streams[set.stream], set.buffer);
    }
    // Only references move here; the control side drops them.
    if (set.buffer != nullptr) {
        retire({retired::Stream{std::move(set.buffer)}});
    }
}

void Renderer::apply(rt::SetTrackPlacements& set) noexcept {
    if (Track* track = find_track(set.track)) {
        std::swap(track->placements, set.placements);
    }
    retire({retired::Placements{std::move(set.placements)}});
}

void Renderer::apply(rt::SetAutomationLane& set) noexcept {
    graph_.mark_lanes_changed();
    SongState& song = *song_;
    if (set.lane == nullptr) {
        retire({retired::Lanes{std::move(set.growth), nullptr}});
        return;
    }
    Lane* old = song.lanes.find(set.id);
    std::optional<LaneTargetKind> forgotten;
    if (old != nullptr) {
        if (same_target(*old, *set.lane)) {
            set.lane->state = old->state;
            set.lane->override_until = old->override_until;
            set.lane->cursor = old->cursor;
            set.lane->next = old->next;
        } else {
            forgotten = old->target.kind;
        }
    }
    const TrackIndex old_owner = old != nullptr ? old->owner : 0;
    if (set.growth != nullptr) {
        song.lanes.adopt(set.id, *set.growth);
    }
    std::unique_ptr<Lane>* slot = song.lanes.slot(set.id);
    if (slot == nullptr) {
        retire({retired::Lanes{std::move(set.growth), std::move(set.lane)}});
        return;
    }
    const Lane& installed = *set.lane;
    std::unique_ptr<Lane> replaced = std::exchange(*slot, std::move(set.lane));
    if (forgotten) {
        forget_mixer_mark(find_strip(old_owner), *forgotten);
    }
    glide_mixer(find_strip(installed.owner), installed.target.kind, ramp_);
    retire({retired::Lanes{std::move(set.growth), std::move(replaced)}});
}

void Renderer::apply(const rt::RemoveAutomationLane& remove) noexcept {
    graph_.mark_lanes_changed();
    std::unique_ptr<Lane>* slot = song_->lanes.slot(remove.id);
    if (slot == nullptr || *slot == nullptr) {
        return;
    }
    std::unique_ptr<Lane> removed = std::move(*slot);
    forget_mixer_mark(find_strip(removed->owner), removed->target.kind);
    retire({retired::Lanes{nullptr, std::move(removed)}});
}

void Renderer::apply(rt::SetLaunchSlot& set) noexcept {
    Track* track = find_track(set.track);
    if (track == nullptr) {
        if (set.growth) {
            retire({retired::LaunchSlotTable{std::move(set.growth)}});
        }
        return;
    }
    adopt_growth(track->launch_slots, set.growth);
    if (set.scene < track->launch_slots.size()) {
        track->launch_slots[set.scene] = set.clip;
        std::optional<LaunchedClip>& session = track->launch.session;
        if (set.clip && session && session->clip == *set.clip) {
            session->scene = set.scene;
        }
    }
    if (set.growth) {
        retire({retired::LaunchSlotTable{std::move(set.growth)}});
    }
}

void Renderer::apply(const rt::Launch& launch) noexcept {
    switch (launch.op) {
        case rt::LaunchOp::LaunchClip:
            if (Track* track = find_track(launch.track)) {
                request_launch(*track, launch.scene);
            }
            break;
        case rt::LaunchOp::StopTrack:
            if (Track* track = find_track(launch.track)) {
                track->launch.request = LaunchRequest::Stop;
            }
            break;
        case rt::LaunchOp::BackTrackToArrangement:
            if (Track* track = find_track(launch.track)) {
                send_back_to_arrangement(*track);
            }
            break;
        case rt::LaunchOp::LaunchScene:
        case rt::LaunchOp::StopAll:
        case rt::LaunchOp::BackToArrangement:
            for (auto& entry : song_->tracks) {
                if (entry == nullptr) {
                    continue;
                }
                Track& track = *entry;
                if (launch.op == rt::LaunchOp::LaunchScene &&
                    launch.scene < track.launch_slots.size() &&
                    track.launch_slots[launch.scene].has_value()) {
                    request_launch(track, launch.scene);
                } else if (launch.op == rt::LaunchOp::BackToArrangement) {
                    send_back_to_arrangement(track);
                } else if (launch_active(track)) {
                    track.launch.request = LaunchRequest::Stop;
                }
            }
            break;
    }
}

}  // namespace norva
