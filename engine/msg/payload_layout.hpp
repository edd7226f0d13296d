// The fields of every payload in their order on the wire, told once for decoder and encoder.
// `layout(wire, value)` hands each field to `wire`, which reads or writes it.
#pragma once

#include <concepts>
#include <type_traits>

#include "engine/msg/message.hpp"

namespace norva::codec {

// Matches a value to read into as well as a constant one to write from.
template <class Value, class... Types>
concept OneOf = (std::same_as<std::remove_const_t<Value>, Types> || ...);

// A field without a count or a presence byte: the length of the payload tells how much there is.
template <class Field>
struct Trailing {
    Field& field;
};

template <class Field>
Trailing(Field&) -> Trailing<Field>;

void layout(auto& wire, OneOf<TickRange, FrameRange> auto& range) {
    wire(range.start, range.end);
}

void layout(auto& wire, OneOf<TimeSignature> auto& signature) {
    wire(signature.numerator, signature.denominator);
}

void layout(auto& wire, OneOf<KeyChange> auto& change) {
    wire(change.tick, change.key);
}

void layout(auto& wire, OneOf<TimeSignatureChange> auto& change) {
    wire(change.tick, change.signature);
}

void layout(auto& wire, OneOf<ParamValue> auto& param) {
    wire(param.id, param.value);
}

void layout(auto& wire, OneOf<WireNote> auto& note) {
    wire(note.start, note.length, note.pitch, note.velocity, note.cents, note.chance, note.repeat);
}

void layout(auto& wire, OneOf<WirePlacement> auto& placement) {
    wire(placement.id, placement.clip, placement.start, placement.unit, placement.offset,
         placement.length);
}

void layout(auto& wire, OneOf<WirePoint> auto& point) {
    wire(point.tick, point.value, point.shape);
}

void layout(auto& wire, OneOf<LaneTarget> auto& target) {
    wire(target.kind, target.slot, target.param);
}

void layout(
    auto& wire,
    OneOf<ListChunk<WireNote>, ListChunk<WirePlacement>, ListChunk<WirePoint>> auto& chunk) {
    wire(chunk.first, chunk.total, chunk.items);
}

void layout(auto&, OneOf<msg::Reset, msg::StopAll, msg::BackToArrangement, msg::StopPlaying,
                         msg::AllSoundOff> auto&) {}

void layout(auto& wire, OneOf<msg::SetTransport> auto& message) {
    wire(message.tempo, message.signature, message.launch_quantize);
}

void layout(auto& wire, OneOf<msg::SetMetronome> auto& message) {
    wire(message.on, message.gain, message.count_in_bars);
}

void layout(auto& wire, OneOf<msg::SetMasterMix> auto& message) {
    wire(message.volume, message.pan, message.mute);
}

void layout(auto& wire, OneOf<msg::SetKey> auto& message) {
    wire(message.key);
}

void layout(auto& wire, OneOf<msg::SetKeyChanges, msg::SetTimeSignatureChanges> auto& message) {
    wire(message.changes);
}

void layout(auto& wire, OneOf<msg::AddTrack> auto& message) {
    wire(message.track, message.kind);
}

void layout(auto& wire, OneOf<msg::RemoveTrack, msg::SelectTrack, msg::StopTrack,
                              msg::BackTrackToArrangement, msg::AllNotesOff> auto& message) {
    wire(message.track);
}

void layout(auto& wire, OneOf<msg::SetTrackMix> auto& message) {
    wire(message.track, message.volume, message.pan, message.mute);
}

void layout(auto& wire,
            OneOf<msg::SetTrackSolo, msg::SetTrackArm, msg::SetTrackMonitor> auto& message) {
    wire(message.track, message.on);
}

void layout(auto& wire, OneOf<msg::SetVolumePan> auto& message) {
    wire(message.track, message.volume, message.pan);
}

void layout(auto& wire, OneOf<msg::InsertDevice> auto& message) {
    wire(message.track, message.slot, message.kind, Trailing{message.params});
}

void layout(auto& wire, OneOf<msg::RemoveDevice> auto& message) {
    wire(message.track, message.slot);
}

void layout(auto& wire, OneOf<msg::SetDeviceBypass> auto& message) {
    wire(message.track, message.slot, message.enabled);
}

void layout(auto& wire, OneOf<msg::SetDeviceParam> auto& message) {
    wire(message.track, message.slot, message.param, message.value);
}

void layout(auto& wire, OneOf<msg::MoveDevice> auto& message) {
    wire(message.track, message.from, message.to);
}

void layout(auto& wire, OneOf<msg::SetDeviceSidechain> auto& message) {
    wire(message.track, message.slot, message.source);
}

void layout(auto& wire, OneOf<msg::SetMidiClip> auto& message) {
    wire(message.clip, message.length, message.loop, message.notes);
}

void layout(auto& wire, OneOf<msg::RemoveClip> auto& message) {
    wire(message.clip);
}

void layout(auto& wire, OneOf<msg::AddAudioSource> auto& message) {
    wire(message.source, message.sample_rate, message.channels, message.frames, message.hash);
}

void layout(auto& wire, OneOf<msg::RemoveAudioSource> auto& message) {
    wire(message.source);
}

void layout(auto& wire, OneOf<msg::SetAudioClip> auto& message) {
    wire(message.clip, message.source, message.offset, message.frames, message.gain, message.loop);
}

void layout(auto& wire, OneOf<msg::SetTrackPlacements> auto& message) {
    wire(message.track, message.placements);
}

void layout(auto& wire, OneOf<msg::SetAutomationLane> auto& message) {
    wire(message.lane, message.owner, message.target, message.points);
}

void layout(auto& wire, OneOf<msg::RemoveAutomationLane> auto& message) {
    wire(message.lane);
}

void layout(auto& wire, OneOf<msg::SetLaunchSlot> auto& message) {
    wire(message.track, message.scene, message.clip);
}

void layout(auto& wire, OneOf<msg::LaunchClip> auto& message) {
    wire(message.track, message.scene);
}

void layout(auto& wire, OneOf<msg::LaunchScene> auto& message) {
    wire(message.scene);
}

void layout(auto& wire, OneOf<msg::Play, msg::Seek> auto& message) {
    wire(message.tick);
}

void layout(auto& wire, OneOf<msg::SetLoop> auto& message) {
    wire(message.on, message.range);
}

void layout(auto& wire, OneOf<msg::SetRecordOffset> auto& message) {
    wire(message.recording, message.offset_us);
}

void layout(auto& wire, OneOf<msg::NoteOn> auto& message) {
    wire(message.track, message.note, message.velocity, Trailing{message.frame});
}

void layout(auto& wire, OneOf<msg::NoteOff> auto& message) {
    wire(message.track, message.note, Trailing{message.frame});
}

}  // namespace norva::codec
