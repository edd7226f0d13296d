// The phaser and flanger, measured with steady sines where the notches of the blend of dry sound
// and effect must lie.
#include "engine/devices/ripple.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tests/engine/devices/device_render.hpp"
#include "tests/engine/devices/sine_probe.hpp"

namespace norva {
namespace {

enum : std::uint32_t {
    Mode,
    Stages,
    Centre,
    Spread,
    Delay,
    Feedback,
    Polarity,
    Mix,
    LfoShape,
    LfoSync,
    LfoRate,
    LfoDivision,
    LfoPhase,
    LfoStereo,
    LfoDepth,
};

std::unique_ptr<DeviceProcessor> make(
    std::initializer_list<std::pair<std::uint32_t, float>> params) {
    auto device = test::make_device(ripple::DESCRIPTOR);
    device->set_param(LfoDepth, 0.0F);
    device->set_param(Feedback, 0.0F);
    for (const auto& [id, value] : params) {
        device->set_param(id, value);
    }
    device->reset();
    return device;
}

// Where n equal first-order all-pass stages at `centre` turn the phase by `turn` x pi: each adds
// 2 atan(w), with w the bilinear-warped frequency over the centre's.
double phase_frequency(double turn, std::size_t stages, double centre, double rate = 48000.0) {
    const double w = std::tan(turn * std::numbers::pi / (2.0 * static_cast<double>(stages)));
    return std::atan(w * std::tan(std::numbers::pi * centre / rate)) * rate / std::numbers::pi;
}

TEST(Ripple, PhaserNotchesLieWhereTheStagesTurnHalfACycle) {
    for (const auto& [choice, stages] : {std::pair{0.0F, 4U}, std::pair{3.0F, 12U}}) {
        auto device = make({{Stages, choice}});
        // Each pair of stages makes a notch; at the centre the chain is back in phase.
        EXPECT_NEAR(test::sine_gain_db(*device, 800.0), 0.0, 0.01) << stages;
        for (std::size_t notch = 0; notch < stages / 2; ++notch) {
            auto fresh = make({{Stages, choice}});
            const double hz =
                phase_frequency(2.0 * static_cast<double>(notch) + 1.0, stages, 800.0);
            EXPECT_LT(test::sine_gain_db(*fresh, hz), -30.0) << stages << " stages at " << hz;
        }
    }
}

TEST(Ripple, NegativePolarityMovesTheNotchesBetweenTheFormerOnes) {
    auto centre = make({{Polarity, 1.0F}});
    EXPECT_LT(test::sine_gain_db(*centre, 800.0), -30.0);
    auto former = make({{Polarity, 1.0F}});
    EXPECT_NEAR(test::sine_gain_db(*former, phase_frequency(1.0, 4, 800.0)), 0.0, 0.01);
}

TEST(Ripple, AStageCountGlideEndsOnTheSpacingOfItsTarget) {
    // Four stages spread over two octaves glide to twelve; once the glide is over the response
    // is that of a phaser built with twelve.
    for (const double hz : {150.0, 300.0, 500.0, 700.0, 1000.0, 1500.0, 2500.0, 4000.0}) {
        auto glided = make({{Spread, 2.0F}});
        glided->set_param(Stages, 3.0F);
        test::Stereo quiet{std::vector<float>(4800), std::vector<float>(4800)};
        test::run(*glided, quiet);
        auto direct = make({{Spread, 2.0F}, {Stages, 3.0F}});
        EXPECT_NEAR(test::sine_gain_db(*glided, hz), test::sine_gain_db(*direct, hz), 0.001) << hz;
    }
}

TEST(Ripple, FlangerCombHasItsNotchesAtOddHalvesOfTheDelay) {
    // 1 ms: peaks every 1 kHz, notches between them.
    for (const double hz : {500.0, 1500.0}) {
        auto device = make({{Mode, 1.0F}, {Delay, 0.001F}});
        EXPECT_LT(test::sine_gain_db(*device, hz), -40.0) << hz;
    }
    auto peak = make({{Mode, 1.0F}, {Delay, 0.001F}});
    EXPECT_NEAR(test::sine_gain_db(*peak, 1000.0), 0.0, 0.01);
}

TEST(Ripple, AnEffectThatFadedOutComesBackClean) {
    // Sound through the flanger, then the phaser over silence; back on the flanger, the old
    // delay line must not sound again.
    auto device = make({{Mode, 1.0F}, {Feedback, 90.0F}, {Delay, 0.02F}});
    test::Stereo loud = test::sine(300.0, 4800);
    test::run(*device, loud);
    device->set_param(Mode, 0.0F);
    test::Stereo quiet{std::vector<float>(960), std::vector<float>(960)};
    test::run(*device, quiet);
    device->set_param(Mode, 1.0F);
    test::Stereo after{std::vector<float>(4800), std::vector<float>(4800)};
    test::run(*device, after);
    EXPECT_EQ(test::peak(after.left, 0, after.left.size()), 0.0);
}

TEST(Ripple, DryMixGivesTheSanitisedInput) {
    auto device = make({{Mix, 0.0F}, {Feedback, 95.0F}});
    const std::vector<float> input{std::nanf(""), 3e6F, -1e-30F, 0.5F};
    EXPECT_EQ(test::render(*device, input, {}, {}).left,
              (std::vector<float>{0.0F, 1e6F, 0.0F, 0.5F}));
}

TEST(Ripple, FullFeedbackStaysBounded) {
    for (const float mode : {0.0F, 1.0F}) {
        for (const float feedback : {95.0F, -95.0F}) {
            auto device = make({{Mode, mode}, {Feedback, feedback}, {LfoDepth, 5.0F}});
            test::Stereo signal = test::sine(300.0, 96000, 48000.0, 1e6);
            test::run(*device, signal);
            for (const float sample : signal.left) {
                ASSERT_TRUE(std::isfinite(sample));
                ASSERT_LT(std::abs(sample), 1e7F);
            }
        }
    }
}

TEST(Ripple, LfoMovesTheFlangerDelayTwoOctavesEitherWay) {
    auto device = make({{Mode, 1.0F}, {LfoDepth, 2.0F}, {LfoSync, 0.0F}, {LfoRate, 4.0F}});
    ASSERT_EQ(device->live_value()->param_id, Delay);
    float shortest = 1.0F;
    float longest = 0.0F;
    test::Stereo signal = test::sine(100.0, 12000);
    for (std::size_t at = 0; at < signal.left.size(); ++at) {
        device->process(test::playing_at(0.0, 1), {},
                        DeviceIo{std::span(signal.left).subspan(at, 1),
                                 std::span(signal.right).subspan(at, 1)});
        shortest = std::min(shortest, device->live_value()->value);
        longest = std::max(longest, device->live_value()->value);
    }
    EXPECT_NEAR(shortest, 0.0005F, 1e-7F);
    EXPECT_NEAR(longest, 0.008F, 1e-6F);
}

}  // namespace
}  // namespace norva
