// Delay lines and the summing ring: what comes out, and when, as delays change.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/chain/delay_line.hpp"
#include "engine/chain/summing_ring.hpp"

namespace norva {
namespace {

constexpr std::uint32_t R = 240;

std::vector<float> ramp_signal(std::size_t frames, float first = 1.0F) {
    std::vector<float> signal(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        signal[i] = first + static_cast<float>(i);
    }
    return signal;
}

TEST(DelayLine, AtRestPassesItsInputAndStaysIdle) {
    DelayLine line(300);
    EXPECT_EQ(line.mask(), 511u);
    std::vector<float> left = ramp_signal(64);
    std::vector<float> right = ramp_signal(64, 100.0F);
    line.follow(0, left, right, R);
    EXPECT_EQ(left, ramp_signal(64));
    EXPECT_EQ(right, ramp_signal(64, 100.0F));
    EXPECT_TRUE(line.idle());
}

TEST(DelayLine, ReachesALongerDelayOnceItHasHistoryAndNeverRepeatsAfter) {
    DelayLine line(100);
    std::vector<float> signal = ramp_signal(400);
    std::vector<float> left = signal;
    std::vector<float> right = signal;
    // The first block builds history undelayed; the second fades to the delay.
    line.follow(50, std::span(left).first(100), std::span(right).first(100), 10);
    EXPECT_EQ(left[99], signal[99]);
    line.follow(50, std::span(left).subspan(100), std::span(right).subspan(100), 10);
    EXPECT_EQ(line.delay(), 50u);
    for (std::size_t i = 110; i < 400; ++i) {
        ASSERT_EQ(left[i], signal[i - 50]) << i;
    }
}

TEST(DelayLine, SteadyGainStaysSteadyWhenTheGainDelayGrows) {
    DelayLine line(16'383);
    std::vector<float> gains_left(256, 0.5F);
    std::vector<float> gains_right(256, 0.25F);
    std::vector<float> bus_left(256, 1.0F);
    std::vector<float> bus_right(256, 1.0F);
    EXPECT_EQ(line.apply_delayed_gains(100, {gains_left, gains_right}, {bus_left, bus_right}, R),
              256u);
    for (std::size_t i = 0; i < 256; ++i) {
        ASSERT_FLOAT_EQ(bus_left[i], 0.5F) << i;
        ASSERT_FLOAT_EQ(bus_right[i], 0.25F) << i;
    }
}

TEST(SummingRing, TracksOfDifferentDelaysArriveTogether) {
    SummingRing ring;
    std::vector<float> impulse(64, 0.0F);
    impulse[0] = 1.0F;
    TrackDelay late;
    late.set_now(100);
    ring.add(TrackDelay{}, R, 0, {impulse, impulse}, 64);
    ring.add(late, R, 0, {impulse, impulse}, 64);

    std::vector<float> left(128, 0.0F);
    std::vector<float> right(128, 0.0F);
    ring.take(left, right, 128);
    EXPECT_EQ(left[0], 1.0F);
    EXPECT_EQ(left[100], 1.0F);
    EXPECT_EQ(right[100], 1.0F);
    EXPECT_EQ(std::count(left.begin(), left.end(), 0.0F), 126);
}

TEST(SummingRing, DelayChangeCrossfadesOverTheSameOutputFrames) {
    // A steady signal of ones, its delay going from 100 to 300: the old tap fades out over R
    // frames 200 frames after the change, just as the new one fades in, so the sum stays 1.
    SummingRing ring;
    TrackDelay delay;
    delay.set_now(100);
    delay.aim(300);
    const std::vector<float> ones(2048, 1.0F);
    std::vector<float> heard(2048, 0.0F);
    std::vector<float> unused(2048, 0.0F);
    std::size_t frames_done = 0;
    for (int block = 0; block < 4; ++block) {
        ring.add(delay, R, 0, {ones, ones}, 256);
        delay.advance(256, R);
        ring.take(std::span(heard).subspan(frames_done, 256),
                  std::span(unused).subspan(frames_done, 256), 256);
        frames_done += 256;
    }
    EXPECT_EQ(delay.current, 300u);
    EXPECT_EQ(delay.progress, 0u);
    for (std::size_t t = 100; t < 1024; ++t) {
        ASSERT_NEAR(heard[t], 1.0F, 1e-6F) << t;
    }
    EXPECT_EQ(heard[99], 0.0F);
}

}  // namespace
}  // namespace norva
