// Small WAV, AIFF and PCM cache files made at test time.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"

namespace norva::test {

inline void put_id(Bytes& out, std::string_view id) {
    out.insert(out.end(), id.begin(), id.end());
}
inline void put_le(Bytes& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}
inline void put_be(Bytes& out, std::uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

struct WavFormat {
    std::uint16_t tag = 1;
    std::uint16_t channels = 2;
    std::uint32_t rate = 48000;
    std::uint16_t bits = 16;
    std::uint16_t block_align = 4;
};

// A WAV file with an optional LIST chunk before "fmt " and the given sample bytes.
inline Bytes wav_file(const WavFormat& format, const Bytes& samples, bool list_first = false,
                      std::uint32_t data_size_claimed = 0) {
    Bytes out;
    put_id(out, "RIFF");
    put_le(out, 0, 4);
    put_id(out, "WAVE");
    if (list_first) {
        put_id(out, "LIST");
        put_le(out, 3, 4);
        out.insert(out.end(), {'a', 'b', 'c', 0});  // Odd size, padded.
    }
    put_id(out, "fmt ");
    put_le(out, 16, 4);
    put_le(out, format.tag, 2);
    put_le(out, format.channels, 2);
    put_le(out, format.rate, 4);
    put_le(out, std::uint64_t{format.rate} * format.block_align, 4);
    put_le(out, format.block_align, 2);
    put_le(out, format.bits, 2);
    put_id(out, "data");
    put_le(out, data_size_claimed != 0 ? data_size_claimed : samples.size(), 4);
    out.insert(out.end(), samples.begin(), samples.end());
    return out;
}

// Interleaved 16-bit samples.
inline Bytes pcm16(const std::vector<std::int16_t>& values) {
    Bytes out;
    for (const auto value : values) {
        put_le(out, static_cast<std::uint16_t>(value), 2);
    }
    return out;
}

inline Bytes pcm_cache_file(std::uint32_t rate, std::uint16_t channels,
                            const std::vector<float>& samples) {
    Bytes out;
    put_id(out, "NVPCM001");
    put_le(out, rate, 4);
    put_le(out, channels, 2);
    put_le(out, 0, 2);
    put_le(out, samples.size() / channels, 8);
    put_le(out, 1, 8);
    for (const float sample : samples) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &sample, 4);
        put_le(out, bits, 4);
    }
    return out;
}

}  // namespace norva::test
