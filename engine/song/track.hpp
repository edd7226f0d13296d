// One track as the audio side renders it: its mixer values, its device chain and tails, its
// arrangement, its launch slots and clip players, and its stream slots. The control side builds
// it at rest with every table it starts with; from then on only the audio thread touches it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include "engine/chain/events.hpp"
#include "engine/chain/mixer.hpp"
#include "engine/clips/audio_clip_player.hpp"
#include "engine/clips/note_player.hpp"
#include "engine/msg/limits.hpp"
#include "engine/msg/song_values.hpp"
#include "engine/song/chain_slot.hpp"
#include "engine/song/clip.hpp"
#include "engine/song/lane.hpp"
#include "engine/song/source.hpp"
#include "engine/song/table.hpp"
#include "engine/song/track_state.hpp"
#include "engine/time/ticks.hpp"

namespace norva {

inline constexpr std::size_t INITIAL_CHAIN_SLOTS = 4;
inline constexpr std::size_t INITIAL_LAUNCH_SLOTS = 8;
inline constexpr std::size_t MAX_TAILS = 32;
inline constexpr std::size_t MAX_PENDING_RELEASES = 64;
inline constexpr std::size_t STREAM_SLOTS = 2;

using Chain = FlatTable<std::unique_ptr<ChainSlot>>;
// A scene's entry: the clip that it launches on this track, if any.
using LaunchSlots = FlatTable<std::optional<ClipIndex>>;

// Devices that have left a chain but may still sound, until they fade out.
struct TailList {
    std::size_t count = 0;
    std::array<std::unique_ptr<ChainSlot>, MAX_TAILS> slots{};
};

// A note player and the clip it is bound to, if any.
struct BoundPlayer {
    std::optional<ClipIndex> clip{};
    NotePlayer player{};
};

enum class LaunchRequest : std::uint16_t { Launch, Stop, None };
// A launch or stop taken from its request waits for its tick on the launch grid, then for that
// tick.
struct LaunchDue {};
struct LaunchAt {
    Tick tick = 0;
};
using LaunchSchedule = std::variant<std::monostate, LaunchDue, LaunchAt>;

// The clip that the session plays since its launch.
struct LaunchedClip {
    // The launch tick at which the clip is anchored.
    Tick anchor = 0;
    ClipIndex clip = 0;
    SceneIndex scene = 0;
};

struct LaunchState {
    LaunchRequest request = LaunchRequest::None;
    SceneIndex request_scene = 0;
    bool back_to_arrangement = false;
    LaunchSchedule schedule{};
    // A return to the arrangement that waits for the players to stop.
    bool returning = false;
    // The track follows the launch grid instead of its arrangement.
    bool session_mode = false;
    std::optional<LaunchedClip> session{};
};

// What every step reads of a track comes first, in a few neighbouring cache lines: with hundreds
// of tracks, each step finds them far from the processor.
struct Track {
    TrackKind kind = TrackKind::Midi;
    float volume = 1.0F;
    float pan = 0.0F;
    bool mute = false;
    bool solo = false;
    bool arm = false;
    bool monitor = false;
    MixerStrip strip = MixerStrip::for_track();

    Chain chain{};
    LaneIndex first_lane = NO_LANE;
    std::uint32_t lane_count = 0;

    // Start-of-block events: note releases owed, and a flag that silences every note instead.
    std::size_t pending_release_count = 0;
    bool all_notes_off = false;

    PlacementArray placements{};
    LaunchSlots launch_slots{};
    LaunchState launch{};

    // What the track render keeps between steps.
    TrackRenderState render{};

    TailList tails{};

    // The arrangement's player and the session's.
    BoundPlayer arrangement_player{};
    BoundPlayer session_player{};

    std::array<PendingRelease, MAX_PENDING_RELEASES> pending_releases{};

    // An audio track's clips.
    AudioClipPlayer audio_player{};

    std::array<StreamRef, STREAM_SLOTS> streams{};
    // Refuses stream buffers planned for an earlier track at this index.
    std::uint32_t stream_generation = 0;

    // The buried-track list: tracks that left the song and are rendered until silent.
    Track* next_buried = nullptr;

    // Allocates: the control side builds it at rest.
    static std::unique_ptr<Track> create(TrackKind kind, std::uint32_t stream_generation);
};

}  // namespace norva
