// The multimode filter, measured with steady sines against the analogue prototype it is drawn from.
#include "engine/devices/filter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "engine/devices/dsp/wide_lanes.hpp"
#include "tests/engine/devices/device_render.hpp"
#include "tests/engine/devices/sine_probe.hpp"

namespace norva {
namespace {

enum : std::uint32_t { Mode, Cutoff, Resonance, Mix, Drive };
enum : std::uint32_t { LfoShape = 5, LfoSync, LfoRate, LfoDivision, LfoPhase, LfoStereo, LfoDepth };
enum : std::uint32_t { EnvAmount = 13 };

std::unique_ptr<DeviceProcessor> make(std::initializer_list<std::pair<std::uint32_t, float>> params,
                                      float rate = 48000.0F,
                                      dsp::LaneWidth lanes = dsp::widest_lanes()) {
    auto device = std::move(*filter::create(
        AudioConfig{.max_block_frames = 2048, .sample_rate = rate, .lanes = lanes}));
    for (const auto& [id, value] : params) {
        device->set_param(id, value);
    }
    device->reset();
    return device;
}

// Second-order Butterworth through the bilinear transform, prewarped to the cutoff.
double butterworth_db(bool low_pass, double hz, double cutoff, double rate) {
    const double ratio =
        std::tan(std::numbers::pi * hz / rate) / std::tan(std::numbers::pi * cutoff / rate);
    const double power =
        low_pass ? 1.0 / (1.0 + std::pow(ratio, 4)) : 1.0 / (1.0 + std::pow(ratio, -4));
    return 10.0 * std::log10(power);
}

TEST(Filter, WithoutResonanceIsThreeDecibelsDownAtItsCutoff) {
    for (const float mode : {0.0F, 1.0F}) {
        for (const float cutoff : {1000.0F, 5000.0F}) {
            auto device = make({{Mode, mode}, {Cutoff, cutoff}, {Resonance, 0.0F}});
            EXPECT_NEAR(test::sine_gain_db(*device, cutoff), -3.0103, 0.01)
                << "mode " << mode << " cutoff " << cutoff;
        }
    }
}

TEST(Filter, FollowsTheButterworthSlopeAwayFromItsCutoff) {
    for (const bool low : {true, false}) {
        for (const double hz : {125.0, 250.0, 2000.0, 4000.0, 8000.0}) {
            auto device = make({{Mode, low ? 0.0F : 1.0F}, {Resonance, 0.0F}});
            EXPECT_NEAR(test::sine_gain_db(*device, hz), butterworth_db(low, hz, 1000.0, 48000.0),
                        0.05)
                << (low ? "low-pass " : "high-pass ") << hz;
        }
    }
}

TEST(Filter, BandPassIsUnityAndNotchSilentAtTheCutoff) {
    auto band = make({{Mode, 2.0F}, {Resonance, 0.7F}});
    EXPECT_NEAR(test::sine_gain_db(*band, 1000.0), 0.0, 0.01);
    auto notch = make({{Mode, 3.0F}});
    EXPECT_LT(test::sine_gain_db(*notch, 1000.0), -60.0);
}

TEST(Filter, DryMixGivesTheSanitisedInput) {
    auto device = make({{Mix, 0.0F}, {Drive, 1.0F}});
    test::Stereo signal{{std::nanf(""), INFINITY, 2e6F, -3e6F, 1e-30F, 0.25F, -0.5F},
                        {0.1F, -INFINITY, 1.0F, 0.0F, -1e-25F, 1e6F, 7.0F}};
    test::run(*device, signal);
    EXPECT_EQ(signal.left, (std::vector<float>{0.0F, 0.0F, 1e6F, -1e6F, 0.0F, 0.25F, -0.5F}));
    EXPECT_EQ(signal.right, (std::vector<float>{0.1F, 0.0F, 1.0F, 0.0F, 0.0F, 1e6F, 7.0F}));
}

TEST(Filter, CutoffIsLimitedBelowHalfTheRate) {
    auto device = make({{Cutoff, 20000.0F}}, 44100.0F);
    EXPECT_FLOAT_EQ(device->live_value()->value, 19845.0F);
}

TEST(Filter, ARampEndsExactlyOnItsTarget) {
    auto device = make({});
    device->set_param(Cutoff, 4000.0F);
    // A block of no frames still takes the event.
    const DeviceEvent change = DeviceEvent::param_change(0, Cutoff, 6000.0F);
    test::Stereo none;
    device->process(test::playing_at(0.0, 0), std::span(&change, 1),
                    DeviceIo{none.left, none.right});
    test::Stereo signal = test::sine(100.0, 2000);
    test::run(*device, signal, 64);
    EXPECT_EQ(device->live_value()->value, 6000.0F);
}

TEST(Filter, DeepLfoSweepsFromFiveOctavesDownToTheTopLimit) {
    auto device = make({{LfoShape, 0.0F}, {LfoSync, 0.0F}, {LfoRate, 2.0F}, {LfoDepth, 5.0F}});
    float lowest = 1e9F;
    float highest = 0.0F;
    test::Stereo signal = test::sine(100.0, 24000);
    for (std::size_t at = 0; at < signal.left.size(); ++at) {
        device->process(test::playing_at(0.0, 1), {},
                        DeviceIo{std::span(signal.left).subspan(at, 1),
                                 std::span(signal.right).subspan(at, 1)});
        lowest = std::min(lowest, device->live_value()->value);
        highest = std::max(highest, device->live_value()->value);
    }
    EXPECT_NEAR(lowest, 31.25F, 0.01F);
    EXPECT_FLOAT_EQ(highest, 21600.0F);
}

TEST(Filter, LoudInputClosesTheCutoffByTheEnvelopeAmount) {
    auto device = make({{13, -5.0F}});
    std::vector<float> loud(4800, 1.0F);
    std::vector<float> right = loud;
    device->process(test::playing_at(0.0, 4800), {}, DeviceIo{loud, right});
    // Full level for 100 ms, ten attack times: the envelope sits at 1 and the cutoff 5 octaves
    // down.
    EXPECT_NEAR(device->live_value()->value, 1000.0F / 32.0F, 0.01F);
}

TEST(Filter, FullResonanceStaysStableAtEveryCutoff) {
    for (const float cutoff : {20.0F, 1000.0F, 20000.0F}) {
        auto device = make({{Cutoff, cutoff}, {Resonance, 1.0F}, {Drive, 1.0F}});
        test::Stereo signal = test::sine(cutoff * 0.9, 96000, 48000.0, 1e6);
        test::run(*device, signal);
        for (const float sample : signal.left) {
            ASSERT_TRUE(std::isfinite(sample));
            ASSERT_LT(std::abs(sample), 100.0F);
        }
    }
}

TEST(Filter, ModeSwitchCrossfadesOverTenMilliseconds) {
    // A 100 Hz sine passes the low-pass and not the high-pass: the level falls over 480 samples.
    auto device = make({{Cutoff, 2000.0F}});
    test::Stereo settle = test::sine(100.0, 48000);
    test::run(*device, settle);
    device->set_param(Mode, 1.0F);
    test::Stereo signal = test::sine(100.0, 48000);
    test::run(*device, signal);
    const double during = test::rms(signal.left, 0, 240);
    const double after = test::rms(signal.left, 480, 5280);
    EXPECT_GT(during, 0.1);
    EXPECT_LT(after, 0.005);
}

// While nothing moves the filter takes a shorter path, chosen for each run of frames between
// events, and a shorter one still on silence once its states have fallen to 0; one frame a block
// leaves them sooner and takes them sooner than long blocks, so every block length must give the
// same samples as modulation, ramps, mode changes and silence come and go, with or without the
// fused products of AVX2 processors.
TEST(Filter, EveryBlockLengthGivesTheSameSamples) {
    std::vector<float> left(40000);
    std::vector<float> right(40000);
    for (std::size_t n = 0; n < left.size(); ++n) {
        left[n] = static_cast<float>(std::sin(0.01 * static_cast<double>(n)) * (n % 5000 < 2500));
        right[n] = n % 64 < 32 ? 0.3F : -0.3F;
        // What the filter takes for silence, while its envelope still falls.
        if (n >= 28000 && n < 38000) {
            left[n] = n % 3 == 0 ? 1e-25F : 0.0F;
            right[n] = n % 5 == 0 ? std::nanf("") : -0.0F;
        }
    }
    const std::vector<DeviceEvent> song{DeviceEvent::param_change(2000, LfoDepth, 0.0F),
                                        DeviceEvent::param_change(6000, EnvAmount, 2.0F),
                                        DeviceEvent::param_change(9000, EnvAmount, 0.0F),
                                        DeviceEvent::param_change(12000, Cutoff, 3000.0F),
                                        DeviceEvent::param_change(15000, Mode, 2.0F),
                                        DeviceEvent::param_change(18000, Drive, 0.5F),
                                        DeviceEvent::param_change(21000, Mix, 0.4F),
                                        DeviceEvent::param_change(24000, Resonance, 0.9F)};
    const auto play = [&](bool fused, std::size_t block) {
        auto device = make({{LfoDepth, 1.5F}, {LfoStereo, 90.0F}}, 48000.0F,
                           fused ? dsp::widest_lanes() : dsp::LaneWidth::Four);
        return test::render(*device, left, right, song, {.block_frames = block});
    };
    const test::Rendered one_by_one = play(false, 1);
    for (const bool fused : {false, true}) {
        for (const std::size_t block : {7U, 13U, 128U, 2048U}) {
            const test::Rendered heard = play(fused, block);
            EXPECT_EQ(heard.left, one_by_one.left) << fused << " " << block;
            EXPECT_EQ(heard.right, one_by_one.right) << fused << " " << block;
        }
    }
}

}  // namespace
}  // namespace norva
