// Per-sample transcendental functions of our own, so that a device costs the same on every system:
// some C libraries take many times longer than others for these and round them differently.
// Within 1e-6 of the true value over all finite inputs. Pure; any thread.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

namespace norva::dsp {

// tanh, with NaN as 0, within 2e-7 of the true value and 1e-6 of it relatively. Past |x| = 9 it is
// 1 to within 3e-8. In float: e^2x from its series to z^7 / 7! (remainder below 2e-7 of it), so
// that one division and no conversion remain.
[[nodiscard]] inline float tanh_of(float x) noexcept {
    if (!(std::abs(x) < 9.0F)) {
        return std::isnan(x) ? 0.0F : std::copysign(1.0F, x);
    }
    if (std::abs(x) < 0.0625F) {
        // The odd series to x^7, whose remainder is below 1e-12 here; near 0 the form below
        // would lose the low bits to its subtraction.
        const float q = x * x;
        return x * (1.0F + q * (-1.0F / 3 + q * (2.0F / 15 + q * (-17.0F / 315))));
    }
    constexpr float LOG2_E = 1.44269504F;
    constexpr float LN_2_HIGH = 0.693145752F;  // ln 2 split, so that k ln 2 is exact to 2^-28
    constexpr float LN_2_LOW = 1.42860677e-06F;
    const float y = 2.0F * x;
    const float scaled = y * LOG2_E;
    const auto k = static_cast<std::int32_t>(scaled < 0 ? scaled - 0.5F : scaled + 0.5F);
    const float z = (y - static_cast<float>(k) * LN_2_HIGH) - static_cast<float>(k) * LN_2_LOW;
    const float series =
        1.0F +
        z * (1.0F +
             z * (1.0F / 2 +
                  z * (1.0F / 6 +
                       z * (1.0F / 24 + z * (1.0F / 120 + z * (1.0F / 720 + z * (1.0F / 5040)))))));
    const float e = series * std::bit_cast<float>(static_cast<std::uint32_t>(k + 127) << 23);
    return (e - 1.0F) / (e + 1.0F);
}

// sin(2 pi turns), within 1e-7 of the true value while |turns| < 2^52: the turns are folded into a
// quarter either side of 0, where the Taylor series to x^15 / 15! leaves less than 1e-11 and,
// ending on a negative term, never passes 1.
[[nodiscard]] inline double sin_turns(double turns) noexcept {
    if (!(std::abs(turns) < 4503599627370496.0)) {
        return 0.0;
    }
    const auto whole = static_cast<std::int64_t>(turns < 0 ? turns - 0.5 : turns + 0.5);
    double r = turns - static_cast<double>(whole);  // -0.5 to 0.5
    if (r > 0.25) {
        r = 0.5 - r;
    } else if (r < -0.25) {
        r = -0.5 - r;
    }
    const double x = 6.283185307179586 * r;
    const double q = x * x;
    constexpr std::array<double, 8> SERIES{
        1.0,          -1.0 / 6,        1.0 / 120,        -1.0 / 5040,
        1.0 / 362880, -1.0 / 39916800, 1.0 / 6227020800, -1.0 / 1307674368000};
    double sum = SERIES.back();
    for (auto term = SERIES.rbegin() + 1; term != SERIES.rend(); ++term) {
        sum = sum * q + *term;
    }
    return x * sum;
}

}  // namespace norva::dsp
