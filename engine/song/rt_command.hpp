// The records that cross between the engine's control side and its audio thread: the commands
// that change the audio side's song, the objects that the audio thread hands back for freeing, and
// the live notes. Every owned object is complete before its command is pushed; from the pop on it
// belongs to the audio thread, which installs it or hands it straight back. Destroying a record
// frees what it still owns, so that happens on the control side only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

#include "engine/msg/limits.hpp"
#include "engine/song/chain_slot.hpp"
#include "engine/song/clip.hpp"
#include "engine/song/lane.hpp"
#include "engine/song/song_state.hpp"
#include "engine/song/source.hpp"
#include "engine/song/table.hpp"
#include "engine/song/track.hpp"
#include "engine/time/ticks.hpp"

namespace norva {

namespace rt {

struct Reset {
    std::unique_ptr<SongState> song;
};
struct SetTransport {
    Quantize launch_quantize = Quantize::Bar;
    TimeSignature signature{};
    double tempo = 120.0;
};
struct SetKey {
    std::uint16_t key = 0;
};
// None clears the song's changes.
struct SetKeyChanges {
    std::unique_ptr<KeyChangeTable> table;
};
struct SetTimeSignatures {
    std::unique_ptr<TimeSignatureTable> table;
};
struct SetMetronome {
    std::uint8_t count_in_bars = 0;
    bool on = false;
    float gain = 0.0F;
};
struct SetMasterMix {
    bool mute = false;
    float volume = 1.0F;
    float pan = 0.0F;
};
struct AddTrack {
    std::unique_ptr<Track> track;
    TableGrowth<std::unique_ptr<Track>> growth;
    TrackIndex index = 0;
};
struct RemoveTrack {
    TrackIndex index = 0;
};
struct SetTrackMix {
    bool mute = false;
    TrackIndex track = 0;
    float volume = 1.0F;
    float pan = 0.0F;
};
// For a track or `MASTER_TRACK`.
struct SetVolumePan {
    TrackIndex owner = 0;
    std::optional<float> volume;
    std::optional<float> pan;
};
struct SetTrackSolo {
    bool on = false;
    TrackIndex track = 0;
};
struct SetTrackArm {
    bool on = false;
    TrackIndex track = 0;
};
struct SetTrackMonitor {
    bool on = false;
    TrackIndex track = 0;
};
struct SelectTrack {
    std::optional<TrackIndex> track;
};
struct InsertDevice {
    TrackIndex owner = 0;
    std::unique_ptr<ChainSlot> slot;
    TableGrowth<std::unique_ptr<ChainSlot>> growth;
    SlotIndex index = 0;
};
struct RemoveDevice {
    SlotIndex index = 0;
    TrackIndex owner = 0;
};
struct MoveDevice {
    SlotIndex from = 0;
    SlotIndex to = 0;
    TrackIndex owner = 0;
    TableGrowth<std::unique_ptr<ChainSlot>> growth;
    // Takes the device's place at `to` while the old one fades out as a tail.
    std::unique_ptr<ChainSlot> replacement;
};
struct SetDeviceBypass {
    bool enabled = true;
    SlotIndex index = 0;
    TrackIndex owner = 0;
};
struct SetDeviceSidechain {
    SlotIndex index = 0;
    TrackIndex track = 0;
    std::optional<TrackIndex> source;
};
struct SetDeviceParam {
    SlotIndex index = 0;
    TrackIndex owner = 0;
    std::uint32_t param = 0;
    float value = 0.0F;  // As sent.
};
struct SetClip {
    std::unique_ptr<Clip> clip;
    std::unique_ptr<PageGrowth<Clip>> growth;
    ClipIndex id = 0;
};
struct RemoveClip {
    ClipIndex id = 0;
};
struct AddAudioSource {
    std::unique_ptr<SourceRecord> source;
    TableGrowth<std::unique_ptr<SourceRecord>> growth;
    SourceIndex index = 0;
};
struct RemoveAudioSource {
    SourceIndex index = 0;
};
// None empties the chunk slot.
struct SetSourceChunk {
    std::uint8_t chunk = 0;
    SourceIndex source = 0;
    std::unique_ptr<LoadedChunk> loaded;
};
// None empties the stream slot.
struct SetTrackStream {
    std::uint8_t stream = 0;
    TrackIndex track = 0;
    std::uint32_t generation = 0;
    StreamRef buffer;
};
struct SetTrackPlacements {
    PlacementArray placements;
    TrackIndex track = 0;
};
struct SetAutomationLane {
    std::unique_ptr<Lane> lane;
    std::unique_ptr<PageGrowth<Lane>> growth;
    LaneIndex id = 0;
};
struct RemoveAutomationLane {
    LaneIndex id = 0;
};
struct SetLaunchSlot {
    SceneIndex scene = 0;
    TrackIndex track = 0;
    TableGrowth<std::optional<ClipIndex>> growth;
    std::optional<ClipIndex> clip;
};

// Transport requests; the transport stage takes them up at the next block.
struct SetLoop {
    bool on = false;
    Tick start = 0;
    Tick end = 0;
};
struct Play {
    Tick start = 0;
};
struct Stop {};
struct Seek {
    Tick target = 0;
};
// A recording byte without bit 0 leaves the offset as it is.
struct SetRecordOffset {
    std::int32_t offset_us = 0;
    bool recording = false;
};
struct AllSoundOff {};

// The output moved to another rate: the renderer recomputes what derives from the rate. The song
// and the transport's position in ticks stay.
struct SetSampleRate {
    float sample_rate = 48000.0F;
};
// The same device rebuilt for a new rate, with its parameters, bypass and sidechain. It takes the
// place of the slot's device at once, with the slot's level, and the old slot goes back.
struct SwapDevice {
    TrackIndex owner = 0;
    SlotIndex index = 0;
    std::unique_ptr<ChainSlot> slot;
};

enum class LaunchOp : std::uint16_t {
    LaunchClip,
    LaunchScene,
    StopTrack,
    StopAll,
    BackToArrangement,
    BackTrackToArrangement,
};
struct Launch {
    LaunchOp op = LaunchOp::StopAll;
    SceneIndex scene = 0;
    TrackIndex track = 0;
};

}  // namespace rt

// A command the audio thread applies in ring order, between two blocks.
struct RtCommand {
    using Body = std::variant<
        rt::Reset, rt::SetTransport, rt::SetKey, rt::SetKeyChanges, rt::SetTimeSignatures,
        rt::SetMetronome, rt::SetMasterMix, rt::AddTrack, rt::RemoveTrack, rt::SetTrackMix,
        rt::SetVolumePan, rt::SetTrackSolo, rt::SetTrackArm, rt::SetTrackMonitor, rt::SelectTrack,
        rt::InsertDevice, rt::RemoveDevice, rt::MoveDevice, rt::SetDeviceBypass,
        rt::SetDeviceSidechain, rt::SetDeviceParam, rt::SetClip, rt::RemoveClip, rt::AddAudioSource,
        rt::RemoveAudioSource, rt::SetSourceChunk, rt::SetTrackStream, rt::SetTrackPlacements,
        rt::SetAutomationLane, rt::RemoveAutomationLane, rt::SetLaunchSlot, rt::SetLoop, rt::Play,
        rt::Stop, rt::Seek, rt::SetRecordOffset, rt::AllSoundOff, rt::Launch, rt::SetSampleRate,
        rt::SwapDevice>;
    Body body;
};

namespace retired {

struct Song {
    std::unique_ptr<SongState> song;
};
struct Tracks {
    std::optional<TrackTable> table;
    std::unique_ptr<Track> track;  // Not placed.
};
struct Devices {
    std::optional<Chain> chain;
    std::unique_ptr<ChainSlot> slot;
};
struct Clips {
    std::unique_ptr<PageGrowth<Clip>> growth;
    std::unique_ptr<Clip> clip;
};
struct Lanes {
    std::unique_ptr<PageGrowth<Lane>> growth;
    std::unique_ptr<Lane> lane;
};
struct Sources {
    std::optional<SourceTable> table;
    std::unique_ptr<SourceRecord> source;
};
struct Chunk {
    std::unique_ptr<LoadedChunk> loaded;
};
struct Stream {
    StreamRef buffer;
};
struct Placements {
    PlacementArray placements;
};
struct LaunchSlotTable {
    std::optional<LaunchSlots> slots;
};
struct KeyChanges {
    std::unique_ptr<KeyChangeTable> table;
};
struct TimeSignatures {
    std::unique_ptr<TimeSignatureTable> table;
};

}  // namespace retired

// What the audio thread lets go of, for the control side to free. The audio thread writes one for
// each command that gives something back; when the retired ring is full the objects are abandoned
// rather than freed there (see `abandon`).
struct RetiredObject {
    using Body = std::variant<retired::Song, retired::Tracks, retired::Devices, retired::Clips,
                              retired::Lanes, retired::Sources, retired::Chunk, retired::Stream,
                              retired::Placements, retired::LaunchSlotTable, retired::KeyChanges,
                              retired::TimeSignatures>;
    Body body;
};

// Audio thread: a record that could not be handed back must not be freed there, so its objects
// are leaked on purpose.
void abandon(RetiredObject&& object) noexcept;

// A track or a device that was rendered until it fell silent, handed back to be freed.
struct RemovedObject {
    std::variant<std::unique_ptr<Track>, std::unique_ptr<ChainSlot>> object;
};

void abandon(RemovedObject&& object) noexcept;

struct LiveEvent {
    // `LiveNotesOff` ends the notes played live on the track and leaves its clips' notes sounding:
    // the release of a keyboard, never of the song.
    enum class Kind : std::uint8_t { NoteOn, NoteOff, AllNotesOff, LiveNotesOff };

    Kind kind = Kind::NoteOn;
    std::uint8_t note = 0;
    std::uint8_t velocity = 0;
    TrackIndex track = 0;
    // When the key moved, on the clock of the audio output.
    std::optional<std::uint64_t> frame;
    // The song the note was played into: the audio side drops a note of another song, so that a
    // note-on still in the ring across a reset never sounds in the new one.
    std::uint16_t epoch = 0;
};

static_assert(std::is_nothrow_move_constructible_v<RtCommand>);
static_assert(std::is_nothrow_move_constructible_v<RetiredObject>);
static_assert(std::is_nothrow_move_constructible_v<RemovedObject>);

inline constexpr std::uint64_t COMMAND_RING_CAPACITY = 4096;
// One more than the commands that can be in flight, so that every command can hand back a record.
inline constexpr std::uint64_t RETIRED_RING_CAPACITY = 4097;
inline constexpr std::uint64_t LIVE_EVENT_RING_CAPACITY = 4096;
inline constexpr std::uint64_t REMOVED_RING_CAPACITY = 4096;
inline constexpr std::uint64_t SOURCE_DEMAND_RING_CAPACITY = 4096;

}  // namespace norva
