// Per-sample transcendental functions of our own, so that a device costs the same on every system:
// some C libraries take many times longer than others for these and round them differently.
// Within 1e-6 of the true value over all finite inputs. Pure; any thread.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "engine/devices/dsp/lanes.hpp"
#include "engine/devices/dsp/wide_lanes.hpp"

// The forms on eight lanes are inlined wherever they are used, as in wide_lanes.hpp.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace norva::dsp {

namespace tanh_parts {

inline constexpr float LOG2_E = 1.44269504F;
inline constexpr float LN_2_HIGH = 0.693145752F;  // ln 2 split, so that k ln 2 is exact to 2^-28
inline constexpr float LN_2_LOW = 1.42860677e-06F;

// The odd series to x^7, whose remainder is below 1e-12 for |x| < 0.0625; near 0 the form below
// would lose the low bits to its subtraction.
template <class T>
[[nodiscard, gnu::always_inline]] inline T near_zero(T x) noexcept {
    const T q = x * x;
    return x * (1.0F + q * (-1.0F / 3 + q * (2.0F / 15 + q * (-17.0F / 315))));
}

// e^z to z^7 / 7!, for |z| <= ln 2 / 2.
template <class T>
[[nodiscard, gnu::always_inline]] inline T exp_series(T z) noexcept {
    return 1.0F +
           z * (1.0F + z * (1.0F / 2 +
                            z * (1.0F / 6 +
                                 z * (1.0F / 24 +
                                      z * (1.0F / 120 + z * (1.0F / 720 + z * (1.0F / 5040)))))));
}

}  // namespace tanh_parts

// tanh, with NaN as 0, within 2e-7 of the true value and 1e-6 of it relatively. Past |x| = 9 it is
// 1 to within 3e-8. In float: e^2x from its series to z^7 / 7! (remainder below 2e-7 of it), so
// that one division and no conversion remain.
[[nodiscard]] inline float tanh_of(float x) noexcept {
    using namespace tanh_parts;
    if (!(std::abs(x) < 9.0F)) {
        return std::isnan(x) ? 0.0F : std::copysign(1.0F, x);
    }
    if (std::abs(x) < 0.0625F) {
        return near_zero(x);
    }
    const float y = 2.0F * x;
    const float scaled = y * LOG2_E;
    const auto k = static_cast<std::int32_t>(scaled < 0 ? scaled - 0.5F : scaled + 0.5F);
    const float z = (y - static_cast<float>(k) * LN_2_HIGH) - static_cast<float>(k) * LN_2_LOW;
    const float e = exp_series(z) * std::bit_cast<float>(static_cast<std::uint32_t>(k + 127) << 23);
    return (e - 1.0F) / (e + 1.0F);
}

// The same on four or eight lanes at once, to the same bits: every lane takes each path, and keeps
// the one that its value calls for. In two halves, so that a loop may run each over a pass in
// turn, with chains half as long: e^2x of each lane (of 0 where |x| is not below 9), then the
// ratio and the choice of path.
template <class Floats, class Ints>
[[nodiscard, gnu::always_inline]] inline Floats tanh_exp_lanes(Floats x) noexcept {
    using namespace tanh_parts;
    const Ints magnitude = __builtin_bit_cast(Ints, x) & 0x7FFFFFFF;
    const Ints inside = __builtin_bit_cast(Floats, magnitude) < 9.0F;
    const Floats y = 2.0F * select_lanes(inside, x, Floats{});
    const Floats scaled = y * LOG2_E;
    const Ints k = __builtin_convertvector(
        select_lanes<Floats>(scaled < 0.0F, scaled - 0.5F, scaled + 0.5F), Ints);
    const Floats whole = __builtin_convertvector(k, Floats);
    const Floats z = (y - whole * LN_2_HIGH) - whole * LN_2_LOW;
    return exp_series(z) * __builtin_bit_cast(Floats, (k + 127) << 23);
}

template <class Floats, class Ints>
[[nodiscard, gnu::always_inline]] inline Floats tanh_from_exp_lanes(Floats x, Floats e) noexcept {
    const Ints bits = __builtin_bit_cast(Ints, x);
    const Ints magnitude = bits & 0x7FFFFFFF;
    const Floats size = __builtin_bit_cast(Floats, magnitude);
    const Ints inside = size < 9.0F;
    const Ints not_nan = magnitude <= std::bit_cast<std::int32_t>(HUGE_VALF);
    const Floats outside = __builtin_bit_cast(
        Floats, ((bits & std::bit_cast<std::int32_t>(-0.0F)) | std::bit_cast<std::int32_t>(1.0F)) &
                    not_nan);
    const Floats far = (e - 1.0F) / (e + 1.0F);
    return select_lanes(inside, select_lanes<Floats>(size < 0.0625F, tanh_parts::near_zero(x), far),
                        outside);
}

