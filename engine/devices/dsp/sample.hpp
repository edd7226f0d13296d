// The hygiene rules that keep every device's samples and states finite and free of denormals.
// Audio thread.
#pragma once

#include <algorithm>
#include <cmath>

namespace norva::dsp {

// Magnitudes below this are stored as exact zeros, so that silent tails cost nothing.
inline constexpr float TINY = 1e-20F;

// The largest magnitude that a dynamics or space effect lets into its state.
inline constexpr float INPUT_LIMIT = 1e6F;

// An input sample as an effect takes it: not finite or tiny is silence, the rest is bounded.
[[nodiscard]] inline float clean_input(float sample) noexcept {
    if (!std::isfinite(sample) || std::abs(sample) < TINY) {
        return 0.0F;
    }
    return std::clamp(sample, -INPUT_LIMIT, INPUT_LIMIT);
}

// A recursive state: tiny becomes zero.
[[nodiscard]] inline float flush(float value) noexcept {
    return std::abs(value) < TINY ? 0.0F : value;
}

[[nodiscard]] inline double flush(double value) noexcept {
    return std::abs(value) < static_cast<double>(TINY) ? 0.0 : value;
}

// An output sample: tiny or not finite becomes zero.
[[nodiscard]] inline float flush_output(float value) noexcept {
    return std::isfinite(value) && std::abs(value) >= TINY ? value : 0.0F;
}

// A sidechain channel may be shorter than the block; what it lacks is silence.
template <class Channel>
[[nodiscard]] inline float sample_or_silence(const Channel& channel, std::size_t index) noexcept {
    return index < channel.size() ? channel[index] : 0.0F;
}

}  // namespace norva::dsp
