// The audio side's song: transport requests, tempo and meter, the master's values, and the tables
// of tracks, clips, lanes and sources. Built on the control side for the engine and for every
// reset, then handed over in `Reset`; the audio thread owns it until the next reset.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "engine/msg/limits.hpp"
#include "engine/msg/song_values.hpp"
#include "engine/song/clip.hpp"
#include "engine/song/lane.hpp"
#include "engine/song/source.hpp"
#include "engine/song/table.hpp"
#include "engine/song/track.hpp"
#include "engine/time/key_map.hpp"
#include "engine/time/meter_map.hpp"
#include "engine/time/ticks.hpp"
#include "engine/time/transport.hpp"

namespace norva {

inline constexpr std::size_t INITIAL_TRACK_SLOTS = 16;
inline constexpr std::size_t INITIAL_SOURCE_SLOTS = 16;
inline constexpr std::size_t INITIAL_CLIP_PAGES = 4;
inline constexpr std::size_t INITIAL_LANE_PAGES = 1;
inline constexpr std::size_t MAX_CLIP_PAGES = 1024;
inline constexpr std::size_t MAX_LANE_PAGES = 64;

using TrackTable = FlatTable<std::unique_ptr<Track>>;
using SourceTable = FlatTable<std::unique_ptr<SourceRecord>>;

struct SongState {
    // The generation of the song, as the reset that made it carried.
    std::uint16_t epoch = 0;
    LoopRegion loop{};
    std::optional<Tick> pending_locate{};
    std::int32_t record_offset_us = 0;
    bool play_requested = false;
    bool recording = false;
    std::optional<TrackIndex> selected_track{};  // The track that receives live input.
    float metronome_gain = 0.0F;
    std::uint8_t count_in_bars = 0;
    bool metronome_on = false;
    double tempo = 120.0;  // BPM.
    TimeSignature signature{};
    Quantize launch_quantize = Quantize::Bar;

    TrackTable tracks{};
    Chain master_chain{};
    PagedTable<Clip> clips{};
    PagedTable<Lane> lanes{};
    SourceTable sources{};
    LeavingSources leaving_sources{};
    std::unique_ptr<KeyChangeTable> key_changes{};
    std::unique_ptr<TimeSignatureTable> meter_map{};

    float master_volume = 1.0F;
    float master_pan = 0.0F;
    bool master_mute = false;
    std::uint16_t key = 0;  // A set of pitch classes in the low 12 bits.

    // Allocates every table at its starting length.
    static std::unique_ptr<SongState> create();
};

}  // namespace norva
