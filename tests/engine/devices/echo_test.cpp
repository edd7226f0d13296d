// The echo heard from outside: where the repeats fall at a tempo, how loud each one is, and how
// a new time moves.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/devices/dsp/delay_time.hpp"
#include "tests/engine/devices/device_render.hpp"
#include "tests/engine/devices/signal_measure.hpp"

namespace norva {
namespace {

enum Param : std::uint32_t { Mode, Time, Division, Feedback, Mix, TimeChange };

std::unique_ptr<DeviceProcessor> echo(
    std::initializer_list<std::pair<std::uint32_t, float>> values) {
    return test::make_device(DeviceKind::Echo, values);
}

std::vector<float> impulse(std::size_t frames) {
    std::vector<float> signal(frames, 0.0F);
    signal[0] = 1.0F;
    return signal;
}

// The frames that carry sound, and what they carry.
std::vector<std::pair<std::size_t, float>> sounding(const std::vector<float>& samples) {
    std::vector<std::pair<std::size_t, float>> found;
    for (std::size_t n = 0; n < samples.size(); ++n) {
        if (samples[n] != 0.0F) {
            found.emplace_back(n, samples[n]);
        }
    }
    return found;
}

TEST(Echo, RepeatsADottedEighthApartAt120Bpm) {
    auto device = echo({});
    const test::Rendered heard = test::render(*device, impulse(60000), {}, {});
    // Dry 0.7, then repeats of mix 0.3 times the feedback 0.4 each time.
    const auto found = sounding(heard.left);
    ASSERT_EQ(found.size(), 4U);
    EXPECT_EQ(found[0], (std::pair<std::size_t, float>{0, 0.7F}));
    EXPECT_EQ(found[1].first, 18000U);
    EXPECT_FLOAT_EQ(found[1].second, 0.3F);
    EXPECT_EQ(found[2].first, 36000U);
    EXPECT_FLOAT_EQ(found[2].second, 0.3F * 0.4F);
    EXPECT_EQ(found[3].first, 54000U);
    EXPECT_EQ(heard.right, heard.left);
}

TEST(Echo, FollowsTheTempoAndShortensToFourSeconds) {
    struct Case {
        float division;
        double tempo;
        std::size_t repeat;
    };
    // A tempo that cannot be used gives the shortest or the longest delay, never a broken one.
    for (const Case& c :
         {Case{5, 60.0, 36000}, Case{9, 40.0, 192000}, Case{2, 120.0, 8000}, Case{0, 120.0, 3000},
          Case{5, 0.0, 192000}, Case{5, -120.0, 1}, Case{5, NAN, 1}}) {
        auto device = echo({{Division, c.division}, {TimeChange, 2}, {Feedback, 0.0F}});
        test::RenderPlan plan;
        plan.tempo = c.tempo;
        const test::Rendered heard = test::render(*device, impulse(c.repeat + 10), {}, {}, plan);
        const auto found = sounding(heard.left);
        ASSERT_EQ(found.size(), 2U) << c.division;
        EXPECT_EQ(found[1].first, c.repeat) << c.division;
    }
}

TEST(Echo, FullFeedbackRepeatsFallBy95Percent) {
    // 1/64 s is a whole 750 samples, so every repeat lands on one sample.
    auto device = echo({{Feedback, 0.95F}, {Mix, 1.0F}, {Mode, 0}, {Time, 0.015625F}});
    const test::Rendered heard = test::render(*device, impulse(4000), {}, {});
    const auto found = sounding(heard.left);
    ASSERT_EQ(found.size(), 5U);
    EXPECT_EQ(found[0], (std::pair<std::size_t, float>{750, 1.0F}));
    for (std::size_t n = 1; n < found.size(); ++n) {
        EXPECT_EQ(found[n].first, 750U * (n + 1));
        EXPECT_NEAR(found[n].second / found[n - 1].second, 0.95F, 1e-6F);
    }

    auto dry = echo({{Mix, 0.0F}});
    const std::vector<float> input = impulse(40000);
    EXPECT_EQ(test::render(*dry, input, {}, {}).left, input);
}

TEST(DelayTimeControl, GlideMovesBetweenItsStepsAndLandsOnTheTarget) {
    DelayTimeControl control({.approach = 1.0 / 2400.0, .min_step = 0.002, .max_step = 0.25}, 100.0,
                             100.0);
    control.set_target(10000.0);
    double before = control.current();
    int samples = 0;
    while (control.current() != 10000.0 && samples < 1000000) {
        (void)control.step();
        const double moved = control.current() - before;
        ASSERT_LE(moved, 0.25);
        ASSERT_TRUE(moved >= 0.002 || control.current() == 10000.0) << moved;
        before = control.current();
        ++samples;
    }
    EXPECT_EQ(control.current(), 10000.0);
    // Near the target the steps are the smallest, until the last 0.001 is taken at once.
    control.set_target(10000.0005);
    (void)control.step();
    EXPECT_EQ(control.current(), 10000.0005);
}

TEST(DelayTimeControl, LinearSlewBendsByAQuarterAtMost) {
    // 0.1 s more at 48 kHz, 0.25 samples per sample: 19200 samples.
    DelayTimeControl control({.slew = true, .approach = 0.25}, 480.0, 480.0);
    control.set_target(480.0 + 4800.0);
    int samples = 0;
    while (control.current() != control.target()) {
        (void)control.step();
        ++samples;
    }
    EXPECT_EQ(samples, 19200);
}

TEST(DelayTimeControl, FadeRunsItsLengthAndLaterChangesWait) {
    DelayTimeControl control({.fade_length = 2400}, 1000.0, 1000.0);
    control.set_mode(DelayTimeControl::Mode::Fade);
    control.set_target(2000.0);
    DelayRead read = control.step();
    EXPECT_TRUE(read.crossfade);
    EXPECT_EQ(read.weight, 0.0F);
    control.set_target(3000.0);
    for (int n = 1; n < 2400; ++n) {
        read = control.step();
        ASSERT_TRUE(read.crossfade);
        ASSERT_EQ(read.to, 2000.0);
    }
    EXPECT_EQ(control.current(), 2000.0);
    read = control.step();
    EXPECT_EQ(read.from, 2000.0);
    EXPECT_EQ(read.to, 3000.0);

    // Jump ends the fade at once, and the next sample takes the target.
    control.set_target(500.0);
    control.set_mode(DelayTimeControl::Mode::Jump);
    read = control.step();
    EXPECT_FALSE(read.crossfade);
    EXPECT_EQ(read.to, 500.0);
}

}  // namespace
}  // namespace norva
