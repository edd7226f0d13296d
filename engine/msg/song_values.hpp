// The parts of a song that messages carry in their lists: notes, placements, points, changes.
// Plain values; the audio side keeps many of them just as they arrive.
#pragma once

#include <array>
#include <cstdint>

#include "engine/msg/limits.hpp"
#include "engine/time/ticks.hpp"

namespace norva {

// The SHA-256 of an audio file, which names its blob and its PCM cache.
using ContentHash = std::array<std::uint8_t, 32>;

// Frames of an audio file, from `start` up to, but not including, `end`.
struct FrameRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;

    bool operator==(const FrameRange&) const = default;
};

enum class TrackKind : std::uint8_t { Midi, Audio };

struct KeyChange {
    Tick tick = 0;
    std::uint16_t key = 0;  // A set of pitch classes in the low 12 bits.
};

struct TimeSignatureChange {
    Tick tick = 0;
    TimeSignature signature{};
};

struct ParamValue {
    std::uint32_t id = 0;
    float value = 0;
};

struct WireNote {
    Tick start = 0;  // From the clip's start.
    Tick length = 0;
    std::uint8_t pitch = 0;
    std::uint8_t velocity = 0;
    std::int8_t cents = 0;
    std::uint8_t chance = 100;  // In percent.
    std::uint8_t repeat = 1;
};

// MIDI clips are placed in ticks, audio clips in frames of their file.
enum class SpanUnit : std::uint8_t { Ticks, Frames };

struct WirePlacement {
    std::uint32_t id = 0;
    ClipIndex clip = 0;
    Tick start = 0;
    SpanUnit unit = SpanUnit::Ticks;
    // The part of the clip that plays. As ticks, the two are read as signed numbers.
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

inline constexpr std::uint8_t CURVE_SHAPE_COUNT = 5;

struct WirePoint {
    Tick tick = 0;
    float value = 0;
    std::uint8_t shape = 0;  // Of the curve from this point to the next.
};

enum class LaneTargetKind : std::uint8_t { DeviceParam, Volume, Pan };

struct LaneTarget {
    LaneTargetKind kind = LaneTargetKind::DeviceParam;
    // Both are 0 unless the target is a device parameter.
    SlotIndex slot = 0;
    std::uint32_t param = 0;

    [[nodiscard]] LaneTarget normalized() const noexcept {
        return kind == LaneTargetKind::DeviceParam ? *this : LaneTarget{.kind = kind};
    }

    bool operator==(const LaneTarget&) const = default;
};

}  // namespace norva
