// Audio thread: the commands, applied whole between two blocks in ring order; here the song's
// values, the transport's requests, the tracks, their mix and their devices' values. What a
// command replaces goes back to the control side; a command whose target is missing changes
// nothing and hands back what it carries. Requests such as play and seek are only stored: the
// transport takes them up next block.

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/render/renderer.hpp"

namespace norva {
namespace {

bool same_bits(float a, float b) noexcept {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

// A track that leaves the song no longer plays its clip.
void unmark_player_clip(PagedTable<Clip>& clips, TrackIndex index, const Track& track) noexcept {
    const std::optional<ClipIndex> id =
        track.launch.session ? track.launch.session->clip : track.arrangement_player.clip;
    if (!id) {
        return;
    }
    if (Clip* clip = clips.find(*id);
        clip != nullptr && clip->playing && clip->playing_track == index) {
        clip->playing = false;
    }
}

}  // namespace

template <class Matches>
void Renderer::hold_lanes(TrackIndex owner, Matches&& matches) noexcept {
    OwnerLanes(song_->lanes, first_lane(owner)).for_each([&](Lane& lane) {
        if (lane.owner == owner && matches(lane)) {
            lane.state = LaneState::OverrideRequested;
        }
    });
}

void Renderer::hold_mix_lanes(TrackIndex owner, bool volume, bool pan) noexcept {
    hold_lanes(owner, [&](const Lane& lane) {
        return (volume && lane.target.kind == LaneTargetKind::Volume) ||
               (pan && lane.target.kind == LaneTargetKind::Pan);
    });
}

void Renderer::apply_command(RtCommand&& command) noexcept {
    std::visit([this](auto& body) { apply(body); }, command.body);
}

void Renderer::apply(rt::Reset& reset) noexcept {
    graph_changed_ = true;
    if (reset.song == nullptr) {
        return;
    }
    std::unique_ptr<SongState> old = std::exchange(song_, std::move(reset.song));
    // The new song stands at its start, as in a new engine, so that its lanes are applied there
    // and not where the last song stopped: a later play then starts from their values.
    song_->pending_locate = Tick{0};
    for (auto& track : old->tracks) {
        bury(std::move(track));
    }
    master_strip_.forget_volume();
    master_strip_.forget_pan();
    master_strip_.forget_mute();
    // The master's tails end; the tail pass returns each as its delay allows.
    TailList& tails = graph_.master_tails();
    for (std::size_t index = 0; index < tails.count; ++index) {
        if (tails.slots[index] != nullptr) {
            tails.slots[index]->level = 0.0F;
        }
    }
    retire({retired::Song{std::move(old)}});
}

void Renderer::apply(const rt::SetTransport& transport) noexcept {
    song_->tempo = transport.tempo;
    song_->signature = transport.signature;
    song_->launch_quantize = transport.launch_quantize;
}

void Renderer::apply(const rt::SetKey& key) noexcept {
    song_->key = key.key;
}

void Renderer::apply(rt::SetKeyChanges& changes) noexcept {
    std::swap(song_->key_changes, changes.table);
    if (changes.table != nullptr) {
        retire({retired::KeyChanges{std::move(changes.table)}});
    }
}

void Renderer::apply(rt::SetTimeSignatures& changes) noexcept {
    std::swap(song_->meter_map, changes.table);
    if (changes.table != nullptr) {
        retire({retired::TimeSignatures{std::move(changes.table)}});
    }
}

void Renderer::apply(const rt::SetMetronome& metronome) noexcept {
    song_->metronome_gain = metronome.gain;
    song_->count_in_bars = metronome.count_in_bars;
    song_->metronome_on = metronome.on;
}

void Renderer::apply(const rt::Play& play) noexcept {
    song_->play_requested = true;
    song_->pending_locate = play.start;
}

void Renderer::apply(const rt::Stop&) noexcept {
    song_->play_requested = false;
}

void Renderer::apply(const rt::Seek& seek) noexcept {
    song_->pending_locate = seek.target;
}

void Renderer::apply(const rt::SetLoop& loop) noexcept {
    song_->loop = {loop.on, loop.start, loop.end};
}

void Renderer::apply(const rt::SetRecordOffset& offset) noexcept {
    song_->recording = offset.recording;
    if (offset.recording) {
        song_->record_offset_us = offset.offset_us;
    }
}

void Renderer::apply(const rt::AllSoundOff&) noexcept {
    fade_.start();
}

void Renderer::apply(const rt::SetSampleRate& change) noexcept {
    change_rate(change.sample_rate);
}

void Renderer::apply(const rt::SetMasterMix& mix) noexcept {
    SongState& song = *song_;
    const bool volume_changed = !same_bits(song.master_volume, mix.volume);
    const bool pan_changed = !same_bits(song.master_pan, mix.pan);
    song.master_volume = mix.volume;
    song.master_pan = mix.pan;
    song.master_mute = mix.mute;
    hold_mix_lanes(MASTER_TRACK, volume_changed, pan_changed);
}

void Renderer::apply(rt::AddTrack& add) noexcept {
    graph_changed_ = true;
    SongState& song = *song_;
    adopt_growth(song.tracks, add.growth);
    if (add.index < song.tracks.size()) {
        std::unique_ptr<Track> displaced =
            std::exchange(song.tracks[add.index], std::move(add.track));
        track_meters_[add.index] = {};
        if (displaced != nullptr) {
            unmark_player_clip(song.clips, add.index, *displaced);
        }
        bury(std::move(displaced));
    }
    if (add.growth || add.track != nullptr) {
        retire({retired::Tracks{std::move(add.growth), std::move(add.track)}});
    }
}

void Renderer::apply(const rt::RemoveTrack& remove) noexcept {
    graph_changed_ = true;
    SongState& song = *song_;
    if (remove.index >= song.tracks.size()) {
        return;
    }
    if (song.selected_track == remove.index) {
        song.selected_track.reset();
    }
    if (song.tracks[remove.index] != nullptr) {
        unmark_player_clip(song.clips, remove.index, *song.tracks[remove.index]);
    }
    bury(std::move(song.tracks[remove.index]));
}

void Renderer::apply(const rt::SetTrackMix& mix) noexcept {
    Track* track = find_track(mix.track);
    if (track == nullptr) {
        return;
    }
    const bool volume_changed = !same_bits(track->volume, mix.volume);
    const bool pan_changed = !same_bits(track->pan, mix.pan);
    track->volume = mix.volume;
    track->pan = mix.pan;
    track->mute = mix.mute;
    hold_mix_lanes(mix.track, volume_changed, pan_changed);
}

void Renderer::apply(const rt::SetVolumePan& set) noexcept {
    MixerStrip* strip = find_strip(set.owner);
    if (strip == nullptr) {
        return;
    }
    Track* track = find_track(set.owner);
    if (set.volume) {
        (track != nullptr ? track->volume : song_->master_volume) = *set.volume;
        strip->forget_volume();
    }
    if (set.pan) {
        (track != nullptr ? track->pan : song_->master_pan) = *set.pan;
        strip->forget_pan();
    }
    hold_mix_lanes(set.owner, set.volume.has_value(), set.pan.has_value());
}

void Renderer::apply(const rt::SetTrackSolo& set) noexcept {
    if (Track* track = find_track(set.track)) {
        track->solo = set.on;
    }
}

void Renderer::apply(const rt::SetTrackArm& set) noexcept {
    if (Track* track = find_track(set.track)) {
        track->arm = set.on;
    }
}

void Renderer::apply(const rt::SetTrackMonitor& set) noexcept {
    if (Track* track = find_track(set.track)) {
        track->monitor = set.on;
    }
}

void Renderer::apply(const rt::SelectTrack& select) noexcept {
    song_->selected_track = select.track;
}

void Renderer::apply(rt::SwapDevice& swap) noexcept {
    graph_.mark_lanes_changed();
    Chain* chain = find_chain(swap.owner);
    if (chain == nullptr || swap.index >= chain->size() || (*chain)[swap.index] == nullptr ||
        swap.slot == nullptr) {
        retire({retired::Devices{std::nullopt, std::move(swap.slot)}});
        return;
    }
    swap.slot->level = (*chain)[swap.index]->level;
    std::swap((*chain)[swap.index], swap.slot);
    retire({retired::Devices{std::nullopt, std::move(swap.slot)}});
}

void Renderer::apply(const rt::SetDeviceSidechain& set) noexcept {
    graph_changed_ = true;
    Chain* chain = find_chain(set.track);
    if (chain != nullptr && set.index < chain->size() && (*chain)[set.index] != nullptr) {
        (*chain)[set.index]->processor->set_sidechain(set.source);
    }
}

void Renderer::apply(const rt::SetDeviceParam& set) noexcept {
    Chain* chain = find_chain(set.owner);
    if (chain == nullptr || set.index >= chain->size() || (*chain)[set.index] == nullptr) {
        return;
    }
    (*chain)[set.index]->processor->set_param(set.param, set.value);
    cancel_slot_events(set.owner, set.index, set.param);
    hold_lanes(set.owner, [&](const Lane& lane) {
        return lane.target.kind == LaneTargetKind::DeviceParam && lane.target.slot == set.index &&
               lane.target.param == set.param;
    });
}

}  // namespace norva
