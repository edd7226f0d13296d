// The shared building blocks of the devices, measured from outside: ramps and filter responses.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <span>
#include <vector>

#include "engine/devices/dsp/block_line.hpp"
#include "engine/devices/dsp/delay_line.hpp"
#include "engine/devices/dsp/fast_math.hpp"
#include "engine/devices/dsp/lane_width.hpp"
#include "engine/devices/dsp/lanes.hpp"
#include "engine/devices/dsp/one_pole.hpp"
#include "engine/devices/dsp/smoother.hpp"
#include "engine/devices/dsp/state_variable_filter.hpp"
#include "engine/devices/dsp/wide_lanes.hpp"

namespace norva {
namespace {

TEST(ParamSmoother, RampsFromWhereItGotToAndArrivesAfterItsLength) {
    ParamSmoother smoother(0.0F, 4);
    smoother.set_target(1.0F);
    std::vector<float> heard;
    for (int sample = 0; sample < 6; ++sample) {
        heard.push_back(smoother.next());
    }
    EXPECT_EQ(heard, (std::vector<float>{0.0F, 0.25F, 0.5F, 0.75F, 1.0F, 1.0F}));

    smoother.set_target(0.0F);
    EXPECT_EQ(smoother.next(), 1.0F);
    EXPECT_EQ(smoother.next(), 0.75F);
    // A second change within the ramp starts from 0.5, where the first had got to.
    smoother.set_target(1.0F);
    EXPECT_EQ(smoother.next(), 0.5F);
    EXPECT_EQ(smoother.next(), 0.625F);

    smoother.set_target(NAN);
    EXPECT_EQ(smoother.target(), 1.0F);
    smoother.reset();
    EXPECT_EQ(smoother.next(), 1.0F);
    EXPECT_FALSE(smoother.ramping());
}

TEST(ParamSmoother, LengthIsRoundedAndBounded) {
    EXPECT_EQ(ParamSmoother::ramp_length(0.02, 48000.0), 960U);
    EXPECT_EQ(ParamSmoother::ramp_length(0.005, 44100.0), 221U);  // 220.5 rounds up
    EXPECT_EQ(ParamSmoother::ramp_length(0.0, 48000.0), 0U);
    EXPECT_EQ(ParamSmoother::ramp_length(NAN, 48000.0), 0U);
    EXPECT_EQ(ParamSmoother::ramp_length(-1.0, 48000.0), 0U);
    EXPECT_EQ(ParamSmoother::ramp_length(1e30, 48000.0), 4294967295U);
}

// The steady peak of a filter output for a sine at the given frequency.
double steady_peak(double frequency, double cutoff, double k, float SvfOutput::*output,
                   float output_scale = 1.0F) {
    constexpr double RATE = 48000.0;
    const SvfCoefficients coefficients = SvfCoefficients::tuned(cutoff, RATE, k);
    StateVariableFilter filter;
    double peak = 0.0;
    for (int n = 0; n < 48000; ++n) {
        const auto x = static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency * n / RATE));
        const float y = filter.tick(x, coefficients).*output * output_scale;
        if (n >= 24000) {
            peak = std::max(peak, std::abs(static_cast<double>(y)));
        }
    }
    return peak;
}

double decibels(double gain) {
    return 20.0 * std::log10(gain);
}

TEST(OnePole, CoefficientMatchesItsTime) {
    EXPECT_NEAR(dsp::one_pole(0.001, 48000.0), 0.9794, 1e-4);
    EXPECT_EQ(dsp::one_pole(std::nan(""), 48000.0), dsp::one_pole(0.0, 48000.0));
}

