// The compressor heard from outside: its static curve, the mix, the lookahead and its fade, and
// what it listens to.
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
    Ratio,
    Attack,
    Release,
    Makeup,
    Knee,
    Detection,
    ReleaseMode,
    SidechainHpf,
    SidechainFreq,
    Lookahead,
    Mix
};

std::vector<float> square(std::size_t frames, double decibels, std::size_t period = 96) {
    const auto amplitude = static_cast<float>(std::pow(10.0, decibels / 20.0));
    std::vector<float> wave(frames);
    for (std::size_t n = 0; n < frames; ++n) {
        wave[n] = (n / (period / 2)) % 2 == 0 ? amplitude : -amplitude;
    }
    return wave;
}

std::vector<float> sine(std::size_t frames, double hertz, float amplitude = 1.0F) {
    std::vector<float> wave(frames);
    for (std::size_t n = 0; n < frames; ++n) {
        wave[n] =
            amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hertz * n / 48000.0));
    }
    return wave;
}

std::unique_ptr<DeviceProcessor> compressor(
    std::initializer_list<std::pair<std::uint32_t, float>> values) {
    return test::make_device(DeviceKind::Compressor, values);
}

TEST(Compressor, HardKneeTurnsTenDecibelsOverIntoTwoAndAHalf) {
    for (const float detection : {0.0F, 1.0F}) {
        SCOPED_TRACE(detection == 0.0F ? "peak" : "rms");
        auto device = compressor({{Threshold, -20}, {Ratio, 4}, {Knee, 0}, {Detection, detection}});
        const std::vector<float> input = square(48000, -10.0);
        const test::Rendered heard = test::render(*device, input, {}, {});
        EXPECT_NEAR(test::decibels(test::peak(heard.left, 38400, 48000)), -17.5, 0.01);
        EXPECT_NEAR(device->gain_reduction(), 7.5F, 0.01F);
    }
}

TEST(Compressor, AttackAndReleaseFollowTheirTimeConstants) {
    // 7.5 dB of reduction arrives as 1 - e^(-t / attack) and leaves as e^(-t / release).
    auto device =
        compressor({{Threshold, -20}, {Ratio, 4}, {Knee, 0}, {Attack, 0.01F}, {Release, 0.15F}});
    std::vector<float> input = square(4800, -40.0);
    const std::vector<float> loud = square(48000, -10.0);
    const std::vector<float> quiet = square(48000, -40.0);
    input.insert(input.end(), loud.begin(), loud.end());
    input.insert(input.end(), quiet.begin(), quiet.end());
    const test::Rendered heard = test::render(*device, input, {}, {});
    const auto reduction = [&](std::size_t n) { return -test::decibels(heard.left[n] / input[n]); };
    EXPECT_NEAR(reduction(4800 + 480), 7.5 * (1.0 - std::exp(-1.0)), 0.02);
    EXPECT_NEAR(reduction(4800 + 48000 - 1), 7.5, 0.001);
    EXPECT_NEAR(reduction(4800 + 48000 + 7200), 7.5 * std::exp(-1.0), 0.02);
}

TEST(Compressor, SoftKneeAtTheThresholdReducesByAQuadratic) {
    auto device = compressor({{Threshold, -20}, {Ratio, 4}, {Knee, 6}});
    (void)test::render(*device, square(48000, -20.0), {}, {});
    // (1 - 1/4) x 3^2 / 12
    EXPECT_NEAR(device->gain_reduction(), 0.5625F, 0.001F);
}

TEST(Compressor, MixZeroPassesTheDelayedInputAndReportsNoReduction) {
    auto device = compressor({{Mix, 0}, {Lookahead, 0.005F}, {Threshold, -40}});
    EXPECT_EQ(device->latency(), 240U);
    const std::vector<float> input = sine(9600, 440.0);
    const test::Rendered heard = test::render(*device, input, {}, {});
    for (std::size_t n = 0; n < 240; ++n) {
        ASSERT_EQ(heard.left[n], 0.0F) << n;
    }
    for (std::size_t n = 240; n < 9600; ++n) {
        ASSERT_EQ(heard.left[n], input[n - 240]) << n;
    }
    EXPECT_EQ(device->gain_reduction(), 0.0F);
}

