// Figures measured on rendered audio, for the device tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>

namespace norva::test {

inline double peak(std::span<const float> samples, std::size_t first, std::size_t end) {
    double largest = 0.0;
    for (std::size_t n = first; n < std::min(end, samples.size()); ++n) {
        largest = std::max(largest, std::abs(static_cast<double>(samples[n])));
    }
    return largest;
}

inline double rms(std::span<const float> samples, std::size_t first, std::size_t end) {
    double sum = 0.0;
    end = std::min(end, samples.size());
    for (std::size_t n = first; n < end; ++n) {
        sum += static_cast<double>(samples[n]) * samples[n];
    }
    return end > first ? std::sqrt(sum / static_cast<double>(end - first)) : 0.0;
}

// From the rising zero crossings, located between samples by linear interpolation.
inline double frequency(std::span<const float> samples, std::size_t first, std::size_t end,
                        double sample_rate) {
    double first_crossing = -1.0;
    double last_crossing = -1.0;
    int crossings = 0;
    for (std::size_t n = first + 1; n < std::min(end, samples.size()); ++n) {
        if (samples[n - 1] < 0.0F && samples[n] >= 0.0F) {
            const double at = static_cast<double>(n - 1) +
                              samples[n - 1] / (static_cast<double>(samples[n - 1]) - samples[n]);
            if (first_crossing < 0.0) {
                first_crossing = at;
            } else {
                ++crossings;
            }
            last_crossing = at;
        }
    }
    return crossings == 0 ? 0.0 : crossings * sample_rate / (last_crossing - first_crossing);
}

inline double decibels(double gain) {
    return 20.0 * std::log10(gain);
}

}  // namespace norva::test
