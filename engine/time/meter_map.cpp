// Audio thread and control side alike; nothing here allocates.

#include "engine/time/meter_map.hpp"

#include <algorithm>
#include <limits>

#include "base/saturating.hpp"

namespace norva {
namespace {

// Bars in a region, a partial bar counting as one.
std::int64_t bars_in(Tick start, Tick end, TimeSignature meter) noexcept {
    const Tick length = std::max<Tick>(saturating_sub(end, start), 0);
    const Tick bar = meter.bar_ticks();
    return length / bar + (length % bar != 0 ? 1 : 0);
}

}  // namespace

MeterMap::MeterMap(const TimeSignatureTable* table, TimeSignature base) noexcept
    : points_(table != nullptr ? table->used() : std::span<const TimeSignatureChange>{}),
      base_(base) {}

MeterRegion MeterMap::meter_at(Tick tick) const noexcept {
    const auto after = std::upper_bound(
        points_.begin(), points_.end(), tick,
        [](Tick value, const TimeSignatureChange& point) { return value < point.tick; });
    if (after == points_.begin()) {
        return {0, base_};
    }
    const auto& point = *(after - 1);
    return {point.tick, point.signature};
}

std::optional<Tick> MeterMap::next_change_after(Tick tick) const noexcept {
    const auto after = std::upper_bound(
        points_.begin(), points_.end(), tick,
        [](Tick value, const TimeSignatureChange& point) { return value < point.tick; });
    if (after == points_.end()) {
        return std::nullopt;
    }
    return after->tick;
}

Tick MeterMap::bar_start(Tick tick) const noexcept {
    const MeterRegion region = meter_at(tick);
    return saturating_sub(tick,
                          floor_mod(saturating_sub(tick, region.start), region.meter.bar_ticks()));
}

std::int64_t MeterMap::bar_index(Tick tick) const noexcept {
    const MeterRegion region = meter_at(tick);
    std::int64_t bars = 0;
    Tick start = 0;
    TimeSignature meter = base_;
    for (const auto& point : points_) {
        if (point.tick > tick) {
            break;
        }
        bars = saturating_add(bars, bars_in(start, point.tick, meter));
        start = point.tick;
        meter = point.signature;
    }
    return saturating_add(bars,
                          floor_div(saturating_sub(tick, region.start), region.meter.bar_ticks()));
}

Tick MeterMap::bar_tick(std::int64_t bar) const noexcept {
    Tick start = 0;
    TimeSignature meter = base_;
    std::int64_t first_bar = 0;
    for (const auto& point : points_) {
        const std::int64_t next_first =
            saturating_add(first_bar, bars_in(start, point.tick, meter));
        if (next_first > bar) {
            break;
        }
        first_bar = next_first;
        start = point.tick;
        meter = point.signature;
    }
    Tick offset = 0;
    Tick result = 0;
    if (__builtin_mul_overflow(bar - first_bar, meter.bar_ticks(), &offset) ||
        __builtin_add_overflow(start, offset, &result)) {
        return std::numeric_limits<Tick>::min();
    }
    return result;
}

}  // namespace norva
