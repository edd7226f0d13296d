// The musical context of the frames that a device is handed: tempo, position, meter and key.
// The renderer fills one for every call on the audio thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace norva {

namespace dsp {
class NextPlaces;
}

// A key is a set of pitch classes, bit 0 for C. The empty set means that the song has no key.
struct BlockKeyChange {
    std::uint32_t frame = 0;
    std::uint16_t key = 0;
};

struct BlockContext {
    static constexpr std::size_t MAX_KEY_CHANGES = 8;

    // Beats per minute.
    double tempo = 120.0;
    // The song position of the first frame. It can be negative.
    double tick = 0.0;
    // The first `key_change_count` entries are in use, in frame order.
    std::array<BlockKeyChange, MAX_KEY_CHANGES> key_changes{};
    std::uint8_t key_change_count = 0;
    std::uint8_t numerator = 4;
    std::uint8_t denominator = 4;
    // The key at the first frame.
    std::uint16_t key = 0;
    bool playing = false;
    float sample_rate = 48000.0F;
    std::uint32_t frames = 0;
    // Where the devices of the next track in the walk read first in their next block, for a
    // device to ask the processor for while it works; null when the walk hands nothing on.
    const dsp::NextPlaces* places_ahead = nullptr;

    [[nodiscard]] constexpr std::uint16_t key_at(std::uint32_t frame) const noexcept {
        std::uint16_t result = key;
        for (std::size_t index = 0; index < key_change_count && index < MAX_KEY_CHANGES; ++index) {
            if (key_changes[index].frame <= frame) {
                result = key_changes[index].key;
            }
        }
        return result & 0xFFF;
    }
};

}  // namespace norva