TEST(StateVariableFilter, ButterworthOutputsAreThreeDecibelsDownAtTheCutoff) {
    const double k = SvfCoefficients::BUTTERWORTH_K;
    EXPECT_NEAR(decibels(steady_peak(1000.0, 1000.0, k, &SvfOutput::low)), -3.01, 0.02);
    EXPECT_NEAR(decibels(steady_peak(1000.0, 1000.0, k, &SvfOutput::high)), -3.01, 0.02);
    // k x band is unity at the cutoff, whatever the resonance.
    EXPECT_NEAR(steady_peak(1000.0, 1000.0, 0.5, &SvfOutput::band, 0.5F), 1.0, 0.002);
    // Far from the cutoff: the analogue Butterworth response at the bilinear transform's warped
    // frequency ratio r, 1 / sqrt(1 + r^4) for the low-pass, r^2 / sqrt(1 + r^4) for the high-pass.
    const auto warped = [](double f) {
        return std::tan(std::numbers::pi * f / 48000.0) /
               std::tan(std::numbers::pi * 1000.0 / 48000.0);
    };
    const double high_r = warped(10000.0);
    const double low_r = warped(100.0);
    EXPECT_NEAR(decibels(steady_peak(10000.0, 1000.0, k, &SvfOutput::low)),
                -10.0 * std::log10(1.0 + std::pow(high_r, 4.0)), 0.1);
    EXPECT_NEAR(decibels(steady_peak(100.0, 1000.0, k, &SvfOutput::high)),
                decibels(low_r * low_r / std::sqrt(1.0 + std::pow(low_r, 4.0))), 0.1);
}

// Both channels as lanes of one vector give each channel's own bits, through a tail that each
// flushes at its own time.
TEST(StateVariableFilter, StereoLanesGiveTheBitsOfEachChannel) {
    const SvfCoefficients to_left = SvfCoefficients::tuned(200.0, 48000.0, 0.1);
    const SvfCoefficients to_right = SvfCoefficients::tuned(9000.0, 48000.0, 1.4);
    StateVariableFilter left;
    StateVariableFilter right;
    StateVariableFilter stereo_left;
    StateVariableFilter stereo_right;
    const auto bits = [](float value) { return std::bit_cast<std::uint32_t>(value); };
    for (int round = 0; round < 2; ++round) {
        StereoFilter stereo(stereo_left, stereo_right, to_left, to_right);
        for (int n = 0; n < 30000; ++n) {
            const float x_left = n < 2000 ? std::sin(0.05F * static_cast<float>(n)) : 0.0F;
            const float x_right = n < 1000 && n % 3 == 0 ? -0.7F : 0.0F;
            const SvfOutput one_left = left.tick(x_left, to_left);
            const SvfOutput one_right = right.tick(x_right, to_right);
            const StereoFilter::Outputs both =
                stereo.tick(dsp::Float4{x_left, x_right, x_left, x_right});
            ASSERT_EQ(bits(both.low[0]), bits(one_left.low)) << n;
            ASSERT_EQ(bits(both.band[0]), bits(one_left.band)) << n;
            ASSERT_EQ(bits(both.high[0]), bits(one_left.high)) << n;
            ASSERT_EQ(bits(both.low[1]), bits(one_right.low)) << n;
            ASSERT_EQ(bits(both.band[1]), bits(one_right.band)) << n;
            ASSERT_EQ(bits(both.high[1]), bits(one_right.high)) << n;
        }
        // Handed back and taken up again, the states carry on.
        stereo.store(stereo_left, stereo_right);
    }
    EXPECT_TRUE(right.empty());
    EXPECT_TRUE(stereo_right.empty());
}

TEST(StateVariableFilter, StaysBoundedAtHighResonanceAndFlushesItsTail) {
    const SvfCoefficients sharp = SvfCoefficients::tuned(0.45 * 48000.0, 48000.0, 0.04);
    StateVariableFilter filter;
    float largest = 0.0F;
    for (int n = 0; n < 4800; ++n) {
        const float x = n % 7 == 0 ? 1.0F : -0.5F;
        const SvfOutput y = filter.tick(x, sharp);
        largest = std::max({largest, std::abs(y.low), std::abs(y.band), std::abs(y.high)});
    }
    EXPECT_LT(largest, 100.0F);
    SvfOutput y{};
    for (int n = 0; n < 480000; ++n) {
        y = filter.tick(0.0F, sharp);
    }
    EXPECT_EQ(y.low, 0.0F);
    EXPECT_EQ(y.band, 0.0F);
}

}  // namespace
}  // namespace norva

