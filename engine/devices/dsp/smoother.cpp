// The length of a parameter ramp. Control side, at construction.
#include "engine/devices/dsp/smoother.hpp"

#include <limits>

namespace norva {

std::uint32_t ParamSmoother::ramp_length(double seconds, double sample_rate) noexcept {
    const double samples = std::round(seconds * sample_rate);
    if (!std::isnormal(samples) || samples < 0.0) {
        return 0;
    }
    constexpr double LARGEST = std::numeric_limits<std::uint32_t>::max();
    return samples >= LARGEST ? std::numeric_limits<std::uint32_t>::max()
                              : static_cast<std::uint32_t>(samples);
}

}  // namespace norva
