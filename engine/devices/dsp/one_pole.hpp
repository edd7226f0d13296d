// The coefficient of a one-pole follower: the share of its previous value that it keeps each
// sample, so that it covers 63 % of a step in a time constant. Computed where a time changes, in
// double precision.
#pragma once

#include <algorithm>
#include <cmath>

namespace norva::dsp {

// A time under 10 µs, or one that is not a finite number, counts as 10 µs.
[[nodiscard]] inline double one_pole(double seconds, double sample_rate) noexcept {
    constexpr double SHORTEST_SECONDS = 0.00001;
    const double time =
        std::isfinite(seconds) ? std::max(seconds, SHORTEST_SECONDS) : SHORTEST_SECONDS;
    return std::exp(-1.0 / (sample_rate * time));
}

}  // namespace norva::dsp
