// The mixer strip as heard: its balance law, its fades, and how events and messages move it.

#include "engine/chain/mixer.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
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

// The range operations frame by frame as the ramps give each frame's gains: the forms that hold
// the gains of a settled stretch and work four frames at a time must give the same bits.
struct FrameByFrame {
    std::vector<float> applied_left;
    std::vector<float> applied_right;
    std::vector<float> gains_left;
    std::vector<float> gains_right;
    std::vector<float> bus_left;
    std::vector<float> bus_right;
    LevelAccumulator meter;
};

float flushed_like_apply(float value) {
    return std::isfinite(value) && std::fabs(value) >= 1e-20F ? value : 0.0F;
}

FrameByFrame frame_by_frame(const MixerStrip& strip, std::size_t a, std::size_t b,
                            const std::vector<float>& left, const std::vector<float>& right,
                            const LevelAccumulator& meter) {
    FrameByFrame out{left, right, std::vector<float>(b, 7.0F), std::vector<float>(b, 7.0F), right,
                     left, meter};
    for (std::size_t k = a; k < b; ++k) {
        const auto offset = static_cast<std::uint32_t>(k - a);
        const float mute = strip.mute_ramp().value_at(offset);
        const float left_gain = strip.left_ramp().value_at(offset) * mute;
        const float right_gain = strip.right_ramp().value_at(offset) * mute;
        out.applied_left[k] = flushed_like_apply(left_gain * left[k]);
        out.applied_right[k] = flushed_like_apply(right_gain * right[k]);
        out.gains_left[k] = left_gain;
        out.gains_right[k] = right_gain;
        const float mixed_left = left[k] * left_gain;
        const float mixed_right = right[k] * right_gain;
        out.meter.add(mixed_left, mixed_right);
        out.bus_left[k] += mixed_left;
        out.bus_right[k] += mixed_right;
    }
    return out;
}

void expect_same_bits(const std::vector<float>& got, const std::vector<float>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(got[k]), std::bit_cast<std::uint32_t>(want[k]))
            << "frame " << k;
    }
}

void expect_same_bits(float got, float want) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(want));
}

// Loud, quiet, below the meter's floor, tiny, infinite and NaN samples of both signs.
std::vector<float> awkward_samples(std::size_t frames, std::size_t stride, std::size_t shift) {
    const std::vector<float> pattern{0.5F,  -0.25F, 1e-19F, -3e-21F, 1.5F,  INF,  NaN,    -0.0F,
                                     0.75F, -INF,   2e-18F, 0.125F,  -0.9F, 0.0F, 1e-30F, 0.3F};
    std::vector<float> samples(frames);
    for (std::size_t k = 0; k < frames; ++k) {
        samples[k] = pattern[(k * stride + shift) % pattern.size()];
    }
    return samples;
}

TEST(MixerStrip, RangeOperationsGiveTheBitsOfTheFrameByFrameRule) {
    // Strips settled, fading in, ramping their volume and pan, and fading out under a mute,
    // and muted.
    std::vector<MixerStrip> strips;
    strips.push_back(settled_track(0.7F, -0.3F));
    strips.push_back(MixerStrip::for_track());
    strips.back().set(0.5F, 0.4F, false, true, R);
    strips.push_back(settled_track());
    strips.back().set(0.25F, 0.9F, false, true, 5);
    strips.push_back(settled_track(1.3F, 0.2F));
    strips.back().set(1.3F, 0.2F, true, true, 9);
    strips.push_back(settled_track(0.8F, 0.0F));
    strips.back().set(0.8F, 0.0F, true, true, R);
    hear(strips.back(), R);
    strips.push_back(MixerStrip::for_master());

    std::vector<float> left = awkward_samples(40, 1, 0);
    const std::vector<float> right = awkward_samples(40, 5, 3);
    for (std::size_t k = 0; k < left.size(); ++k) {
        left[k] *= 1.0F + static_cast<float>(k) / 64.0F;
    }

    LevelAccumulator fresh;
    LevelAccumulator running{0.2F, 0.9F, 1.5F, 0.25F};
    LevelAccumulator nan_peak{NaN, 0.1F, -0.0F, 0.0F};
    for (const MixerStrip& start : strips) {
        for (const LevelAccumulator& meter_before : {fresh, running, nan_peak}) {
            for (const auto& [a, b] : {std::pair<std::size_t, std::size_t>{0, 40},
                                       {1, 4},
                                       {3, 17},
                                       {5, 5},
                                       {2, 39},
                                       {0, 3}}) {
                SCOPED_TRACE(testing::Message() << "frames " << a << " to " << b);
                const FrameByFrame want = frame_by_frame(start, a, b, left, right, meter_before);

                MixerStrip applied = start;
                std::vector<float> applied_left = left;
                std::vector<float> applied_right = right;
                applied.apply(a, b, applied_left, applied_right);
                expect_same_bits(applied_left, want.applied_left);
                expect_same_bits(applied_right, want.applied_right);

                MixerStrip gains = start;
                std::vector<float> gains_left(b, 7.0F);
                std::vector<float> gains_right(b, 7.0F);
                gains.write_gains(a, b, gains_left, gains_right);
                expect_same_bits(gains_left, want.gains_left);
                expect_same_bits(gains_right, want.gains_right);

                MixerStrip mixed = start;
                std::vector<float> bus_left = right;
                std::vector<float> bus_right = left;
                LevelAccumulator meter = meter_before;
                mixed.mix_into(a, b, {left, right, meter, bus_left, bus_right});
                expect_same_bits(bus_left, want.bus_left);
                expect_same_bits(bus_right, want.bus_right);
                expect_same_bits(meter.peak_left, want.meter.peak_left);
                expect_same_bits(meter.peak_right, want.meter.peak_right);
                expect_same_bits(meter.sum_squares_left, want.meter.sum_squares_left);
                expect_same_bits(meter.sum_squares_right, want.meter.sum_squares_right);
            }
        }
    }
}

TEST(LevelAccumulator, FramesTakenTogetherGiveTheBitsOfOneAfterTheOther) {
    const std::vector<float> left = awkward_samples(23, 3, 1);
    const std::vector<float> right = awkward_samples(23, 7, 2);
    const LevelAccumulator fresh;
    const LevelAccumulator running{0.2F, 0.9F, 1.5F, 0.25F};
    const LevelAccumulator nan_peak{NaN, 0.1F, -0.0F, 0.0F};
    for (const LevelAccumulator& before : {fresh, running, nan_peak}) {
        // Whole groups of four, a remainder alone, both, and none.
        for (const std::size_t frames : {0, 3, 4, 8, 11, 23}) {
            SCOPED_TRACE(testing::Message() << frames << " frames");
            LevelAccumulator want = before;
            for (std::size_t k = 0; k < frames; ++k) {
                want.add(left[k], right[k]);
            }
            LevelAccumulator got = before;
            got.add_frames(std::span(left).first(frames), std::span(right).first(frames));
            expect_same_bits(got.peak_left, want.peak_left);
            expect_same_bits(got.peak_right, want.peak_right);
            expect_same_bits(got.sum_squares_left, want.sum_squares_left);
            expect_same_bits(got.sum_squares_right, want.sum_squares_right);
        }
    }
}

}  // namespace
}  // namespace norva
