// Audio thread: the commands, applied whole between two blocks in ring order; here the song's
// values, the transport's requests, the tracks and their mix. What a command replaces goes back
// to the control side; a command whose target is missing changes nothing and hands back what it
// carries. Requests such as play and seek are only stored: the transport takes them up next block.

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/overloaded.hpp"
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

void Renderer::apply_command(RtCommand&& command) noexcept {
    std::visit(Overloaded{
                   [&](rt::Reset&) { graph_changed_ = true; },
                   [&](rt::AddTrack&) { graph_changed_ = true; },
                   [&](rt::RemoveTrack&) { graph_changed_ = true; },
                   [&](rt::InsertDevice&) { graph_changed_ = true; },
                   [&](rt::RemoveDevice&) { graph_changed_ = true; },
                   [&](rt::MoveDevice&) { graph_changed_ = true; },
                   [&](rt::SetDeviceSidechain&) { graph_changed_ = true; },
                   [&](rt::SwapDevice&) { graph_.mark_lanes_changed(); },
                   [&](rt::SetAutomationLane&) { graph_.mark_lanes_changed(); },
                   [&](rt::RemoveAutomationLane&) { graph_.mark_lanes_changed(); },
                   [](auto&) {},
               },
               command.body);
    apply_song_command(command.body);
    apply_content_command(command.body);
    apply_graph_command(command.body);
}

void Renderer::apply_song_command(RtCommand::Body& body) noexcept {
    SongState& song = *song_;
    std::visit(Overloaded{
                   [&](rt::Reset& reset) {
                       if (reset.song == nullptr) {
                           return;
                       }
                       std::unique_ptr<SongState> old = std::exchange(song_, std::move(reset.song));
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
                   },
                   [&](rt::SetTransport& transport) {
                       song.tempo = transport.tempo;
                       song.signature = transport.signature;
                       song.launch_quantize = transport.launch_quantize;
                   },
                   [&](rt::SetKey& key) { song.key = key.key; },
                   [&](rt::SetKeyChanges& changes) {
                       std::swap(song.key_changes, changes.table);
                       if (changes.table != nullptr) {
                           retire({retired::KeyChanges{std::move(changes.table)}});
                       }
                   },
                   [&](rt::SetTimeSignatures& changes) {
                       std::swap(song.meter_map, changes.table);
                       if (changes.table != nullptr) {
                           retire({retired::TimeSignatures{std::move(changes.table)}});
                       }
                   },
                   [&](rt::SetMetronome& metronome) {
                       song.metronome_gain = metronome.gain;
                       song.count_in_bars = metronome.count_in_bars;
                       song.metronome_on = metronome.on;
                   },
                   [&](rt::Play& play) {
                       song.play_requested = true;
                       song.pending_locate = play.start;
                   },
                   [&](rt::Stop&) { song.play_requested = false; },
                   [&](rt::Seek& seek) { song.pending_locate = seek.target; },
                   [&](rt::SetLoop& loop) {
                       song.loop = {loop.on, loop.start, loop.end};
                   },
                   [&](rt::SetRecordOffset& offset) {
                       song.recording = (offset.recording & 1) != 0;
                       if ((offset.recording & 1) != 0) {
                           song.record_offset_us = offset.offset_us;
                       }
                   },
                   [&](rt::AllSoundOff&) { fade_.start(); },
                   [&](rt::SetSampleRate& change) { change_rate(change.sample_rate); },
                   [](auto&) {},
               },
               body);
}

