// The song's key changes, and the key track that tells devices the key within one render step.
// Built on the control side, read on the audio thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/devices/block_context.hpp"
#include "engine/msg/limits.hpp"
#include "engine/msg/song_values.hpp"

namespace norva {

struct Segment;

// Up to 256 changes, rising in tick. A key is a set of pitch classes in the low 12 bits.
struct KeyChangeTable {
    std::array<KeyChange, MAX_KEY_CHANGES> entries{};
    std::size_t count = 0;

    [[nodiscard]] std::span<const KeyChange> used() const noexcept {
        return {entries.data(), count < entries.size() ? count : entries.size()};
    }
};

class KeyMap {
public:
    // The song's own key holds wherever no change says otherwise, and everywhere without a table.
    KeyMap(const KeyChangeTable* table, std::uint16_t song_key) noexcept;

    [[nodiscard]] std::uint16_t key_at(double tick) const noexcept;

    // Writes the key at the step's start and the changes inside its segments. At most
    // `BlockContext::MAX_KEY_CHANGES` reach the devices; later ones in the step are dropped.
    void fill_key_track(BlockContext& context, double start_tick,
                        std::span<const Segment> segments) const noexcept;

private:
    std::span<const KeyChange> changes_;
    std::uint16_t song_key_;
    bool has_table_;
};

}  // namespace norva