template <class Floats, class Ints>
[[nodiscard, gnu::always_inline]] inline Floats tanh_lanes(Floats x) noexcept {
    return tanh_from_exp_lanes<Floats, Ints>(x, tanh_exp_lanes<Floats, Ints>(x));
}

[[nodiscard]] inline Float4 tanh_of(Float4 x) noexcept {
    return tanh_lanes<Float4, Int4>(x);
}

[[nodiscard, gnu::always_inline]] inline Float8 tanh_of(Float8 x) noexcept {
    return tanh_lanes<Float8, Int8>(x);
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

// e^y: y = k ln 2 + z with |z| <= ln 2 / 2, 2^k set in the exponent bits and e^z from its series
// to z^10 / 10!, which leaves less than 1e-12 of it. 0 below -708, infinity above 709, NaN kept.
[[nodiscard]] inline double exp_of(double y) noexcept {
    if (!(y > -708.0 && y < 709.0)) {
        return std::isnan(y) ? y : (y > 0 ? HUGE_VAL : 0.0);
    }
    constexpr double LOG2_E = 1.4426950408889634;
    constexpr double LN_2_HIGH = 0.6931471803691238;  // ln 2 split, so that k ln 2 is exact
    constexpr double LN_2_LOW = 1.9082149292705877e-10;
    const double scaled = y * LOG2_E;
    const auto k = static_cast<std::int64_t>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
    const double z = (y - static_cast<double>(k) * LN_2_HIGH) - static_cast<double>(k) * LN_2_LOW;
    double sum = 1.0 / 3628800;
    for (const double term : {1.0 / 362880, 1.0 / 40320, 1.0 / 5040, 1.0 / 720, 1.0 / 120, 1.0 / 24,
                              1.0 / 6, 0.5, 1.0, 1.0}) {
        sum = sum * z + term;
    }
    return sum * std::bit_cast<double>(static_cast<std::uint64_t>(k + 1023) << 52);
}

// The natural logarithm: x = m 2^e with m within a factor sqrt 2 of 1, and ln m = 2 atanh s for
// s = (m - 1) / (m + 1), |s| <= 0.172, from its series to s^15 / 15, which leaves less than 1e-13.
// Zero, negative, subnormal and non-finite inputs go to the library, which answers them exactly.
[[nodiscard]] inline double log_of(double x) noexcept {
    if (!(x >= 2.2250738585072014e-308 && x < HUGE_VAL)) {
        return std::log(x);
    }
    constexpr double LN_2 = 0.6931471805599453;
    const auto bits = std::bit_cast<std::uint64_t>(x);
    auto exponent = static_cast<std::int64_t>(bits >> 52) - 1023;
    double m = std::bit_cast<double>((bits & 0x000F'FFFF'FFFF'FFFFULL) | 0x3FF0'0000'0000'0000ULL);
    if (m > 1.4142135623730951) {
        m *= 0.5;
        ++exponent;
    }
    const double s = (m - 1.0) / (m + 1.0);
    const double q = s * s;
    double sum = 1.0 / 15;
    for (const double term : {1.0 / 13, 1.0 / 11, 1.0 / 9, 1.0 / 7, 1.0 / 5, 1.0 / 3, 1.0}) {
        sum = sum * q + term;
    }
    return static_cast<double>(exponent) * LN_2 + 2.0 * s * sum;
}

// 2^y and tan(pi x), for pitches and filter coefficients; tan(pi x) for |x| < 0.5 as a filter's
// cutoff over its rate, which keeps the cosine from 0.
[[nodiscard]] inline double exp2_of(double y) noexcept {
    return exp_of(y * 0.6931471805599453);
}
[[nodiscard]] inline double tan_pi(double x) noexcept {
    return sin_turns(0.5 * x) / sin_turns(0.5 * x + 0.25);
}

// Decibels and gains, through the two above.
[[nodiscard]] inline double log10_of(double x) noexcept {
    return log_of(x) * 0.4342944819032518;
}
[[nodiscard]] inline double exp10_of(double y) noexcept {
    return exp_of(y * 2.302585092994046);
}

}  // namespace norva::dsp

#pragma GCC diagnostic pop