void Renderer::apply_graph_command(RtCommand::Body& body) noexcept {
    SongState& song = *song_;
    std::visit(Overloaded{
                   [&](rt::SetMasterMix& mix) {
                       const bool volume_changed = !same_bits(song.master_volume, mix.volume);
                       const bool pan_changed = !same_bits(song.master_pan, mix.pan);
                       song.master_volume = mix.volume;
                       song.master_pan = mix.pan;
                       song.master_mute = mix.mute;
                       hold_lanes(MASTER_TRACK, [&](const Lane& lane) {
                           return (volume_changed && lane.target.kind == LaneTargetKind::Volume) ||
                                  (pan_changed && lane.target.kind == LaneTargetKind::Pan);
                       });
                   },
                   [&](rt::AddTrack& add) {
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
                   },
                   [&](rt::RemoveTrack& remove) {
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
                   },
                   [&](rt::SetTrackMix& mix) {
                       Track* track = find_track(mix.track);
                       if (track == nullptr) {
                           return;
                       }
                       const bool volume_changed = !same_bits(track->volume, mix.volume);
                       const bool pan_changed = !same_bits(track->pan, mix.pan);
                       track->volume = mix.volume;
                       track->pan = mix.pan;
                       track->mute = mix.mute;
                       hold_lanes(mix.track, [&](const Lane& lane) {
                           return (volume_changed && lane.target.kind == LaneTargetKind::Volume) ||
                                  (pan_changed && lane.target.kind == LaneTargetKind::Pan);
                       });
                   },
                   [&](rt::SetVolumePan& set) {
                       MixerStrip* strip = find_strip(set.owner);
                       if (strip == nullptr) {
                           return;
                       }
                       Track* track = find_track(set.owner);
                       if (set.volume) {
                           (track != nullptr ? track->volume : song.master_volume) = *set.volume;
                           strip->forget_volume();
                       }
                       if (set.pan) {
                           (track != nullptr ? track->pan : song.master_pan) = *set.pan;
                           strip->forget_pan();
                       }
                       hold_lanes(set.owner, [&](const Lane& lane) {
                           return (set.volume && lane.target.kind == LaneTargetKind::Volume) ||
                                  (set.pan && lane.target.kind == LaneTargetKind::Pan);
                       });
                   },
                   [&](rt::SetTrackSolo& set) {
                       if (Track* track = find_track(set.track)) {
                           track->solo = set.on;
                       }
                   },
                   [&](rt::SetTrackArm& set) {
                       if (Track* track = find_track(set.track)) {
                           track->arm = set.on;
                       }
                   },
                   [&](rt::SetTrackMonitor& set) {
                       if (Track* track = find_track(set.track)) {
                           track->monitor = set.on;
                       }
                   },
                   [&](rt::SelectTrack& select) { song.selected_track = select.track; },
                   [&](rt::InsertDevice& insert) { apply_insert(insert); },
                   [&](rt::RemoveDevice& remove) { apply_remove(remove); },
                   [&](rt::MoveDevice& move) { apply_move(move); },
                   [&](rt::SetDeviceBypass& bypass) { apply_bypass(bypass); },
                   [&](rt::SwapDevice& swap) {
                       Chain* chain = find_chain(swap.owner);
                       if (chain == nullptr || swap.index >= chain->size() ||
                           (*chain)[swap.index] == nullptr || swap.slot == nullptr) {
                           retire({retired::Devices{std::nullopt, std::move(swap.slot)}});
                           return;
                       }
                       swap.slot->level = (*chain)[swap.index]->level;
                       std::swap((*chain)[swap.index], swap.slot);
                       retire({retired::Devices{std::nullopt, std::move(swap.slot)}});
                   },
                   [&](rt::SetDeviceSidechain& set) {
                       Chain* chain = find_chain(set.track);
                       if (chain != nullptr && set.index < chain->size() &&
                           (*chain)[set.index] != nullptr) {
                           (*chain)[set.index]->processor->set_sidechain(set.source);
                       }
                   },
                   [&](rt::SetDeviceParam& set) {
                       Chain* chain = find_chain(set.owner);
                       if (chain == nullptr || set.index >= chain->size() ||
                           (*chain)[set.index] == nullptr) {
                           return;
                       }
                       (*chain)[set.index]->processor->set_param(set.param, set.value);
                       cancel_slot_events(set.owner, set.index, set.param);
                       hold_lanes(set.owner, [&](const Lane& lane) {
                           return lane.target.kind == LaneTargetKind::DeviceParam &&
                                  lane.target.slot == set.index && lane.target.param == set.param;
                       });
                   },
                   [](auto&) {},
               },
               body);
}

}  // namespace norva
