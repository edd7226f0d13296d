// The slice repeater at 120 BPM, 4/4 and 48 kHz, where a sixteenth is 6000 samples and a bar
// 96000: the repeats are compared sample by sample with the input they were captured from.
#include "engine/devices/hiccup.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tests/engine/devices/device_render.hpp"
#include "tests/engine/devices/signal_measure.hpp"
#include "tests/engine/devices/sine_probe.hpp"

namespace norva {
namespace {

enum : std::uint32_t {
    Interval,
    Chance,
    Seed,
    Capture,
    Size,
    Gate,
    Variation,
    Decay,
    Filter,
    Pitch,
    Mode,
    Mix,
};

std::unique_ptr<DeviceProcessor> make(
    std::initializer_list<std::pair<std::uint32_t, float>> params) {
    auto device = test::make_device(hiccup::DESCRIPTOR);
    for (const auto& [id, value] : params) {
        device->set_param(id, value);
    }
    device->reset();
    return device;
}

// A tone whose every sample differs from its neighbours, from song frame `first` on.
std::vector<float> tone(std::size_t first, std::size_t frames) {
    std::vector<float> out(frames);
    for (std::size_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(first + n);
        out[n] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 437.0 * t / 48000.0) +
                                    0.2 * std::sin(2.0 * std::numbers::pi * 61.0 * t / 48000.0));
    }
    return out;
}

TEST(Hiccup, DefaultsRepeatASixteenthThreeTimesAtEveryBar) {
    // From the song's start, and from a bar of count-in before it.
    for (const double start : {0.0, -3840.0}) {
        auto device = make({});
        const std::vector<float> input = tone(0, 2 * 96000);
        const test::Rendered out = test::render(*device, input, {}, {}, {.start_tick = start});
        for (const std::size_t bar : {0U, 96000U}) {
            SCOPED_TRACE(start);
            // The slice plays through, then each repeat starts from its first sample.
            EXPECT_EQ(out.left[bar + 3000], input[bar + 3000]);
            for (const std::size_t repeat : {6000U, 12000U, 18000U}) {
                EXPECT_EQ(out.left[bar + repeat + 3000], input[bar + 3000]) << bar << " " << repeat;
            }
            // Once the dry sound is muted, a repeat starts from silence.
            EXPECT_EQ(out.left[bar + 12000], 0.0F);
            EXPECT_EQ(out.left[bar + 18000], 0.0F);
            // The dry sound comes back over 2 ms from 96 samples before the gate's end.
            EXPECT_EQ(out.left[bar + 24000 - 97], input[bar + 6000 - 97] * 1.0F);
            EXPECT_EQ(out.left[bar + 24100], input[bar + 24100]);
            EXPECT_EQ(out.left[bar + 50000], input[bar + 50000]);
        }
    }
}

TEST(Hiccup, DecayLowersEachRepeatAndPitchResamplesIt) {
    auto decayed = make({{Decay, 50.0F}});
    const std::vector<float> input = tone(0, 30000);
    const test::Rendered soft = test::render(*decayed, input, {}, {});
    EXPECT_FLOAT_EQ(soft.left[9000], input[3000] * 0.5F);
    EXPECT_FLOAT_EQ(soft.left[15000], input[3000] * 0.25F);
    EXPECT_FLOAT_EQ(soft.left[21000], input[3000] * 0.125F);

    auto raised = make({{Pitch, 12.0F}});
    const test::Rendered up = test::render(*raised, input, {}, {});
    // Twice as fast, and over once the slice runs out; the next repeat keeps the rhythm.
    EXPECT_EQ(up.left[6000 + 1000], input[2000]);
    EXPECT_EQ(test::peak(up.left, 6000 + 3000, 12000), 0.0);
    EXPECT_EQ(up.left[12000 + 1000], input[2000]);

    auto lowered = make({{Pitch, -12.0F}});
    const test::Rendered down = test::render(*lowered, input, {}, {});
    EXPECT_EQ(down.left[6000 + 2000], input[1000]);
    EXPECT_FLOAT_EQ(down.left[6000 + 2001], (input[1000] + input[1001]) * 0.5F);
}

TEST(Hiccup, ShorterVariationRollsWithoutGoingUnderFortyMilliseconds) {
    // An eighth (12000 samples) and a gate of a whole bar: 2 repeats of 12000, 4 of 6000, then
    // 3000 until the end, since 1500 would be under 1920 samples.
    auto device = make({{Size, 5.0F}, {Gate, 100.0F}, {Variation, 1.0F}});
    const std::vector<float> input = tone(0, 96000);
    const test::Rendered out = test::render(*device, input, {}, {});
    std::vector<std::size_t> starts{12000, 24000, 36000, 42000, 48000, 54000};
    for (std::size_t at = 60000; at + 3000 <= 96000; at += 3000) {
        starts.push_back(at);
    }
    for (const std::size_t start : starts) {
        EXPECT_EQ(out.left[start + 500], input[500]) << start;
    }
    EXPECT_NE(out.left[61500 + 500], input[500]);
}

