// Recognises uncompressed WAV and AIFF files whose samples the engine can read in place, and
// turns their sample bytes into floats. Pure functions, for any thread.
#pragma once

#include <cstdint>

#include "base/bytes.hpp"

namespace norva {

enum class SampleEncoding : std::uint8_t {
    IntLittle = 0,
    IntBig = 1,
    Float = 2,
    Unknown = 255,
};

struct SourceLayout {
    std::uint64_t data_offset = 0;
    std::uint64_t frames = 0;
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    SampleEncoding encoding = SampleEncoding::Unknown;
    // Bytes per integer sample; for floats 1 when they are big-endian.
    std::uint8_t width = 0;

    [[nodiscard]] std::uint32_t sample_bytes() const noexcept {
        return encoding == SampleEncoding::Float ? 4 : width;
    }
    [[nodiscard]] std::uint64_t frame_bytes() const noexcept {
        return std::uint64_t{channels} * sample_bytes();
    }
};

namespace layout {

// The layout of the file that starts with `head`; `Unknown` for anything else or anything that
// does not fit in `head`.
[[nodiscard]] SourceLayout probe(ByteView head, std::uint64_t file_size) noexcept;

// One sample from `bytes` (at least the layout's sample size). Zero, subnormal, infinite and NaN
// values come out as 0.
[[nodiscard]] float decode_sample(SampleEncoding encoding, std::uint8_t width,
                                  const std::uint8_t* bytes) noexcept;

// A little-endian float of the PCM cache, under the same rule.
[[nodiscard]] float decode_cached(const std::uint8_t* bytes) noexcept;

}  // namespace layout
}  // namespace norva
