// Drives an effect device with test signals and measures what comes out.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

#include "engine/devices/device.hpp"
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

// Runs the device over the signal in blocks of `block` frames, the transport moving with it.
inline void run(DeviceProcessor& device, Stereo& signal, std::uint32_t block = 256,
                double start_tick = 0.0, bool playing = true, double tempo = 120.0,
                float rate = 48000.0F) {
    const double ticks_per_frame = tempo * 960.0 / 60.0 / rate;
    for (std::size_t at = 0; at < signal.left.size(); at += block) {
        const auto frames =
            static_cast<std::uint32_t>(std::min<std::size_t>(block, signal.left.size() - at));
        BlockContext context =
            playing_at(start_tick + static_cast<double>(at) * ticks_per_frame, frames, tempo);
        context.playing = playing;
        context.sample_rate = rate;
        device.process(context, {},
                       DeviceIo{std::span(signal.left).subspan(at, frames),
                                std::span(signal.right).subspan(at, frames)});
    }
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
    run(device, signal, 256, 0.0, true, 120.0, static_cast<float>(rate));
    const double out = rms(signal.left, settle, signal.left.size());
    return 20.0 * std::log10(out / std::sqrt(0.5));
}

}  // namespace norva::test
