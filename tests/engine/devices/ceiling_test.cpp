// The limiter heard from outside: no sample over the ceiling, peaks between samples held with
// true peak, its latencies, and the compensated gain.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "tests/engine/devices/device_render.hpp"
#include "tests/engine/devices/signal_measure.hpp"

namespace norva {
namespace {

enum Param : std::uint32_t { Ceiling, Gain, Compensate, Lookahead, ReleaseMode, Release, TruePeak };

std::unique_ptr<DeviceProcessor> limiter(
    std::initializer_list<std::pair<std::uint32_t, float>> values) {
    return test::make_device(DeviceKind::Ceiling, values);
}

std::vector<float> sine(std::size_t frames, double hertz, double phase, double amplitude) {
    std::vector<float> wave(frames);
    for (std::size_t n = 0; n < frames; ++n) {
        wave[n] = static_cast<float>(
            amplitude * std::sin(2.0 * std::numbers::pi * hertz * n / 48000.0 + phase));
    }
    return wave;
}

// A sine at a quarter of the rate has samples A sin(p), A cos(p), -A sin(p), ...: its amplitude,
// the peak between the samples, is the length of any two neighbours as a vector.
double quarter_rate_amplitude(const std::vector<float>& wave, std::size_t first) {
    double largest = 0.0;
    for (std::size_t n = first; n + 1 < wave.size(); ++n) {
        largest = std::max(largest, std::hypot(static_cast<double>(wave[n]), wave[n + 1]));
    }
    return largest;
}

TEST(Ceiling, TruePeakHoldsThePeaksBetweenSamples) {
    // 12 kHz at 45 degrees: every sample is at -3 dB, the wave itself reaches 0 dB between them.
    const std::vector<float> input = sine(48000, 12000.0, std::numbers::pi / 4.0, 1.0);
    ASSERT_NEAR(test::decibels(test::peak(input, 0, input.size())), -3.01, 0.01);

    auto sample_peak = limiter({});
    const test::Rendered passed = test::render(*sample_peak, input, {}, {});
    EXPECT_NEAR(test::decibels(quarter_rate_amplitude(passed.left, 24000)), 0.0, 0.01);

    auto true_peak = limiter({{TruePeak, 1.0F}});
    const test::Rendered held = test::render(*true_peak, input, {}, {});
    const double heard = test::decibels(quarter_rate_amplitude(held.left, 24000));
    EXPECT_LE(heard, -0.3 + 0.005);
    EXPECT_GE(heard, -0.4);
}

TEST(Ceiling, NoSampleGoesOverTheCeiling) {
    std::vector<float> square(96000);
    for (std::size_t n = 0; n < square.size(); ++n) {
        square[n] = (n / 50) % 2 == 0 ? 1.0F : -1.0F;
    }
    const float ceiling = std::pow(10.0F, -0.3F / 20.0F);
    for (const float lookahead : {0.0F, 0.0015F, 0.005F}) {
        for (const float release_mode : {0.0F, 1.0F}) {
            auto device =
                limiter({{Gain, 24.0F}, {Lookahead, lookahead}, {ReleaseMode, release_mode}});
            const test::Rendered heard = test::render(*device, square, {}, {});
            EXPECT_LE(test::peak(heard.left, 0, heard.left.size()), ceiling);
            EXPECT_GT(test::peak(heard.left, 48000, 96000), 0.9 * ceiling);
            EXPECT_GT(device->gain_reduction(), 20.0F);
        }
    }
}

TEST(Ceiling, LatencyFollowsLookaheadAndTruePeak) {
    struct Case {
        float lookahead;
        float true_peak;
        std::uint32_t latency;
    };
    for (const Case& c : {Case{0.0F, 0.0F, 0}, Case{0.0F, 1.0F, 28}, Case{0.0015F, 0.0F, 72},
                          Case{0.0015F, 1.0F, 84}, Case{0.005F, 1.0F, 252}}) {
        auto device = limiter({{Lookahead, c.lookahead}, {TruePeak, c.true_peak}});
        EXPECT_EQ(device->latency(), c.latency) << c.lookahead << " " << c.true_peak;
        EXPECT_EQ(device->max_latency(), 252U);
    }
}

TEST(Ceiling, CompensatedGainLeavesQuietSoundAtItsLevel) {
    auto device = limiter({{Gain, 12.0F}, {Compensate, 1.0F}});
    const std::vector<float> input = sine(9600, 1000.0, 0.0, 0.01);
    const test::Rendered heard = test::render(*device, input, {}, {});
    for (std::size_t n = 0; n < 72; ++n) {
        ASSERT_EQ(heard.left[n], 0.0F);
    }
    for (std::size_t n = 72; n < 9600; ++n) {
        ASSERT_NEAR(heard.left[n], input[n - 72], 1e-8F) << n;
    }
    EXPECT_EQ(device->gain_reduction(), 0.0F);
}

}  // namespace
}  // namespace norva
