// Coefficients of the state-variable filter. Wherever a cutoff changes.
#include "engine/devices/dsp/state_variable_filter.hpp"

#include "engine/devices/dsp/fast_math.hpp"

namespace norva {

SvfCoefficients SvfCoefficients::tuned(double cutoff_hz, double sample_rate, double k) noexcept {
    const double g = dsp::tan_pi(cutoff_hz / sample_rate);
    const double a1 = 1.0 / (1.0 + g * (g + k));
    const double a2 = g * a1;
    return {static_cast<float>(a1), static_cast<float>(a2), static_cast<float>(g * a2),
            static_cast<float>(k)};
}

}  // namespace norva
