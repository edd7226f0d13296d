// The reverb's lines: their tuning, the frames of a pass, what a pass works on, and the lines laid
// out over one piece of memory. Pure, for the reverb's two tanks; built on the control side, run on
// the audio thread.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/devices/dsp/block_line.hpp"
#include "engine/devices/dsp/wide_lanes.hpp"

// The eight-lane passes hand vectors between inlined helpers only inside a function built for AVX2,
// where the calling convention that GCC warns about never applies.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace norva::reverb {

constexpr std::size_t COMBS = 8;
constexpr std::size_t ALLPASSES = 4;
// Line lengths in samples at 44.1 kHz.
constexpr std::array<double, COMBS> COMB_TUNINGS{1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr std::array<double, ALLPASSES> ALLPASS_TUNINGS{556, 441, 341, 225};
constexpr double RIGHT_SPREAD = 23.0;
// Seconds for the tail to fall by 60 dB: 0.3 s at size 0, 7.5 s at size 1.
inline double decay_seconds(float size) noexcept {
    return 0.3 * std::exp2(std::clamp(static_cast<double>(size), 0.0, 1.0) * std::log2(25.0));
}

inline std::size_t line_length(double tuning, double spread, double buffer_rate) noexcept {
    const double length = std::round((tuning + spread) * buffer_rate / 44100.0);
    return length < 3.0 ? 2 : static_cast<std::size_t>(length);
}

// The most frames rendered in one pass. A pass never outlasts the shortest line, so that every
// sample a line gives out in a pass was written before the pass began.
constexpr std::size_t PASS_FRAMES = 128;
// The combs of both tanks side by side, the left tank's eight first.
constexpr std::size_t LINES = 2 * COMBS;

// Frames of a pass at this rate: PASS_FRAMES, or the shortest line when that is shorter.
inline std::size_t pass_frames(double buffer_rate) noexcept {
    std::size_t frames = PASS_FRAMES;
    for (const double spread : {0.0, RIGHT_SPREAD}) {
        for (const double tuning : COMB_TUNINGS) {
            frames = std::min(frames, line_length(tuning, spread, buffer_rate));
        }
        for (const double tuning : ALLPASS_TUNINGS) {
            frames = std::min(frames, line_length(tuning, spread, buffer_rate));
        }
    }
    return frames;
}

// What one pass works on, one row per sample or per line.
struct PassBuffers {
    std::array<float, PASS_FRAMES> left;
    std::array<float, PASS_FRAMES> right;
    std::array<float, PASS_FRAMES> input;
    std::array<float, PASS_FRAMES> damping;
    std::array<float, PASS_FRAMES> mix;
    std::array<float, PASS_FRAMES> wet_left;
    std::array<float, PASS_FRAMES> wet_right;
    std::array<float, LINES * PASS_FRAMES> frames;
};

// `value` in every lane, as it is: a sum with zeros would turn -0 into +0 and cost an addition.
template <class Lanes>
[[nodiscard, gnu::always_inline]] inline typename Lanes::Floats splat(float value) noexcept {
    if constexpr (Lanes::WIDTH == dsp::Lanes8::WIDTH) {
        return typename Lanes::Floats{value, value, value, value, value, value, value, value};
    } else {
        return typename Lanes::Floats{value, value, value, value};
    }
}

// Samples of the lines of `tunings` at this rate, the lines one after the other.
template <std::size_t N>
std::size_t lines_samples(const std::array<double, N>& tunings, double spread,
                          double buffer_rate) noexcept {
    std::size_t total = 0;
    for (const double tuning : tunings) {
        total += line_length(tuning, spread, buffer_rate);
    }
    return total;
}

// Where the next block of each of `lines` starts.
template <std::size_t N>
std::array<const float*, N> heads(const std::array<dsp::BlockLine, N>& lines) noexcept {
    std::array<const float*, N> places{};
    for (std::size_t i = 0; i < N; ++i) {
        places[i] = lines[i].head();
    }
    return places;
}

// Lines of `tunings` laid one after the other over `samples`.
template <std::size_t N>
std::array<dsp::BlockLine, N> carve_lines(std::span<float> samples,
                                          const std::array<double, N>& tunings, double spread,
                                          double buffer_rate) noexcept {
    std::array<dsp::BlockLine, N> lines;
    std::size_t at = 0;
    for (std::size_t i = 0; i < N; ++i) {
        const std::size_t length = line_length(tunings[i], spread, buffer_rate);
        lines[i] = dsp::BlockLine(samples.subspan(at, length));
        at += length;
    }
    return lines;
}

}  // namespace norva::reverb

#pragma GCC diagnostic pop
