// The 45 messages that the engine understands, as decoded values.
// Each names its kind number on the wire and lists its fields in the order of its payload.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "engine/msg/device_kind.hpp"
#include "engine/msg/limits.hpp"
#include "engine/msg/song_values.hpp"
#include "engine/time/ticks.hpp"

namespace norva {

// A stretch of a list that may be too long for one frame.
template <class Item>
struct ListChunk {
    std::uint32_t first = 0;  // Where these items stand in the whole list.
    std::uint32_t total = 0;  // The length of the whole list.
    std::vector<Item> items{};

    [[nodiscard]] static ListChunk whole(std::vector<Item> list) {
        const auto length = static_cast<std::uint32_t>(list.size());
        return {.first = 0, .total = length, .items = std::move(list)};
    }
};

namespace msg {

// Song and transport settings.

// Starts an empty song under a newer epoch.
struct Reset {
    static constexpr std::uint16_t KIND = 0;
    std::uint16_t epoch = 0;  // Travels in the frame's header.
};

struct SetTransport {
    static constexpr std::uint16_t KIND = 1;
    double tempo = 120;
    TimeSignature signature{};
    Quantize launch_quantize = Quantize::Bar;
};

struct SetMetronome {
    static constexpr std::uint16_t KIND = 2;
    bool on = false;
    float gain = 0;
    std::uint8_t count_in_bars = 0;
};

struct SetMasterMix {
    static constexpr std::uint16_t KIND = 3;
    float volume = 1;
    float pan = 0;
    bool mute = false;
};

struct SetKey {
    static constexpr std::uint16_t KIND = 4;
    std::uint16_t key = 0;
};

struct SetKeyChanges {
    static constexpr std::uint16_t KIND = 5;
    std::vector<KeyChange> changes{};
};

struct SetTimeSignatureChanges {
    static constexpr std::uint16_t KIND = 6;
    std::vector<TimeSignatureChange> changes{};
};

// Tracks.

struct AddTrack {
    static constexpr std::uint16_t KIND = 10;
    TrackIndex track = 0;
    TrackKind kind = TrackKind::Midi;
};

struct RemoveTrack {
    static constexpr std::uint16_t KIND = 11;
    TrackIndex track = 0;
};

struct SetTrackMix {
    static constexpr std::uint16_t KIND = 12;
    TrackIndex track = 0;
    float volume = 1;
    float pan = 0;
    bool mute = false;
};

struct SetTrackSolo {
    static constexpr std::uint16_t KIND = 13;
    TrackIndex track = 0;
    bool on = false;
};

struct SetTrackArm {
    static constexpr std::uint16_t KIND = 14;
    TrackIndex track = 0;
    bool on = false;
};

struct SetTrackMonitor {
    static constexpr std::uint16_t KIND = 15;
    TrackIndex track = 0;
    bool on = false;
};

struct SelectTrack {
    static constexpr std::uint16_t KIND = 16;
    std::optional<TrackIndex> track{};
};

struct SetVolumePan {
    static constexpr std::uint16_t KIND = 17;
    TrackIndex track = 0;  // Or the master.
    std::optional<float> volume{};
    std::optional<float> pan{};
};

// Device chains. The track may be the master, except for a sidechain.

struct InsertDevice {
    static constexpr std::uint16_t KIND = 20;
    TrackIndex track = 0;
    SlotIndex slot = 0;
    DeviceKind kind{};
    std::vector<ParamValue> params{};
};

struct RemoveDevice {
    static constexpr std::uint16_t KIND = 21;
    TrackIndex track = 0;
    SlotIndex slot = 0;
};

struct SetDeviceBypass {
    static constexpr std::uint16_t KIND = 22;
    TrackIndex track = 0;
    SlotIndex slot = 0;
    bool enabled = true;
};

struct SetDeviceParam {
    static constexpr std::uint16_t KIND = 23;
    TrackIndex track = 0;
    SlotIndex slot = 0;
    std::uint32_t param = 0;
    float value = 0;
};

struct MoveDevice {
    static constexpr std::uint16_t KIND = 24;
    TrackIndex track = 0;
    SlotIndex from = 0;
    SlotIndex to = 0;
};

struct SetDeviceSidechain {
    static constexpr std::uint16_t KIND = 25;
    TrackIndex track = 0;
    SlotIndex slot = 0;
    std::optional<TrackIndex> source{};
};

// Clips, audio sources, the arrangement and automation.

struct SetMidiClip {
    static constexpr std::uint16_t KIND = 30;
    ClipIndex clip = 0;
    Tick length = 0;
    std::optional<TickRange> loop{};
    ListChunk<WireNote> notes{};
};

struct RemoveClip {
    static constexpr std::uint16_t KIND = 31;
    ClipIndex clip = 0;
};

struct AddAudioSource {
    static constexpr std::uint16_t KIND = 40;
    SourceIndex source = 0;
    std::uint32_t sample_rate = 0;
    std::uint8_t channels = 0;
    std::uint64_t frames = 0;
    ContentHash hash{};
};

struct RemoveAudioSource {
    static constexpr std::uint16_t KIND = 41;
    SourceIndex source = 0;
};

struct SetAudioClip {
    static constexpr std::uint16_t KIND = 42;
    ClipIndex clip = 0;
    SourceIndex source = 0;
    std::uint64_t offset = 0;  // The first frame of the file that the clip plays.
    std::uint64_t frames = 0;
    float gain = 1;
    std::optional<FrameRange> loop{};  // From the clip's start.
};

struct SetTrackPlacements {
    static constexpr std::uint16_t KIND = 50;
    TrackIndex track = 0;
    ListChunk<WirePlacement> placements{};
};

struct SetAutomationLane {
    static constexpr std::uint16_t KIND = 60;
    LaneIndex lane = 0;
    TrackIndex owner = 0;  // Or the master.
    LaneTarget target{};
    ListChunk<WirePoint> points{};
};

struct RemoveAutomationLane {
    static constexpr std::uint16_t KIND = 61;
    LaneIndex lane = 0;
};

// The launch grid.

struct SetLaunchSlot {
    static constexpr std::uint16_t KIND = 70;
    TrackIndex track = 0;
    SceneIndex scene = 0;
    std::optional<ClipIndex> clip{};
};

struct LaunchClip {
    static constexpr std::uint16_t KIND = 71;
    TrackIndex track = 0;
    SceneIndex scene = 0;
};

struct LaunchScene {
    static constexpr std::uint16_t KIND = 72;
    SceneIndex scene = 0;
};

struct StopTrack {
    static constexpr std::uint16_t KIND = 73;
    TrackIndex track = 0;
};

struct StopAll {
    static constexpr std::uint16_t KIND = 74;
};

struct BackToArrangement {
    static constexpr std::uint16_t KIND = 75;
};

struct BackTrackToArrangement {
    static constexpr std::uint16_t KIND = 76;
    TrackIndex track = 0;
};

// Playing.

struct Play {
    static constexpr std::uint16_t KIND = 80;
    Tick tick = 0;
};

struct StopPlaying {
    static constexpr std::uint16_t KIND = 81;
};

struct Seek {
    static constexpr std::uint16_t KIND = 82;
    Tick tick = 0;
};

struct SetLoop {
    static constexpr std::uint16_t KIND = 83;
    bool on = false;
    // Kept while the loop is off too, for the next time it is turned on.
    TickRange range{};
};

struct SetRecordOffset {
    static constexpr std::uint16_t KIND = 84;
    bool recording = false;
    std::int32_t offset_us = 0;
};

// Live notes. `frame` tells when the key moved, on the clock of the audio output.

struct NoteOn {
    static constexpr std::uint16_t KIND = 90;
    TrackIndex track = 0;
    std::uint8_t note = 0;
    std::uint8_t velocity = 0;
    std::optional<std::uint64_t> frame{};
};

struct NoteOff {
    static constexpr std::uint16_t KIND = 91;
    TrackIndex track = 0;
    std::uint8_t note = 0;
    std::optional<std::uint64_t> frame{};
};

struct AllNotesOff {
    static constexpr std::uint16_t KIND = 92;
    TrackIndex track = 0;
};

struct AllSoundOff {
    static constexpr std::uint16_t KIND = 93;
};

}  // namespace msg

using EngineMessage = std::variant<
    msg::Reset, msg::SetTransport, msg::SetMetronome, msg::SetMasterMix, msg::SetKey,
    msg::SetKeyChanges, msg::SetTimeSignatureChanges, msg::AddTrack, msg::RemoveTrack,
    msg::SetTrackMix, msg::SetTrackSolo, msg::SetTrackArm, msg::SetTrackMonitor, msg::SelectTrack,
    msg::SetVolumePan, msg::InsertDevice, msg::RemoveDevice, msg::SetDeviceBypass,
    msg::SetDeviceParam, msg::MoveDevice, msg::SetDeviceSidechain, msg::SetMidiClip,
    msg::RemoveClip, msg::AddAudioSource, msg::RemoveAudioSource, msg::SetAudioClip,
    msg::SetTrackPlacements, msg::SetAutomationLane, msg::RemoveAutomationLane, msg::SetLaunchSlot,
    msg::LaunchClip, msg::LaunchScene, msg::StopTrack, msg::StopAll, msg::BackToArrangement,
    msg::BackTrackToArrangement, msg::Play, msg::StopPlaying, msg::Seek, msg::SetLoop,
    msg::SetRecordOffset, msg::NoteOn, msg::NoteOff, msg::AllNotesOff, msg::AllSoundOff>;

}  // namespace norva
