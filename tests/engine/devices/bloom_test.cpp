// The chorus, ensemble and vibrato, heard through the pitch of a steady tone: a delay moving by
// d samples per sample plays a tone of f at f x (1 - d).
#include "engine/devices/bloom.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tests/engine/devices/device_render.hpp"
#include "tests/engine/devices/signal_measure.hpp"
#include "tests/engine/devices/sine_probe.hpp"

namespace norva {
namespace {

enum : std::uint32_t {
    Mode,
    Sync,
    Rate,
    Division,
    Depth,
    Delay,
    Shape,
    StereoPhase,
    Feedback,
    Tone,
    Mix,
};

std::unique_ptr<DeviceProcessor> make(
    std::initializer_list<std::pair<std::uint32_t, float>> params) {
    auto device = test::make_device(bloom::DESCRIPTOR);
    for (const auto& [id, value] : params) {
        device->set_param(id, value);
    }
    device->reset();
    return device;
}

// The lowest and highest pitch over windows of 10 ms.
std::pair<double, double> pitch_range(const std::vector<float>& out, std::size_t first,
                                      std::size_t end) {
    double low = 1e9;
    double high = 0.0;
    for (std::size_t at = first; at + 480 <= end; at += 480) {
        const double hz = test::frequency(out, at, at + 480, 48000.0);
        low = std::min(low, hz);
        high = std::max(high, hz);
    }
    return {low, high};
}

TEST(Bloom, VibratoIsTheCopyAloneAtTheDelaySetting) {
    std::vector<float> click(4000);
    click[1000] = 1.0F;
    std::vector<float> heard[2];
    for (const float mix : {0.0F, 1.0F}) {
        auto device = make({{Mode, 2.0F}, {Depth, 0.0F}, {Mix, mix}});
        heard[mix == 0.0F ? 0 : 1] = test::render(*device, click, {}, {}).left;
    }
    EXPECT_EQ(heard[0], heard[1]);
    // 12 ms at 48 kHz, and no dry click.
    EXPECT_EQ(heard[0][1000], 0.0F);
    EXPECT_GT(heard[0][1576], 0.99F);
    EXPECT_LT(test::peak(heard[0], 1577, 4000), 0.01);
}

TEST(Bloom, SweepMovesThePitchAsItsDepthAndRateSay) {
    // A sine sweep of half-width m samples at r Hz bends by 2 pi r m / rate at most; a triangle
    // holds 4 r m / rate. Depth 40 % sweeps 4 ms: m = 96 samples.
    struct Case {
        float depth;
        float shape;
        double bend;
    };
    for (const Case c : {Case{40.0F, 0.0F, 2.0 * std::numbers::pi * 0.8 * 96.0 / 48000.0},
                         Case{100.0F, 0.0F, 2.0 * std::numbers::pi * 0.8 * 240.0 / 48000.0},
                         Case{40.0F, 1.0F, 4.0 * 0.8 * 96.0 / 48000.0}}) {
        auto device = make({{Mode, 2.0F}, {Depth, c.depth}, {Shape, c.shape}});
        const test::Stereo tone = test::sine(1000.0, 48000 * 2);
        const std::vector<float> out = test::render(*device, tone.left, {}, {}).left;
        const auto [low, high] = pitch_range(out, 4800, out.size());
        EXPECT_NEAR(high, 1000.0 * (1.0 + c.bend), 0.3) << c.depth << " " << c.shape;
        EXPECT_NEAR(low, 1000.0 * (1.0 - c.bend), 0.3) << c.depth << " " << c.shape;
    }
}

TEST(Bloom, RaisingTheDepthDuringPlaybackBendsNoPitch) {
    // At 0.3 s the movement is near its top: a delay that jumped there would bend by half.
    auto device = make({{Mode, 2.0F}, {Depth, 0.0F}});
    const test::Stereo tone = test::sine(1000.0, 48000);
    const DeviceEvent deeper = DeviceEvent::param_change(14400, Depth, 100.0F);
    const std::vector<float> out =
        test::render(*device, tone.left, {}, std::span(&deeper, 1), {.block_frames = 64}).left;
    const double sweep = 2.0 * std::numbers::pi * 0.8 * 240.0 / 48000.0;
    const auto [low, high] = pitch_range(out, 4800, out.size());
    // The sweep itself, plus the centre's glide of at most 0.003 samples a sample.
    EXPECT_LT(high, 1000.0 * (1.0 + sweep + 0.003) + 0.3);
    EXPECT_GT(low, 1000.0 * (1.0 - sweep - 0.003) - 0.3);
}

TEST(Bloom, ASongPositionJumpInSyncBendsNoPitch) {
    // Synced to quarters at 120 BPM, 2 Hz; the song jumps by 300 ticks, a third of a cycle.
    auto device = make({{Mode, 2.0F}, {Sync, 1.0F}, {Division, 6.0F}});
    test::Stereo tone = test::sine(1000.0, 48000);
    double tick = 0.0;
    for (std::size_t at = 0; at < tone.left.size(); at += 64) {
        if (at == 19200) {
            tick += 300.0;
        }
        device->process(
            test::playing_at(tick, 64), {},
            DeviceIo{std::span(tone.left).subspan(at, 64), std::span(tone.right).subspan(at, 64)});
        tick += 64 * 0.04;
    }
    const double sweep = 2.0 * std::numbers::pi * 2.0 * 96.0 / 48000.0;
    const auto [low, high] = pitch_range(tone.left, 4800, tone.left.size());
    EXPECT_LT(high, 1000.0 * (1.0 + sweep + 0.003) + 0.3);
    EXPECT_GT(low, 1000.0 * (1.0 - sweep - 0.003) - 0.3);
    // The movement itself goes on: the pitch still moves by most of its sweep.
    EXPECT_GT(high - low, 1000.0 * sweep);
}

TEST(Bloom, ChorusBlendsDryAndCopyWithEqualPower) {
    // Depth 0 and a delay of 1 ms: a 500 Hz tone meets its copy in opposite phase.
    auto device = make({{Depth, 0.0F}, {Delay, 0.001F}, {Mix, 0.5F}});
    EXPECT_LT(test::sine_gain_db(*device, 500.0), -30.0);
    auto in_phase = make({{Depth, 0.0F}, {Delay, 0.001F}, {Mix, 0.5F}});
    EXPECT_NEAR(test::sine_gain_db(*in_phase, 1000.0), test::decibels(std::sqrt(2.0)), 0.05);
}

}  // namespace
}  // namespace norva
