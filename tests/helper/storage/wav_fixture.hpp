// A small 16-bit stereo WAV file made by hand, whose samples a test can compute.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace norva::test {

constexpr std::uint32_t RATE = 22050;
constexpr std::uint32_t FRAMES = 1000;

template <class T>
inline void put(std::string& out, T value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T));
}

// 16-bit stereo, which the engine reads in place: the left channel counts up by 16, the right
// one down. With 8 bits, which it cannot, the left one counts up by 1 from 0 and wraps at 100.
inline std::string wav_file(std::uint16_t bits = 16) {
    std::string data;
    for (std::uint32_t i = 0; i < FRAMES; ++i) {
        if (bits == 8) {
            put<std::uint8_t>(data, static_cast<std::uint8_t>(128 + i % 100));
            put<std::uint8_t>(data, static_cast<std::uint8_t>(128 - i % 100));
        } else {
            put<std::int16_t>(data, static_cast<std::int16_t>(i * 16));
            put<std::int16_t>(data, static_cast<std::int16_t>(-static_cast<int>(i) * 16));
        }
    }
    const std::uint16_t block = bits / 8 * 2;
    std::string file = "RIFF";
    put<std::uint32_t>(file, static_cast<std::uint32_t>(36 + data.size()));
    file += "WAVEfmt ";
    put<std::uint32_t>(file, 16);
    put<std::uint16_t>(file, 1);
    put<std::uint16_t>(file, 2);
    put<std::uint32_t>(file, RATE);
    put<std::uint32_t>(file, RATE * block);
    put<std::uint16_t>(file, block);
    put<std::uint16_t>(file, bits);
    file += "data";
    put<std::uint32_t>(file, static_cast<std::uint32_t>(data.size()));
    return file + data;
}

}  // namespace norva::test