namespace norva {
namespace {

// The library's tanh in double is the reference. Relative error matters too: a drive of a small
// amount divides the result by that amount again.
TEST(FastMath, TanhStaysWithinAMillionthOfTheTrueValue) {
    double worst = 0;
    double worst_relative = 0;
    for (double x = -12.0; x <= 12.0; x += 1.0 / 4096) {
        for (const auto input : {static_cast<float>(x), static_cast<float>(x / 4096)}) {
            const double truth = std::tanh(static_cast<double>(input));
            const double error = std::abs(static_cast<double>(dsp::tanh_of(input)) - truth);
            worst = std::max(worst, error);
            if (truth != 0) {
                worst_relative = std::max(worst_relative, error / std::abs(truth));
            }
        }
    }
    EXPECT_LT(worst, 1e-6);
    EXPECT_LT(worst_relative, 1e-6);
    EXPECT_EQ(dsp::tanh_of(1e-30F), 1e-30F);
    EXPECT_EQ(dsp::tanh_of(std::numeric_limits<float>::infinity()), 1.0F);
    EXPECT_EQ(dsp::tanh_of(-std::numeric_limits<float>::max()), -1.0F);
    EXPECT_EQ(dsp::tanh_of(std::numeric_limits<float>::quiet_NaN()), 0.0F);
}

#pragma GCC diagnostic ignored "-Wpsabi"  // the eight lanes are inlined, as in the devices

dsp::Float8 saturated_lanes(dsp::Float8 lanes) {
    return dsp::flush_output_lanes<dsp::Float8, dsp::Int8>(dsp::tanh_of(lanes));
}

NORVA_WIDE_LANES void saturate_wide(const std::vector<float>& inputs, std::vector<float>& out) {
    for (std::size_t n = 0; n < inputs.size(); n += dsp::Lanes8::WIDTH) {
        dsp::Lanes8::store(&out[n], dsp::flush_output_lanes<dsp::Float8, dsp::Int8>(
                                        dsp::tanh_of(dsp::Lanes8::load(&inputs[n]))));
    }
}

// The four- and eight-lane forms must give the bits of the one-lane ones, whichever path each lane
// takes.
TEST(FastMath, LanesGiveTheBitsOfSingleValues) {
    std::vector<float> inputs{0.0F,
                              -0.0F,
                              1e-30F,
                              -1e-21F,
                              0.0625F,
                              std::nextafter(0.0625F, 0.0F),
                              9.0F,
                              std::nextafter(-9.0F, 0.0F),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::max(),
                              std::numeric_limits<float>::denorm_min(),
                              2e6F,
                              -3e7F};
    for (double x = -10.0; x <= 10.0; x += 1.0 / 1024) {
        inputs.push_back(static_cast<float>(x));
        inputs.push_back(static_cast<float>(x / 1000));
    }
    while (inputs.size() % dsp::Lanes8::WIDTH != 0) {
        inputs.push_back(0.5F);
    }
    const auto bits = [](float value) { return std::bit_cast<std::uint32_t>(value); };
    for (std::size_t n = 0; n < inputs.size(); n += dsp::LANES) {
        const dsp::Float4 lanes = dsp::load4(&inputs[n]);
        const dsp::Float4 tanh = dsp::tanh_of(lanes);
        const dsp::Float4 flushed = dsp::flush4(lanes);
        const dsp::Float4 output = dsp::flush_output4(lanes);
        const dsp::Float4 cleaned = dsp::clean_input4(lanes);
        for (std::size_t k = 0; k < dsp::LANES; ++k) {
            const float x = inputs[n + k];
            EXPECT_EQ(bits(tanh[k]), bits(dsp::tanh_of(x))) << x;
            EXPECT_EQ(bits(flushed[k]), bits(dsp::flush(x))) << x;
            EXPECT_EQ(bits(output[k]), bits(dsp::flush_output(x))) << x;
            EXPECT_EQ(bits(cleaned[k]), bits(dsp::clean_input(x))) << x;
        }
    }
    // Eight lanes give the same bits, as two halves of SSE2 and, where it runs, as AVX2.
    std::vector<float> narrow(inputs.size());
    std::vector<float> wide(inputs.size());
    for (std::size_t n = 0; n < inputs.size(); n += dsp::Lanes8::WIDTH) {
        dsp::Lanes8::store(&narrow[n], saturated_lanes(dsp::Lanes8::load(&inputs[n])));
    }
    if (dsp::widest_lanes() != dsp::LaneWidth::Four) {
        saturate_wide(inputs, wide);
    } else {
        wide = narrow;
    }
    for (std::size_t n = 0; n < inputs.size(); ++n) {
        const float expected = dsp::flush_output(dsp::tanh_of(inputs[n]));
        EXPECT_EQ(bits(narrow[n]), bits(expected)) << inputs[n];
        EXPECT_EQ(bits(wide[n]), bits(expected)) << inputs[n];
    }
}

// Rows of lines to rows of samples and back, for every count up to two passes of four lanes.
TEST(Lanes, TransposesKeepEverySampleInItsPlace) {
    constexpr std::size_t LINES = 8;
    constexpr std::size_t STRIDE = 16;
    for (std::size_t count = 0; count <= STRIDE; ++count) {
        std::vector<float> rows(LINES * STRIDE, -1.0F);
        for (std::size_t line = 0; line < LINES; ++line) {
            for (std::size_t t = 0; t < count; ++t) {
                rows[line * STRIDE + t] = static_cast<float>(line * 100 + t);
            }
        }
        std::vector<float> frames(STRIDE * (LINES + 4), -2.0F);
        std::array<float*, LINES> lines{};
        std::array<const float*, LINES> read{};
        for (std::size_t line = 0; line < LINES; ++line) {
            lines[line] = rows.data() + line * STRIDE;
            read[line] = lines[line];
        }
        dsp::rows_to_frames(read, count, frames.data(), LINES + 4);
        for (std::size_t t = 0; t < count; ++t) {
            for (std::size_t line = 0; line < LINES; ++line) {
                ASSERT_EQ(frames[t * (LINES + 4) + line], static_cast<float>(line * 100 + t));
            }
            ASSERT_EQ(frames[t * (LINES + 4) + LINES], -2.0F);
        }
        std::vector<float> kept = rows;
        std::fill(rows.begin(), rows.end(), -1.0F);
        dsp::frames_to_rows(frames.data(), LINES + 4, count, lines);
        EXPECT_EQ(rows, kept) << count;
    }
}

// A line read and written a block at a time holds what a line stepped one sample at a time holds,
// across its end, with blocks that straddle it, and while it fills again after forgetting.
TEST(BlockLine, BlocksReadAndWriteAsSingleSamplesDo) {
    for (const std::size_t block : {1U, 3U, 4U, 7U, 10U}) {
        dsp::DelayLine one_by_one(10);
        std::vector<float> samples(10, -1.0F);
        dsp::BlockLine blocks(samples);
        float next = 1.0F;
        for (int round = 0; round < 12; ++round) {
            if (round == 7) {
                one_by_one.forget();
                blocks.forget();
            }
            const std::size_t count = round % 3 == 2 ? block / 2 + 1 : block;
            const dsp::LineBlock places = blocks.next(count);
            for (std::size_t t = 0; t < count; ++t) {
                ASSERT_EQ(places[t], one_by_one.oldest()) << block << " " << round << " " << t;
                one_by_one.write(next + static_cast<float>(t));
            }
            if (round % 2 == 1) {
                // Written through its stretches, which must cover the block once, in order.
                std::size_t covered = 0;
                dsp::for_each_stretch(
                    std::array{places}, count,
                    [&](std::size_t from, std::size_t to, const std::array<float*, 1>& at) {
                        ASSERT_EQ(from, covered);
                        ASSERT_GT(to, from);
                        for (std::size_t t = from; t < to; ++t) {
                            at[0][t - from] = next + static_cast<float>(t);
                        }
                        covered = to;
                    });
                ASSERT_EQ(covered, count);
            } else {
                for (std::size_t t = 0; t < count; ++t) {
                    places[t] = next + static_cast<float>(t);
                }
            }
            next += static_cast<float>(count);
            blocks.advance(count);
        }
    }
}

TEST(FastMath, SineOfTurnsStaysWithinATenMillionthOfTheTrueValue) {
    double worst = 0;
    for (double turns = -3.0; turns <= 3.0; turns += 1.0 / 8191) {
        worst = std::max(
            worst, std::abs(dsp::sin_turns(turns) - std::sin(2.0 * std::numbers::pi * turns)));
    }
    EXPECT_LT(worst, 1e-7);
    EXPECT_EQ(dsp::sin_turns(0.0), 0.0);
    EXPECT_LE(dsp::sin_turns(0.25), 1.0);
    EXPECT_NEAR(dsp::sin_turns(0.25), 1.0, 1e-10);
    EXPECT_NEAR(dsp::sin_turns(1e6 + 0.75), -1.0, 1e-9);
    EXPECT_EQ(dsp::sin_turns(std::numeric_limits<double>::quiet_NaN()), 0.0);
}

// Relative error for e^y, absolute error in decibels for the logarithm, as the devices use them.
TEST(FastMath, ExpLogAndTanStayWithinTheirBounds) {
    double worst_exp = 0;
    for (double y = -700.0; y <= 700.0; y += 1.0 / 64) {
        worst_exp = std::max(worst_exp, std::abs(dsp::exp_of(y) / std::exp(y) - 1.0));
    }
    EXPECT_LT(worst_exp, 1e-12);
    double worst_decibels = 0;
    for (double x = 1e-300; x < 1e300; x *= 1.0137) {
        worst_decibels =
            std::max(worst_decibels, std::abs(20.0 * dsp::log10_of(x) - 20.0 * std::log10(x)));
    }
    EXPECT_LT(worst_decibels, 1e-9);
    EXPECT_NEAR(dsp::exp10_of(-6.0 / 20), std::pow(10.0, -0.3), 1e-15);
    EXPECT_EQ(dsp::exp_of(-1000.0), 0.0);
    EXPECT_EQ(dsp::exp_of(1000.0), HUGE_VAL);
    EXPECT_EQ(dsp::log_of(1.0), 0.0);
    EXPECT_EQ(dsp::log_of(0.0), -HUGE_VAL);
    EXPECT_TRUE(std::isnan(dsp::log_of(-1.0)));
    double worst_tan = 0;
    for (double x = -0.45; x <= 0.45; x += 1.0 / 8192) {
        const double truth = std::tan(std::numbers::pi * x);
        worst_tan =
            std::max(worst_tan, std::abs(dsp::tan_pi(x) - truth) / std::max(std::abs(truth), 1e-3));
    }
    EXPECT_LT(worst_tan, 1e-9);
    EXPECT_NEAR(dsp::exp2_of(-12.5), std::exp2(-12.5), 1e-16);
}

}  // namespace
}  // namespace norva

