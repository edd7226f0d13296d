// Drives an effect device with test signals and measures what comes out.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <utility>
#include <vector>

#include "engine/devices/device.hpp"
#include "tests/engine/devices/device_render.hpp"
#include "tests/engine/devices/signal_measure.hpp"

namespace norva::test {

struct Stereo {
    std::vector<float> left;
    std::vector<float> right;
};

inline BlockContext playing_at(double tick, std::uint32_t frames, double tempo = 120.0) {
    BlockContext context;
    context.tempo = tempo;
    context.tick = tick;
    context.playing = true;
    context.frames = frames;
    return context;
}

// Runs the device over the signal in place, in blocks of `block` frames, the transport moving
// with it.
inline void run(DeviceProcessor& device, Stereo& signal, std::size_t block = 256,
                float rate = 48000.0F) {
    Rendered out =
        render(device, signal.left, signal.right, {}, {.block_frames = block, .sample_rate = rate});
    signal.left = std::move(out.left);
    signal.right = std::move(out.right);
}

inline Stereo sine(double hz, std::size_t frames, double rate = 48000.0, double amplitude = 1.0) {
    Stereo signal{std::vector<float>(frames), std::vector<float>(frames)};
    for (std::size_t n = 0; n < frames; ++n) {
        const auto value = static_cast<float>(
            amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(n) / rate));
        signal.left[n] = value;
        signal.right[n] = value;
    }
    return signal;
}

// The gain in dB that the device gives a steady sine, measured after it has settled.
inline double sine_gain_db(DeviceProcessor& device, double hz, double rate = 48000.0) {
    const std::size_t settle = static_cast<std::size_t>(rate / 2);
    // Whole periods of the sine in the measured part keep its RMS exact.
    const std::size_t measured = static_cast<std::size_t>(rate);
    Stereo signal = sine(hz, settle + measured, rate);
    run(device, signal, 256, static_cast<float>(rate));
    const double out = rms(signal.left, settle, signal.left.size());
    return 20.0 * std::log10(out / std::sqrt(0.5));
}

}  // namespace norva::test
