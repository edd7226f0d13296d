// The project's list of scales, as semitone steps above the root, in the order of their numbers.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace norva::notes {

inline constexpr std::array<std::string_view, 12> SCALE_NAMES{
    "major",  "natural_minor", "harmonic_minor", "melodic_minor",    "dorian",           "phrygian",
    "lydian", "mixolydian",    "locrian",        "major_pentatonic", "minor_pentatonic", "blues",
};

inline constexpr std::array<std::string_view, 12> PITCH_CLASS_NAMES{
    "c", "c_sharp", "d", "e_flat", "e", "f", "f_sharp", "g", "a_flat", "a", "b_flat", "b",
};

// The scale's pitch classes above `root`, as a key: bit k for pitch class k.
[[nodiscard]] constexpr std::uint16_t scale_key(std::size_t scale, std::uint8_t root) noexcept {
    constexpr std::array<std::uint16_t, 12> STEPS{
        0b1010'1011'0101,  // major: 0 2 4 5 7 9 11
        0b0101'1010'1101,  // natural minor: 0 2 3 5 7 8 10
        0b1001'1010'1101,  // harmonic minor: 0 2 3 5 7 8 11
        0b1010'1010'1101,  // melodic minor: 0 2 3 5 7 9 11
        0b0110'1010'1101,  // dorian: 0 2 3 5 7 9 10
        0b0101'1010'1011,  // phrygian: 0 1 3 5 7 8 10
        0b1010'1101'0101,  // lydian: 0 2 4 6 7 9 11
        0b0110'1011'0101,  // mixolydian: 0 2 4 5 7 9 10
        0b0101'0110'1011,  // locrian: 0 1 3 5 6 8 10
        0b0010'1001'0101,  // major pentatonic: 0 2 4 7 9
        0b0100'1010'1001,  // minor pentatonic: 0 3 5 7 10
        0b0100'1110'1001,  // blues: 0 3 5 6 7 10
    };
    const std::uint32_t steps = STEPS[scale < STEPS.size() ? scale : 0];
    const std::uint32_t shift = root % 12U;
    return static_cast<std::uint16_t>(((steps << shift) | (steps >> (12 - shift))) & 0xFFFU);
}

}  // namespace norva::notes
