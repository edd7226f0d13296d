// Musical time: ticks, how fast they pass at a tempo, meters and the launch grid.
// Plain values, used on both sides of the engine and by the schemas.
#pragma once

#include <bit>
#include <cstdint>

namespace norva {

// A musical position or duration. The wire carries any value, so arithmetic on ticks saturates.
using Tick = std::int64_t;

// Ticks to the quarter note, and to the whole note, of which a meter's denominator is a share.
inline constexpr Tick PPQ = 960;
inline constexpr Tick WHOLE_NOTE_TICKS = 4 * PPQ;

// Ticks that pass in a second at `tempo` beats a minute, as devices time their notes and cycles.
[[nodiscard]] constexpr double ticks_per_second(double tempo) noexcept {
    return tempo * static_cast<double>(PPQ) / 60.0;
}

// Samples per tick at a tempo, as the transport maps ticks to frames. It rounds apart from
// `sample_rate / ticks_per_second(tempo)` in the last bit; which of the two a caller uses is part
// of what it renders, so neither stands in for the other.
[[nodiscard]] constexpr double samples_per_tick(double sample_rate, double tempo) noexcept {
    return sample_rate * 60.0 / (tempo * static_cast<double>(PPQ));
}

// From `start` up to, but not including, `end`.
struct TickRange {
    Tick start = 0;
    Tick end = 0;

    bool operator==(const TickRange&) const = default;
};

struct TimeSignature {
    static constexpr std::uint8_t MAX_TERM = 32;

    std::uint8_t numerator = 4;
    std::uint8_t denominator = 4;

    [[nodiscard]] constexpr bool is_valid() const noexcept {
        return numerator >= 1 && numerator <= MAX_TERM && std::has_single_bit(denominator) &&
               denominator <= MAX_TERM;
    }

    // Both lengths need a valid signature.
    [[nodiscard]] constexpr Tick beat_ticks() const noexcept {
        return WHOLE_NOTE_TICKS / denominator;
    }
    [[nodiscard]] constexpr Tick bar_ticks() const noexcept { return beat_ticks() * numerator; }

    bool operator==(const TimeSignature&) const = default;
};

// The grid on which launches take effect. The numbers are those of the wire.
enum class Quantize : std::uint8_t { None, Sixteenth, Beat, Bar, Bars2, Bars4, Bars8 };

}  // namespace norva
