// The LFO and envelope follower, driven directly with the filter's parameter table.
#include "engine/devices/dsp/modulator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <vector>

#include "engine/devices/filter.hpp"

namespace norva {
namespace {

// The filter's roles.
constexpr ModulatorParamIds IDS{5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr float RATE = 48000.0F;

Modulator make(std::initializer_list<std::pair<std::uint32_t, float>> settings, float rate = RATE) {
    Modulator modulator = device::lfo_from_defaults(filter::DESCRIPTOR.params, IDS, rate);
    for (const auto& [id, value] : settings) {
        modulator.set_param(IDS, id, value, 0, rate);
    }
    return modulator;
}

BlockContext at_tick(double tick, bool playing = true) {
    BlockContext context;
    context.tick = tick;
    context.playing = playing;
    return context;
}

std::vector<ModulationOffsets> ticks(Modulator& modulator, std::size_t count, float level = 0.0F,
                                     float rate = RATE) {
    std::vector<ModulationOffsets> out;
    for (std::size_t n = 0; n < count; ++n) {
        out.push_back(modulator.tick(level, rate));
    }
    return out;
}

TEST(Modulator, SyncedSinePeaksOnEveryBeatWhereverPlaybackStarts) {
    // Phase 90 with a quarter cycle: +1 on the beat, -1 half a beat later.
    for (const double start : {0.0, 480.0, 3000.0, 1e9}) {
        Modulator modulator = make({{0, 0.0F}, {6, 1.0F}, {8, 6.0F}, {9, 90.0F}, {11, 1.0F}});
        modulator.begin_block(at_tick(start), RATE);
        // 120 BPM at 48 kHz moves 0.04 ticks a sample: the next beat lies 25 samples a tick away.
        const double to_beat = std::ceil(start / 960.0 + 1e-9) * 960.0 - start;
        const auto beat = static_cast<std::size_t>(std::lround(to_beat * 25.0));
        const std::vector<ModulationOffsets> out = ticks(modulator, beat + 12001);
        EXPECT_NEAR(out[beat].left, 1.0F, 1e-6F) << start;
        EXPECT_NEAR(out[beat + 12000].left, -1.0F, 1e-6F) << start;
    }
}

TEST(Modulator, StereoHalfTurnMirrorsTheRightChannel) {
    Modulator modulator = make({{5, 0.0F}, {6, 0.0F}, {7, 3.0F}, {10, 180.0F}, {11, 2.0F}});
    modulator.begin_block(at_tick(0.0), RATE);
    for (const ModulationOffsets& offsets : ticks(modulator, 20000)) {
        ASSERT_NEAR(offsets.right, -offsets.left, 1e-5F);
    }
}

TEST(Modulator, FreeRateAdvancesItsShareOfACycleEachSample) {
    // A rising saw at 20 Hz and 8 kHz climbs 2 x 0.0025 a sample from -1.
    Modulator modulator = make({{5, 2.0F}, {6, 0.0F}, {7, 20.0F}, {11, 1.0F}}, 8000.0F);
    modulator.begin_block(at_tick(0.0), 8000.0F);
    const std::vector<ModulationOffsets> out = ticks(modulator, 300, 0.0F, 8000.0F);
    for (std::size_t n = 0; n < 300; ++n) {
        ASSERT_NEAR(out[n].left, -1.0F + 0.005F * static_cast<float>(n), 1e-5F) << n;
    }
}

TEST(Modulator, SyncedLfoFreezesWhenStoppedAndFreeLfoRunsOn) {
    Modulator synced = make({{5, 2.0F}, {6, 1.0F}, {8, 0.0F}, {11, 1.0F}});
    synced.begin_block(at_tick(30.0, false), RATE);
    const std::vector<ModulationOffsets> frozen = ticks(synced, 2000);
    EXPECT_NEAR(frozen.back().left, frozen[1000].left, 1e-6F);

    Modulator free = make({{5, 2.0F}, {6, 0.0F}, {7, 10.0F}, {11, 1.0F}});
    free.begin_block(at_tick(0.0, false), RATE);
    const std::vector<ModulationOffsets> running = ticks(free, 2000);
    EXPECT_GT(running.back().left - running[1000].left, 0.3F);
}

TEST(Modulator, RestartReturnsTheFreeLfoToItsPhaseAtEachStart) {
    for (const bool restart : {true, false}) {
        Modulator modulator =
            make({{5, 2.0F}, {6, 0.0F}, {7, 5.0F}, {11, 1.0F}, {12, restart ? 1.0F : 0.0F}});
        modulator.begin_block(at_tick(0.0), RATE);
        const float first = modulator.tick(0.0F, RATE).left;
        (void)ticks(modulator, 3001);
        modulator.begin_block(at_tick(0.0, false), RATE);
        (void)ticks(modulator, 10);
        modulator.begin_block(at_tick(0.0), RATE);
        const float again = modulator.tick(0.0F, RATE).left;
        if (restart) {
            // Taken without the slew limit, straight back at the start of the saw.
            EXPECT_EQ(again, first);
        } else {
            EXPECT_GT(std::abs(again - first), 0.5F);
        }
    }
}

TEST(Modulator, RandomShapeReplaysTheSameValuesForTheSameBars) {
    auto run_from = [](double start, std::size_t count) {
        Modulator modulator = make({{5, 5.0F}, {6, 1.0F}, {8, 3.0F}, {11, 1.0F}});
        modulator.begin_block(at_tick(start), RATE);
        return ticks(modulator, count);
    };
    // From tick 0 and from tick 1920, which lies 48000 samples later.
    const std::vector<ModulationOffsets> whole = run_from(0.0, 96000);
    const std::vector<ModulationOffsets> later = run_from(1920.0, 48000);
    std::size_t steps = 0;
    for (std::size_t n = 1000; n < 48000; ++n) {
        ASSERT_EQ(later[n].left, whole[48000 + n].left) << n;
        ASSERT_GE(whole[n].left, -1.0F);
        ASSERT_LT(whole[n].left, 1.0F);
        steps += whole[n].left != whole[n - 1].left ? 1 : 0;
    }
    EXPECT_GT(steps, 0U);
}

TEST(Modulator, EnvelopeRisesWithItsAttackAndFallsWhenTheLevelIsNotFinite) {
    Modulator modulator = make({{13, 1.0F}, {14, 0.001F}, {15, 0.01F}});
    modulator.begin_block(at_tick(0.0), RATE);
    const std::vector<ModulationOffsets> rise = ticks(modulator, 48, 1.0F);
    // exp(-1/48) per sample: 63 % of the step after the attack time.
    EXPECT_NEAR(rise[0].left, 1.0F - std::exp(-1.0F / 48.0F), 1e-6F);
    EXPECT_NEAR(rise[47].left, 1.0F - std::exp(-1.0F), 1e-4F);
    const float peak = rise[47].left;
    const float fallen = modulator.tick(std::nanf(""), RATE).left;
    EXPECT_NEAR(fallen, peak * std::exp(-1.0F / 480.0F), 1e-6F);
}

TEST(Modulator, NoDepthAndNoAmountSettleOnExactlyZero) {
    Modulator modulator = make({{5, 4.0F}, {6, 0.0F}, {11, 5.0F}});
    modulator.begin_block(at_tick(0.0), RATE);
    (void)ticks(modulator, 100);
    modulator.set_param(IDS, 11, 0.0F, 960, RATE);
    const std::vector<ModulationOffsets> out = ticks(modulator, 960 + 300);
    EXPECT_EQ(out.back().left, 0.0F);
    EXPECT_EQ(out.back().right, 0.0F);
}

// A still modulator may be run ahead a block at a time, and over silence without its levels; what
// it leaves must be what ticks leave, as the offsets show once depth and amount come back. The
// first silence is long enough for the envelope to fall to 0, the second is not.
TEST(Modulator, FollowingAStillModulatorLeavesWhatTicksLeave) {
    for (const bool playing : {false, true}) {
        SCOPED_TRACE(playing);
        Modulator ticked = make({{6, 0.0F}, {7, 13.0F}, {15, 0.01F}});
        Modulator followed = make({{6, 0.0F}, {7, 13.0F}, {15, 0.01F}});
        ticked.begin_block(at_tick(0.0, playing), RATE);
        followed.begin_block(at_tick(0.0, playing), RATE);
        ASSERT_TRUE(followed.still());
        // Sound, 25000 samples of silence, sound again, then 500 samples of silence.
        std::vector<float> levels(31500);
        for (std::size_t n = 0; n < levels.size(); ++n) {
            const bool quiet = (n >= 5000 && n < 30000) || n >= 31000;
            levels[n] = quiet ? 0.0F : n % 700 < 300 ? 0.8F : 0.01F * static_cast<float>(n % 7);
        }
        for (const float level : levels) {
            (void)ticked.tick(level, RATE);
        }
        followed.follow(std::span(levels).first(1234), RATE);
        followed.follow(std::span(levels).subspan(1234, 5000 - 1234), RATE);
        followed.follow_silence(25000, RATE);
        followed.follow(std::span(levels).subspan(30000, 1000), RATE);
        followed.follow_silence(500, RATE);
        for (Modulator* modulator : {&ticked, &followed}) {
            modulator->set_param(IDS, 11, 2.0F, 0, RATE);
            modulator->set_param(IDS, 13, -1.5F, 0, RATE);
            EXPECT_FALSE(modulator->still());
        }
        for (std::size_t n = 0; n < 2000; ++n) {
            const float level = n < 1000 ? 0.0F : 0.5F;
            const ModulationOffsets want = ticked.tick(level, RATE);
            const ModulationOffsets got = followed.tick(level, RATE);
            ASSERT_EQ(got.left, want.left) << n;
            ASSERT_EQ(got.right, want.right) << n;
        }
    }
}

}  // namespace
}  // namespace norva
