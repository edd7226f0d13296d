// The song's time-signature changes and the bar arithmetic over them.
// Built on the control side, read on the audio thread; every query is a pure function.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "engine/msg/limits.hpp"
#include "engine/msg/song_values.hpp"
#include "engine/time/ticks.hpp"

namespace norva {

// Up to 256 changes, rising in tick. The control side never builds a longer table.
struct TimeSignatureTable {
    std::array<TimeSignatureChange, MAX_TIME_SIGNATURE_CHANGES> entries{};
    std::size_t count = 0;

    [[nodiscard]] std::span<const TimeSignatureChange> used() const noexcept {
        return {entries.data(), count < entries.size() ? count : entries.size()};
    }
};

// A stretch of the song over which one meter holds.
struct MeterRegion {
    Tick start = 0;
    TimeSignature meter{};
};

// The song's own meter holds wherever no change says otherwise, and everywhere without a table.
class MeterMap {
public:
    MeterMap(const TimeSignatureTable* table, TimeSignature base) noexcept;

    [[nodiscard]] MeterRegion meter_at(Tick tick) const noexcept;
    // The tick of the first change after `tick`, if there is one.
    [[nodiscard]] std::optional<Tick> next_change_after(Tick tick) const noexcept;
    [[nodiscard]] Tick bar_start(Tick tick) const noexcept;
    // Bars counted from tick 0, a partial bar before a change counting as a bar. Negative before 0.
    [[nodiscard]] std::int64_t bar_index(Tick tick) const noexcept;
    // The first tick of a bar; the smallest tick when the arithmetic overflows.
    [[nodiscard]] Tick bar_tick(std::int64_t bar) const noexcept;

private:
    std::span<const TimeSignatureChange> points_;
    TimeSignature base_;
};

}  // namespace norva