TEST(Hiccup, ChanceDrawsPlayTheSameFromAnyStart) {
    const std::initializer_list<std::pair<std::uint32_t, float>> params{
        {Interval, 2.0F}, {Chance, 50.0F}, {Seed, 7.0F}, {Variation, 2.0F}, {Size, 2.0F}};
    auto whole = make(params);
    const std::vector<float> input = tone(0, 4 * 96000);
    const test::Rendered from_start = test::render(*whole, input, {}, {}, {.block_frames = 128});

    // Started at bar 2, in other blocks: the same captures from there on.
    auto later = make(params);
    const test::Rendered from_bar =
        test::render(*later, std::span(input).subspan(2 * 96000), {}, {},
                     {.block_frames = 97, .start_tick = 2 * 3840.0});
    for (std::size_t n = 0; n < from_bar.left.size(); ++n) {
        ASSERT_EQ(from_bar.left[n], from_start.left[2 * 96000 + n]) << n;
    }

    // Half the beats capture, and another seed draws other beats.
    std::size_t captured = 0;
    for (std::size_t beat = 0; beat < 16; ++beat) {
        const std::size_t probe = beat * 24000 + 5000;
        captured += from_start.left[probe] != input[probe] ? 1 : 0;
    }
    EXPECT_GT(captured, 2U);
    EXPECT_LT(captured, 14U);
    auto other = make({{Interval, 2.0F}, {Chance, 50.0F}, {Seed, 8.0F}});
    EXPECT_NE(test::render(*other, input, {}, {}).left, from_start.left);
}

TEST(Hiccup, LowPassSweepClosesOverTheGate) {
    // Each repeat starts where the sweep from 20 kHz to 200 Hz has got to: at a quarter, a half
    // and three quarters of the gate. An 8 kHz tone loses what a Butterworth low-pass there takes.
    auto device = make({{Filter, 1.0F}});
    const test::Stereo input = test::sine(8000.0, 24000, 48000.0, 0.5);
    const test::Rendered out = test::render(*device, input.left, input.right, {});
    for (const int repeat : {1, 2, 3}) {
        const double cutoff = 20000.0 * std::pow(0.01, repeat / 4.0);
        const double w = std::tan(std::numbers::pi * 8000.0 / 48000.0) /
                         std::tan(std::numbers::pi * cutoff / 48000.0);
        const double expected = -10.0 * std::log10(1.0 + std::pow(w, 4.0));
        const std::size_t start = 6000 * static_cast<std::size_t>(repeat);
        const double heard =
            test::rms(out.left, start + 1000, start + 5000) / test::rms(input.left, 1000, 5000);
        EXPECT_NEAR(test::decibels(heard), expected, 0.5) << repeat;
    }
}

TEST(Hiccup, AStartJustAfterAGridPointStillCapturesIt) {
    // At 0.04 ticks a sample, tick 0.02 lies half a sample after the bar line, 0.05 more than one.
    const std::vector<float> input = tone(0, 12000);
    for (const auto& [start, captured] : {std::pair{0.02, true}, std::pair{0.05, false}}) {
        auto device = make({});
        const test::Rendered out = test::render(*device, input, {}, {}, {.start_tick = start});
        EXPECT_EQ(out.left[9000] == input[3000], captured) << start;
        EXPECT_EQ(out.left[9000] == input[9000], !captured) << start;
    }
}

TEST(Hiccup, ChanceZeroLeavesTheSoundAloneAndRepeatsOnlyIsSilent) {
    const std::vector<float> input = tone(0, 96000);
    auto none = make({{Chance, 0.0F}});
    EXPECT_EQ(test::render(*none, input, {}, {}).left, input);
    auto alone = make({{Chance, 0.0F}, {Mode, 2.0F}});
    EXPECT_EQ(test::peak(test::render(*alone, input, {}, {}).left, 0, input.size()), 0.0);
}

TEST(Hiccup, ManualCaptureRepeatsUntilItIsTurnedOffEvenWhenStopped) {
    auto device = make({{Chance, 0.0F}, {Mode, 0.0F}, {Mix, 100.0F}});
    device->set_param(Capture, 1.0F);
    const std::vector<float> input = tone(0, 48000);
    std::vector<float> left = input;
    std::vector<float> right = input;
    BlockContext stopped;
    stopped.frames = 40000;
    device->process(stopped, {},
                    DeviceIo{std::span(left).first(40000), std::span(right).first(40000)});
    // Layered: the dry sound plus the slice again every 6000 samples.
    EXPECT_FLOAT_EQ(left[30000 + 1000], input[31000] + input[1000]);
    device->set_param(Capture, 0.0F);
    stopped.frames = 8000;
    device->process(stopped, {},
                    DeviceIo{std::span(left).subspan(40000), std::span(right).subspan(40000)});
    EXPECT_EQ(left[40200], input[40200]);
}

TEST(Hiccup, StoppingFadesTheRepeatOutAndStartsNothingNew) {
    auto device = make({});
    std::vector<float> left = tone(0, 10000);
    std::vector<float> right = left;
    BlockContext context;
    context.playing = true;
    context.frames = 8000;
    device->process(context, {},
                    DeviceIo{std::span(left).first(8000), std::span(right).first(8000)});
    context.playing = false;
    context.frames = 2000;
    std::vector<float> silence(2000);
    std::vector<float> silence_right(2000);
    device->process(context, {}, DeviceIo{silence, silence_right});
    EXPECT_GT(test::peak(silence, 0, 96), 0.0);
    EXPECT_EQ(test::peak(silence, 96, 2000), 0.0);
}

}  // namespace
}  // namespace norva
