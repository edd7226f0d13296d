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

// 16-bit stereo: the left channel counts up, the right one down.
inline std::string wav_file() {
    std::string data;
    for (std::uint32_t i = 0; i < FRAMES; ++i) {
        put<std::int16_t>(data, static_cast<std::int16_t>(i * 16));
        put<std::int16_t>(data, static_cast<std::int16_t>(-static_cast<int>(i) * 16));
    }
    std::string file = "RIFF";
    put<std::uint32_t>(file, static_cast<std::uint32_t>(36 + data.size()));
    file += "WAVEfmt ";
    put<std::uint32_t>(file, 16);
    put<std::uint16_t>(file, 1);
    put<std::uint16_t>(file, 2);
    put<std::uint32_t>(file, RATE);
    put<std::uint32_t>(file, RATE * 4);
    put<std::uint16_t>(file, 4);
    put<std::uint16_t>(file, 16);
    file += "data";
    put<std::uint32_t>(file, static_cast<std::uint32_t>(data.size()));
    return file + data;
}

}  // namespace norva::test
