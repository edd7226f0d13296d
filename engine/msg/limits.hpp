// The largest song the engine takes, and the ids that name its parts.
// The frame reader enforces these limits, so both sides of the engine may rely on them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace norva {

using TrackIndex = std::uint32_t;
using SlotIndex = std::uint16_t;
using SceneIndex = std::uint16_t;
using ClipIndex = std::uint32_t;
using LaneIndex = std::uint32_t;
using SourceIndex = std::uint32_t;

// Stands for the master wherever a chain, a mixer strip or a lane's owner is named.
inline constexpr TrackIndex MASTER_TRACK = 0xFFFF'FFFF;

// Every index or id is below its limit.
inline constexpr std::size_t MAX_TRACKS = 4096;
inline constexpr std::size_t MAX_DEVICES_PER_TRACK = 1024;
inline constexpr std::size_t MAX_SCENES = 4096;
inline constexpr std::size_t MAX_CLIPS = 1'048'576;
inline constexpr std::size_t MAX_PLACEMENTS = 1'048'576;
inline constexpr std::size_t MAX_LANES = 65'536;
inline constexpr std::size_t MAX_AUDIO_SOURCES = 4096;

// A list holds at most this many entries.
inline constexpr std::size_t MAX_NOTES_PER_CLIP = 1'048'576;
inline constexpr std::size_t MAX_PLACEMENTS_PER_TRACK = 131'072;
inline constexpr std::size_t MAX_POINTS_PER_LANE = 16'777'216;
inline constexpr std::size_t MAX_KEY_CHANGES = 256;
inline constexpr std::size_t MAX_TIME_SIGNATURE_CHANGES = 256;

}  // namespace norva
