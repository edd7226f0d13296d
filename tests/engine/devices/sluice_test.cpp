// The gate heard from outside: hysteresis, hold and a linear release in decibels, depth, invert
// and its detector filters.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "tests/engine/devices/device_render.hpp"
#include "tests/engine/devices/signal_measure.hpp"

namespace norva {
namespace {

enum Param : std::uint32_t {
    Threshold,
    Close,
    Depth,
    Attack,
    Hold,
    Release,
    Invert,
    Hpf,
    Lpf,
    Lookahead
};

float level(double decibels) {
    return static_cast<float>(std::pow(10.0, decibels / 20.0));
}

// Steady levels, one per span of frames.
std::vector<float> levels(std::initializer_list<std::pair<std::size_t, double>> spans) {
    std::vector<float> signal;
    for (const auto& [frames, decibels] : spans) {
        signal.insert(signal.end(), frames, level(decibels));
    }
    return signal;
}

std::unique_ptr<DeviceProcessor> gate(
    std::initializer_list<std::pair<std::uint32_t, float>> values) {
    return test::make_device(DeviceKind::Sluice, values);
}

// The attenuation heard at a frame, in dB.
double attenuation(const test::Rendered& heard, const std::vector<float>& input, std::size_t n) {
    return -test::decibels(heard.left[n] / input[n]);
}

TEST(Sluice, StaysOpenBetweenItsThresholdsThenHoldsAndReleasesLinearly) {
    auto device = gate({});
    std::vector<float> input = levels({{4800, -20.0}});
    for (int wobble = 0; wobble < 12; ++wobble) {
        const std::vector<float> part = levels({{1000, -31.0}, {1000, -35.0}});
        input.insert(input.end(), part.begin(), part.end());
    }
    const std::size_t drop = input.size();
    const std::vector<float> tail = levels({{24000, -40.0}});
    input.insert(input.end(), tail.begin(), tail.end());
    const test::Rendered heard = test::render(*device, input, {}, {});

    // Fully open, bit for bit, from the end of the 1 ms attack to the drop.
    for (std::size_t n = 48; n < drop; ++n) {
        ASSERT_EQ(heard.left[n], input[n]) << n;
    }
    // The 8 ms envelope falls from -35 to -36 dB in 45 samples; then 2400 samples of hold, and
    // 80 dB of release over 4800 samples.
    const std::size_t closing = drop + 45 + 2401;
    EXPECT_EQ(heard.left[closing - 10], input[closing - 10]);
    EXPECT_NEAR(attenuation(heard, input, closing + 1200), 20.0, 0.5);
    EXPECT_NEAR(attenuation(heard, input, closing + 2400), 40.0, 0.5);
    EXPECT_EQ(test::peak(heard.left, closing + 4810, input.size()), 0.0);
}

TEST(Sluice, LookaheadOpensTheGateBeforeTheHit) {
    const std::vector<float> input = levels({{4800, -70.0}, {4800, -10.0}});
    auto ahead = gate({{Lookahead, 0.005F}});
    EXPECT_EQ(ahead->latency(), 240U);
    const test::Rendered early = test::render(*ahead, input, {}, {});
    // Open by the time the hit comes out, 240 samples late: even the quiet sample before it
    // passes whole.
    EXPECT_EQ(early.left[4800 + 240], input[4800]);
    EXPECT_EQ(early.left[4800 + 239], input[4799]);
    EXPECT_EQ(early.left[4799], 0.0F);

    auto now = gate({});
    const test::Rendered late = test::render(*now, input, {}, {});
    EXPECT_LT(late.left[4800], 0.001F);
    EXPECT_EQ(late.left[4800 + 48], input[4800 + 48]);
}

TEST(Sluice, CloseAboveTheThresholdActsAsTheThreshold) {
    const std::vector<float> input = levels({{4800, -20.0}, {4800, -29.0}, {9600, -31.0}});
    auto high_close = gate({{Close, -10.0F}});
    auto equal_close = gate({{Close, -30.0F}});
    EXPECT_EQ(test::render(*high_close, input, {}, {}).left,
              test::render(*equal_close, input, {}, {}).left);
}

TEST(Sluice, DepthSetsTheClosedLevelAndLiveValueTellsTheState) {
    const std::vector<float> quiet = levels({{9600, -50.0}});
    auto partial = gate({{Depth, 20.0F}});
    const test::Rendered heard = test::render(*partial, quiet, {}, {});
    EXPECT_NEAR(attenuation(heard, quiet, 9599), 20.0, 1e-4);
    EXPECT_NEAR(partial->live_value()->value, -21.0F, 1e-4F);
    EXPECT_EQ(partial->live_value()->param_id, 100U);

    auto none = gate({{Depth, 0.0F}});
    EXPECT_EQ(test::render(*none, quiet, {}, {}).left, quiet);
    EXPECT_EQ(none->live_value()->value, -1.0F);
    const std::vector<float> loud = levels({{960, -10.0}});
    EXPECT_EQ(test::render(*none, loud, {}, {}).left, loud);
    EXPECT_EQ(none->live_value()->value, 0.0F);
}

TEST(Sluice, InvertTurnsLoudPartsDownWithinTheAttack) {
    auto device = gate({{Invert, 1.0F}, {Attack, 0.001F}});
    const std::vector<float> input = levels({{4800, -50.0}, {4800, -10.0}});
    const test::Rendered heard = test::render(*device, input, {}, {});
    EXPECT_EQ(heard.left[4799], input[4799]);
    // 80 dB over the 48 samples of the attack.
    EXPECT_NEAR(attenuation(heard, input, 4800 + 24), 40.0, 2.0);
    EXPECT_EQ(test::peak(heard.left, 4800 + 49, 9600), 0.0);
    EXPECT_LT(device->live_value()->value, -1.0F);
}

TEST(Sluice, DetectorFiltersStopWhatTheyCutFromOpeningTheGate) {
    const auto opens = [](Param filter, float hertz, double tone) {
        auto device = gate({{filter, hertz}});
        std::vector<float> input(9600);
        for (std::size_t n = 0; n < input.size(); ++n) {
            input[n] =
                0.3F * static_cast<float>(std::sin(2.0 * std::numbers::pi * tone * n / 48000.0));
        }
        (void)test::render(*device, input, {}, {});
        return device->live_value()->value >= 0.0F;
    };
    EXPECT_TRUE(opens(Hpf, 20.0F, 50.0));
    EXPECT_FALSE(opens(Hpf, 2000.0F, 50.0));
    EXPECT_TRUE(opens(Lpf, 20000.0F, 15000.0));
    EXPECT_FALSE(opens(Lpf, 500.0F, 15000.0));
}

}  // namespace
}  // namespace norva
