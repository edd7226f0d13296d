// The mixer strip as heard: its balance law, its fades, and how events and messages move it.

#include "engine/chain/mixer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace norva {
namespace {

constexpr std::uint32_t R = 240;
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// The strip applied in place to a block of ones: the gain of every frame.
struct Heard {
    std::vector<float> left;
    std::vector<float> right;
};

Heard hear(MixerStrip& strip, std::size_t frames, std::span<const ParamEvent> events = {}) {
    Heard heard{std::vector<float>(frames, 1.0F), std::vector<float>(frames, 1.0F)};
    strip.walk_apply(MixerEvents(events), frames, R, heard.left, heard.right);
    return heard;
}

MixerStrip settled_track(float volume = 1.0F, float pan = 0.0F) {
    MixerStrip strip = MixerStrip::for_track();
    strip.set(volume, pan, false, true, R);
    hear(strip, R);
    return strip;
}

TEST(MixerStrip, BalanceLawKeepsTheNearSideAndSilencesBadVolumes) {
    struct Case {
        float volume, pan, left, right;
    };
    const float half = 0.5F * std::cos(0.5F * 1.5707964F);
    for (const Case& c :
         {Case{0.5F, 0.0F, 0.5F, 0.5F}, Case{0.5F, 0.5F, half, 0.5F}, Case{0.5F, -0.5F, 0.5F, half},
          Case{1.0F, 1.0F, 0.0F, 1.0F}, Case{1.0F, 2.0F, 0.0F, 1.0F}, Case{1.0F, -1.0F, 1.0F, 0.0F},
          Case{0.8F, NaN, 0.8F, 0.8F}, Case{0.0F, 0.0F, 0.0F, 0.0F}, Case{-1.0F, 0.0F, 0.0F, 0.0F},
          Case{NaN, 0.0F, 0.0F, 0.0F}, Case{INF, 0.0F, 0.0F, 0.0F}}) {
        const StereoGain gains = balance_gains(c.volume, c.pan);
        EXPECT_FLOAT_EQ(gains.left, c.left) << c.volume << " " << c.pan;
        EXPECT_FLOAT_EQ(gains.right, c.right) << c.volume << " " << c.pan;
    }
}

TEST(MixerStrip, NewTrackFadesInWithItsVolumeAtOnce) {
    MixerStrip strip = MixerStrip::for_track();
    strip.set(0.5F, 0.0F, false, true, R);
    const Heard heard = hear(strip, 2 * R);
    EXPECT_EQ(heard.left[0], 0.0F);
    EXPECT_FLOAT_EQ(heard.left[R / 2], 0.25F);
    EXPECT_FLOAT_EQ(heard.right[R], 0.5F);
    EXPECT_FLOAT_EQ(heard.right[2 * R - 1], 0.5F);
}

TEST(MixerStrip, MasterStartsAtUnity) {
    MixerStrip master = MixerStrip::for_master();
    master.set(1.0F, 0.0F, false, true, R);
    EXPECT_EQ(hear(master, 4).left[0], 1.0F);
}

TEST(MixerStrip, VolumeChangeRampsFromWhereItIs) {
    MixerStrip strip = settled_track();
    strip.set(1.0F, 0.0F, false, true, R);
    EXPECT_TRUE(strip.left_ramp().finished());

    strip.set(0.0F, 0.0F, false, true, R);
    const Heard first = hear(strip, R / 2);
    EXPECT_FLOAT_EQ(first.left[R / 4], 0.75F);
    // A new change halfway restarts the ramp from 0.5, so the gain does not jump.
    strip.set(1.0F, 0.0F, false, true, R);
    const Heard second = hear(strip, R);
    EXPECT_FLOAT_EQ(second.left[0], 0.5F);
    EXPECT_FLOAT_EQ(second.left[R / 2], 0.75F);
}

TEST(MixerStrip, RampEventsReachTheirValueAtTheirFrame) {
    MixerStrip strip = settled_track();
    const std::vector<ParamEvent> events{
        {MIXER_SLOT, 100, std::uint32_t(MixerParam::RampVolume), 0.2F},
        {MIXER_SLOT, 100, std::uint32_t(MixerParam::RampVolume), 0.5F},
    };
    const Heard heard = hear(strip, 200, events);
    EXPECT_FLOAT_EQ(heard.left[50], 0.75F);
    EXPECT_FLOAT_EQ(heard.left[100], 0.5F);
    EXPECT_FLOAT_EQ(heard.left[199], 0.5F);

    const std::vector<ParamEvent> at_zero{
        {MIXER_SLOT, 0, std::uint32_t(MixerParam::RampVolume), 0.25F}};
    EXPECT_FLOAT_EQ(hear(strip, 4, at_zero).left[0], 0.25F);
}

TEST(MixerStrip, SetEventJumpsUnlessAMessageRampRuns) {
    MixerStrip strip = settled_track();
    const std::vector<ParamEvent> set{{MIXER_SLOT, 10, std::uint32_t(MixerParam::SetVolume), 0.5F}};
    const Heard jumped = hear(strip, 20, set);
    EXPECT_FLOAT_EQ(jumped.left[9], 1.0F);
    EXPECT_FLOAT_EQ(jumped.left[10], 0.5F);

    // While the pan change of a message ramps, a volume event glides over what the ramp has left.
    strip.set(0.5F, 0.2F, false, true, R);
    hear(strip, R - 100);
    const std::vector<ParamEvent> glide{
        {MIXER_SLOT, 0, std::uint32_t(MixerParam::SetVolume), 1.0F}};
    const Heard glided = hear(strip, 200, glide);
    EXPECT_LT(glided.right[0], 0.6F);
    EXPECT_FLOAT_EQ(glided.right[100], 1.0F);
    EXPECT_GT(glided.right[50], glided.right[0]);
}

TEST(MixerStrip, SoloElsewhereFadesOutAndMuteUnderSoloChangesNothing) {
    MixerStrip strip = settled_track();
    strip.set(1.0F, 0.0F, false, false, R);
    const Heard fading = hear(strip, R);
    EXPECT_FLOAT_EQ(fading.left[R / 2], 0.5F);
    EXPECT_TRUE(strip.silent());

    strip.set(1.0F, 0.0F, true, false, R);
    EXPECT_EQ(hear(strip, 8).left[7], 0.0F);
    strip.set(1.0F, 0.0F, false, true, R);
    EXPECT_FALSE(strip.mute_ramp().finished());
}

TEST(MixerStrip, ApplyFlushesButMixIntoOnlyMetersTheAudible) {
    MixerStrip strip = settled_track();
    std::vector<float> left{NaN, 1e-25F, 0.5F};
    std::vector<float> right{INF, -1e-21F, -0.25F};
    strip.apply(0, 3, left, right);
    EXPECT_EQ(left, (std::vector<float>{0.0F, 0.0F, 0.5F}));
    EXPECT_EQ(right, (std::vector<float>{0.0F, 0.0F, -0.25F}));

    std::vector<float> in_left{NaN, 1e-25F, 0.5F};
    std::vector<float> in_right{0.0F, 0.0F, -0.75F};
    std::vector<float> bus_left(3, 0.0F);
    std::vector<float> bus_right(3, 0.0F);
    LevelAccumulator meter;
    strip.mix_into(0, 3, {in_left, in_right, meter, bus_left, bus_right});
    EXPECT_TRUE(std::isnan(bus_left[0]));
    EXPECT_EQ(bus_left[1], 1e-25F);
    EXPECT_FLOAT_EQ(meter.peak_left, 0.5F);
    EXPECT_FLOAT_EQ(meter.peak_right, 0.75F);
    EXPECT_FLOAT_EQ(meter.sum_squares_left, 0.25F);
}

}  // namespace
}  // namespace norva
