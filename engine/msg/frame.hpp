// The 16-byte header in front of every engine message, and the rule of epochs.
// Pure functions, for the frame reader, the encoder and the server's check of a stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "engine/msg/codec_error.hpp"

namespace norva {

inline constexpr std::size_t FRAME_HEADER_BYTES = 16;
inline constexpr std::uint32_t MAX_PAYLOAD_BYTES = 16 * 1024 * 1024;

struct FrameHeader {
    std::uint16_t kind = 0;
    std::uint16_t epoch = 0;  // The generation of the song that the message belongs to.
    std::uint32_t payload_length = 0;
    std::uint32_t index = 0;  // The frame's place in the batch it was written with.

    // Header and payload. The last frame of a buffer may end here.
    [[nodiscard]] std::size_t unpadded_bytes() const noexcept {
        return FRAME_HEADER_BYTES + payload_length;
    }

    // The distance to the next frame, which starts at a multiple of four bytes.
    [[nodiscard]] std::size_t padded_bytes() const noexcept {
        return (unpadded_bytes() + 3) / 4 * 4;
    }

    [[nodiscard]] bool is_reset() const noexcept;

    // A reset needs an epoch newer than the current one, every other kind the current one itself.
    [[nodiscard]] bool fits_epoch(std::uint16_t current) const noexcept;
};

namespace codec {

// Epochs wrap: the 32,767 values after `other` count as newer.
[[nodiscard]] constexpr bool is_newer_epoch(std::uint16_t epoch, std::uint16_t other) noexcept {
    return static_cast<std::int16_t>(epoch - other) > 0;
}

[[nodiscard]] bool known_kind(std::uint16_t kind) noexcept;

// The header at the start of `bytes`, or `Truncated`, `UnsupportedVersion`, `Corrupt` or
// `TooLarge`. Neither the kind nor the presence of the payload is checked.
[[nodiscard]] Result<FrameHeader, CodecError> read_header(ByteView bytes);

void write_header(const FrameHeader& header, std::span<std::uint8_t, FRAME_HEADER_BYTES> bytes);

}  // namespace codec
}  // namespace norva