TEST(Compressor, LookaheadChangeHoldsFadesOutRefillsAndFadesIn) {
    auto device = compressor({});
    EXPECT_EQ(device->max_latency(), 480U);
    const std::vector<float> quiet(24000, 0.01F);
    const DeviceEvent change = DeviceEvent::param_change(4800, Lookahead, 0.005F);
    const test::Rendered heard = test::render(*device, quiet, {}, {&change, 1});
    // 50 ms as before, 5 ms down, 240 silent samples while the lookahead fills, 5 ms up.
    const std::size_t fade_out = 4800 + 2400;
    EXPECT_EQ(test::peak(heard.left, 4800, fade_out), 0.01F);
    EXPECT_EQ(heard.left[fade_out - 1], 0.01F);
    EXPECT_NEAR(heard.left[fade_out + 120], 0.005F, 0.0001F);
    EXPECT_EQ(test::peak(heard.left, fade_out + 241, fade_out + 240 + 240), 0.0);
    EXPECT_NEAR(heard.left[fade_out + 480 + 120], 0.005F, 0.0001F);
    EXPECT_EQ(test::peak(heard.left, fade_out + 480 + 241, 24000), 0.01F);
    EXPECT_EQ(heard.left[23999], 0.01F);
    EXPECT_EQ(device->latency(), 240U);

    // Changed and changed back within the hold: nothing is heard of it.
    auto steady = compressor({});
    const DeviceEvent there_and_back[] = {DeviceEvent::param_change(4800, Lookahead, 0.005F),
                                          DeviceEvent::param_change(6000, Lookahead, 0.0F)};
    const test::Rendered kept = test::render(*steady, quiet, {}, there_and_back);
    EXPECT_EQ(kept.left, quiet);
    EXPECT_EQ(steady->latency(), 0U);
}

TEST(Compressor, ListensToTheSidechainWithSilenceWhereItEnds) {
    const std::vector<float> input = sine(4096, 440.0, 0.1F);
    const std::vector<float> loud = square(4096, 0.0);
    std::vector<float> short_loud(loud.begin(), loud.begin() + 1000);
    std::vector<float> padded = short_loud;
    padded.resize(4096, 0.0F);

    auto with_short = compressor({{Attack, 0.0001F}, {Release, 0.01F}});
    auto with_padded = compressor({{Attack, 0.0001F}, {Release, 0.01F}});
    const test::Rendered short_heard = test::render(
        *with_short, input, {}, {},
        {.block_frames = 2048, .sidechain_left = short_loud, .sidechain_right = short_loud});
    const test::Rendered padded_heard =
        test::render(*with_padded, input, {}, {},
                     {.block_frames = 2048, .sidechain_left = padded, .sidechain_right = padded});
    EXPECT_EQ(short_heard.left, padded_heard.left);
    // The loud sidechain turned the quiet input down by about 13.5 dB, then let it back up.
    EXPECT_LT(test::peak(short_heard.left, 500, 1000), 0.03);
    EXPECT_NEAR(test::peak(short_heard.left, 3500, 4096), 0.1, 0.001);
}

TEST(Compressor, SidechainHighPassStopsTheLowsFromPumping) {
    const auto reduction = [](float high_pass) {
        auto device = compressor({{SidechainHpf, high_pass}, {SidechainFreq, 500}, {Knee, 0}});
        (void)test::render(*device, sine(48000, 40.0), {}, {});
        return device->gain_reduction();
    };
    // Peaks of 0 dB against -18: up to 13.5 dB without the filter, a little less between the
    // peaks; 40 Hz is 44 dB down behind it.
    EXPECT_GT(reduction(0.0F), 12.5F);
    EXPECT_EQ(reduction(1.0F), 0.0F);
}

}  // namespace
}  // namespace norva
