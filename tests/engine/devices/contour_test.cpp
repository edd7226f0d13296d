// The equaliser, measured with steady sines against the analogue responses its bands are drawn
// from, mapped through the bilinear transform.
#include "engine/devices/contour.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>

#include "tests/engine/devices/device_render.hpp"
#include "tests/engine/devices/sine_probe.hpp"

namespace norva {
namespace {

enum : std::uint32_t {
    HpOn = 0,
    HpFreq,
    HpQ,
    HpSlope,
    LowOn,
    LowFreq,
    LowGain,
    LowQ,
    Bell1On,
    Bell1Freq,
    Bell1Gain,
    Bell1Q,
    HighOn = 20,
    HighFreq,
    HighGain,
    HighQ,
    LpOn,
    LpFreq,
    LpQ,
    LpSlope,
    Output,
};

std::unique_ptr<DeviceProcessor> make(std::initializer_list<std::pair<std::uint32_t, float>> params,
                                      float rate = 48000.0F) {
    auto device = test::make_device(contour::DESCRIPTOR, rate);
    for (const auto& [id, value] : params) {
        device->set_param(id, value);
    }
    device->reset();
    return device;
}

// The analogue frequency that the bilinear transform maps `hz` to, relative to `corner`.
double warped(double hz, double corner, double rate = 48000.0) {
    return std::tan(std::numbers::pi * hz / rate) / std::tan(std::numbers::pi * corner / rate);
}

TEST(Contour, AtItsDefaultsChangesNoBit) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> sample(-1.0F, 1.0F);
    std::vector<float> left(20000);
    std::vector<float> right(20000);
    for (std::size_t n = 0; n < left.size(); ++n) {
        left[n] = sample(random);
        right[n] = sample(random) * 1e-3F;
    }
    auto device = make({});
    const test::Rendered out = test::render(*device, left, right, {}, {.block_frames = 127});
    EXPECT_EQ(out.left, left);
    EXPECT_EQ(out.right, right);
}

TEST(Contour, CutsAreButterworthOfTheirOrder) {
    // |H|^2 = 1 / (1 + w^2n) for the high cut, 1 / (1 + w^-2n) for the low cut.
    struct Case {
        std::uint32_t on, freq, slope;
        bool high_cut;
    };
    for (const Case c : {Case{HpOn, HpFreq, HpSlope, false}, Case{LpOn, LpFreq, LpSlope, true}}) {
        for (const float slope : {0.0F, 1.0F, 2.0F}) {
            const double order = 2.0 * std::pow(2.0, slope);
            for (const double hz : {250.0, 500.0, 1000.0, 2000.0, 4000.0}) {
                auto device = make({{c.on, 1.0F}, {c.freq, 1000.0F}, {c.slope, slope}});
                const double w = warped(hz, 1000.0);
                const double expected =
                    -10.0 * std::log10(1.0 + std::pow(c.high_cut ? w : 1.0 / w, 2.0 * order));
                const double measured = test::sine_gain_db(*device, hz);
                if (expected > -60.0) {
                    EXPECT_NEAR(measured, expected, 0.02)
                        << (c.high_cut ? "high cut " : "low cut ") << slope << " at " << hz;
                } else {
                    EXPECT_LT(measured, -59.0);
                }
            }
        }
    }
}

TEST(Contour, BellFollowsItsAnalogueResponse) {
    // (s^2 + s A/Q + 1) / (s^2 + s / (A Q) + 1) with A^2 the gain at the centre.
    for (const float gain : {12.0F, -9.0F}) {
        const double a = std::pow(10.0, gain / 40.0);
        for (const double hz : {100.0, 500.0, 700.0, 1000.0, 1400.0, 3000.0}) {
            auto device = make({{Bell1Freq, 1000.0F}, {Bell1Gain, gain}, {Bell1Q, 2.0F}});
            const std::complex<double> s(0.0, warped(hz, 1000.0));
            const double expected =
                20.0 *
                std::log10(std::abs((s * s + s * a / 2.0 + 1.0) / (s * s + s / (a * 2.0) + 1.0)));
            EXPECT_NEAR(test::sine_gain_db(*device, hz), expected, 0.02) << gain << " at " << hz;
        }
    }
}

TEST(Contour, AGlideEndsOnTheResponseOfItsTarget) {
    // The bell glides from 0 to +12 dB over 20 ms and must then give all of its 12 dB.
    auto device = make({{Bell1Freq, 1000.0F}});
    const test::Stereo tone = test::sine(1000.0, 48000);
    const DeviceEvent louder = DeviceEvent::param_change(0, Bell1Gain, 12.0F);
    const test::Rendered out =
        test::render(*device, tone.left, tone.right, std::span(&louder, 1), {.block_frames = 64});
    EXPECT_NEAR(test::decibels(test::rms(out.left, 24000, 48000) / std::sqrt(0.5)), 12.0, 0.002);
}

TEST(Contour, ShelvesReachTheirGainFarFromTheCorner) {
    auto low = make({{LowFreq, 1000.0F}, {LowGain, 6.0F}});
    EXPECT_NEAR(test::sine_gain_db(*low, 20.0), 6.0, 0.02);
    EXPECT_NEAR(test::sine_gain_db(*low, 16000.0), 0.0, 0.05);
    auto high = make({{HighFreq, 1000.0F}, {HighGain, -12.0F}});
    EXPECT_NEAR(test::sine_gain_db(*high, 20000.0), -12.0, 0.05);
    EXPECT_NEAR(test::sine_gain_db(*high, 20.0), 0.0, 0.02);
}

TEST(Contour, OutputGainScalesEverything) {
    auto device = make({{Output, -24.0F}});
    std::vector<float> input{0.5F, -1.0F, 0.25F};
    const test::Rendered out = test::render(*device, input, {}, {});
    for (std::size_t n = 0; n < input.size(); ++n) {
        EXPECT_FLOAT_EQ(out.left[n], input[n] * 0.063095734F);
    }
}

TEST(Contour, TurningACutOnFadesItInOverTenMilliseconds) {
    // A 50 Hz sine under a 2 kHz low cut: full level before, gone 480 samples after the switch.
    auto device = make({{HpFreq, 2000.0F}, {HpSlope, 2.0F}});
    const test::Stereo input = test::sine(50.0, 4800);
    const DeviceEvent on = DeviceEvent::param_change(960, HpOn, 1.0F);
    const test::Rendered out =
        test::render(*device, input.left, input.right, std::span(&on, 1), {.block_frames = 64});
    EXPECT_EQ(std::vector<float>(out.left.begin(), out.left.begin() + 960),
              std::vector<float>(input.left.begin(), input.left.begin() + 960));
    EXPECT_GT(test::peak(out.left, 960, 1200), 0.02);
    EXPECT_LT(test::peak(out.left, 960 + 480 + 480, 4800), 0.01);
}

TEST(Contour, ScopeHoldsTheNewestFullRingOnly) {
    auto device = make({});
    std::vector<float> scope(8192);
    std::vector<float> input(3000);
    for (std::size_t n = 0; n < input.size(); ++n) {
        input[n] = static_cast<float>(n) * 1e-4F;
    }
    (void)test::render(*device, std::span(input).first(2047), {}, {});
    EXPECT_EQ(device->read_scope(scope), 0U);
    (void)test::render(*device, std::span(input).subspan(2047), {}, {});
    ASSERT_EQ(device->read_scope(scope), 2048U);
    EXPECT_EQ(scope[0], input[3000 - 2048]);
    EXPECT_EQ(scope[2047], input[2999]);
    std::vector<float> small(10);
    ASSERT_EQ(device->read_scope(small), 10U);
    EXPECT_EQ(small[9], input[2999]);

    device->reset();
    EXPECT_EQ(device->read_scope(scope), 0U);
}

}  // namespace
}  // namespace norva
