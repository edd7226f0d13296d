// Audio thread; binary searches over at most 256 changes.

#include "engine/time/key_map.hpp"

#include <algorithm>

#include "engine/time/transport.hpp"

namespace norva {
namespace {

constexpr std::uint16_t PITCH_CLASSES = 0xFFF;

}  // namespace

KeyMap::KeyMap(const KeyChangeTable* table, std::uint16_t song_key) noexcept
    : changes_(table != nullptr ? table->used() : std::span<const KeyChange>{}),
      song_key_(song_key),
      has_table_(table != nullptr) {}

std::uint16_t KeyMap::key_at(double tick) const noexcept {
    const auto after = std::upper_bound(changes_.begin(), changes_.end(), tick,
                                        [](double value, const KeyChange& change) {
                                            return value < static_cast<double>(change.tick);
                                        });
    if (after == changes_.begin()) {
        return song_key_;
    }
    return (after - 1)->key & PITCH_CLASSES;
}

void KeyMap::fill_key_track(BlockContext& context, double start_tick,
                            std::span<const Segment> segments) const noexcept {
    context.key_change_count = 0;
    if (!has_table_) {
        context.key = song_key_;
        return;
    }
    context.key = key_at(start_tick);

    std::uint16_t running = context.key;
    const auto record = [&](std::uint32_t frame, std::uint16_t key) {
        if (context.key_change_count >= BlockContext::MAX_KEY_CHANGES) {
            return;
        }
        context.key_changes[context.key_change_count++] = {frame, key};
        running = key;
    };

    for (const Segment& segment : segments) {
        const std::uint16_t at_start = key_at(static_cast<double>(segment.start_tick));
        if (at_start != running) {
            record(static_cast<std::uint32_t>(segment.start), at_start);
        }
        auto change =
            std::upper_bound(changes_.begin(), changes_.end(), segment.start_tick,
                             [](Tick value, const KeyChange& entry) { return value < entry.tick; });
        for (; change != changes_.end() && change->tick < segment.end_tick; ++change) {
            const std::uint16_t key = change->key & PITCH_CLASSES;
            if (key != running) {
                record(static_cast<std::uint32_t>(segment.frame_of(change->tick)), key);
            }
        }
    }
}

}  // namespace norva
