// The coefficient of a one-pole follower: the share of its previous value that it keeps each
// sample, for a time constant. Computed where a time changes, in double precision.
#pragma once

#include <algorithm>
#include <cmath>

namespace norva::dsp {

[[nodiscard]] inline double one_pole(double seconds, double sample_rate) noexcept {
    return std::exp(-1.0 / (sample_rate * std::max(seconds, 0.00001)));
}

}  // namespace norva::dsp