namespace norva {
namespace {

#pragma GCC diagnostic ignored "-Wpsabi"  // the eight lanes are inlined, as in the devices

// Pairs on which the processor's minimum, maximum and blend have their own rules: equal values of
// either sign, NaN on either side, and -0 as a sign to pick by.
constexpr std::array<std::array<float, 2>, 8> AWKWARD_PAIRS{{{1.0F, 2.0F},
                                                             {2.0F, 1.0F},
                                                             {0.0F, -0.0F},
                                                             {-0.0F, 0.0F},
                                                             {NAN, 1.0F},
                                                             {1.0F, NAN},
                                                             {-NAN, -3.0F},
                                                             {-1e-40F, 5.0F}}};

struct LaneResults {
    std::array<float, 8> least;
    std::array<float, 8> most;
    std::array<float, 8> by_sign;
    unsigned signs = 0;
};

template <class Floats, class Ints, class Lanes>
LaneResults lane_results(const float* a, const float* b) {
    LaneResults results;
    for (std::size_t at = 0; at < 8; at += Lanes::WIDTH) {
        const Floats x = Lanes::load(a + at);
        const Floats y = Lanes::load(b + at);
        Lanes::store(&results.least[at], dsp::min_lanes(x, y));
        Lanes::store(&results.most[at], dsp::max_lanes(x, y));
        Lanes::store(&results.by_sign[at], dsp::select_by_sign<Floats, Ints>(x, y, x + y));
    }
    return results;
}

NORVA_WIDE_LANES LaneResults wide_lane_results(const float* a, const float* b) {
    LaneResults results = lane_results<dsp::Float8, dsp::Int8, dsp::Lanes8>(a, b);
    results.signs = dsp::sign_bits8(__builtin_bit_cast(dsp::Int8, dsp::Lanes8::load(a)));
    return results;
}

// Each lane operation keeps its rule for every lane at four lanes, at eight as two halves, and at
// eight on the processor's own instructions where it has them: `b` where a pair is equal or
// unordered, a sign read from its bit.
TEST(LaneOperations, KeepTheirRulesForEqualValuesNanAndSignsAtEveryWidth) {
    std::array<float, 8> a{};
    std::array<float, 8> b{};
    for (std::size_t lane = 0; lane < 8; ++lane) {
        a[lane] = AWKWARD_PAIRS[lane][0];
        b[lane] = AWKWARD_PAIRS[lane][1];
    }
    const auto bits = [](float value) { return std::bit_cast<std::uint32_t>(value); };
    const LaneResults four = lane_results<dsp::Float4, dsp::Int4, dsp::Lanes4>(a.data(), b.data());
    const LaneResults eight = lane_results<dsp::Float8, dsp::Int8, dsp::Lanes8>(a.data(), b.data());
    std::vector<LaneResults> forms{four, eight};
    if (dsp::widest_lanes() != dsp::LaneWidth::Four) {
        forms.push_back(wide_lane_results(a.data(), b.data()));
        EXPECT_EQ(forms.back().signs, 0b1100'1000U);
    }
    for (const LaneResults& form : forms) {
        for (std::size_t lane = 0; lane < 8; ++lane) {
            const float x = a[lane];
            const float y = b[lane];
            EXPECT_EQ(bits(form.least[lane]), bits(x < y ? x : y)) << lane;
            EXPECT_EQ(bits(form.most[lane]), bits(x > y ? x : y)) << lane;
            EXPECT_EQ(bits(form.by_sign[lane]), bits(std::signbit(x) ? y : x + y)) << lane;
        }
    }

    const dsp::Float4 low{a[0], a[1], a[2], a[3]};
    const dsp::Float4 high{a[4], a[5], a[6], a[7]};
    EXPECT_EQ(dsp::sign_bits4(low < 0.0F), 0U);
    EXPECT_EQ(dsp::sign_bits4(std::bit_cast<dsp::Int4>(high)), 0b1100U);
    const dsp::Float4 most = dsp::max4(low, dsp::Float4{b[0], b[1], b[2], b[3]});
    for (std::size_t lane = 0; lane < 4; ++lane) {
        EXPECT_EQ(bits(most[lane]), bits(a[lane] > b[lane] ? a[lane] : b[lane])) << lane;
    }
}

}  // namespace
}  // namespace norva
