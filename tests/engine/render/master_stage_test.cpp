// The safety limiter and the all-sound-off fade at the end of every step.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "engine/render/master_stage.hpp"

namespace norva {
namespace {

TEST(SafetyLimiter, PassesQuietSignalsUntouched) {
    SafetyLimiter limiter(48000.0);
    std::vector<float> left(256, 0.5F);
    std::vector<float> right(256, -0.5F);
    limiter.process(left, right);
    for (std::size_t i = 0; i < left.size(); ++i) {
        ASSERT_EQ(left[i], 0.5F);
        ASSERT_EQ(right[i], -0.5F);
    }
    EXPECT_EQ(limiter.reduction(), 0.0F);
}

TEST(SafetyLimiter, MeetsTheCeilingOnTheLoudFrameAndReleases) {
    SafetyLimiter limiter(48000.0);
    const float release = limiter.release();
    EXPECT_FLOAT_EQ(release, static_cast<float>(std::exp(-1.0 / 3840.0)));

    std::vector<float> left(4, 0.5F);
    std::vector<float> right(4, 0.0F);
    left[0] = 2.0F;
    limiter.process(left, right);
    const float reduction = 1.0F - OUTPUT_CEILING / 2.0F;
    EXPECT_NEAR(left[0], OUTPUT_CEILING, 1e-6F);
    EXPECT_FLOAT_EQ(left[1], 0.5F * (1.0F - reduction * release));
    EXPECT_FLOAT_EQ(left[2], 0.5F * (1.0F - reduction * release * release));
    EXPECT_FLOAT_EQ(limiter.max_reduction(), reduction);
}

TEST(SafetyLimiter, ReplacesAndCountsSamplesThatAreNotFinite) {
    SafetyLimiter limiter(48000.0);
    std::vector<float> left{std::nanf(""), std::numeric_limits<float>::infinity(), 0.2F};
    std::vector<float> right{0.3F, 0.1F, -std::numeric_limits<float>::infinity()};
    limiter.process(left, right);
    EXPECT_EQ(left, (std::vector<float>{0.0F, 0.0F, 0.2F}));
    EXPECT_EQ(right, (std::vector<float>{0.3F, 0.1F, 0.0F}));
    EXPECT_EQ(limiter.non_finite_frames(), 3u);
    EXPECT_EQ(limiter.reduction(), 0.0F);
}

TEST(SafetyLimiter, ABlockGivesTheBitsOfItsFramesOneAtATime) {
    constexpr float INF = std::numeric_limits<float>::infinity();
    // Quiet frames with, at each place of a group of four and across groups, a loud frame, a
    // frame just at the ceiling, and samples that are not finite; and a release that lasts.
    for (const std::size_t frames : {3, 5, 8, 13, 128}) {
        for (std::size_t at = 0; at < 9; ++at) {
            for (const float odd : {2.0F, -1.2F, OUTPUT_CEILING, std::nanf(""), -INF}) {
                SCOPED_TRACE(testing::Message() << frames << " frames, " << odd << " at " << at);
                std::vector<float> left(frames);
                std::vector<float> right(frames);
                for (std::size_t k = 0; k < frames; ++k) {
                    left[k] = 0.3F * std::sin(0.1F * static_cast<float>(k));
                    right[k] = -0.5F;
                }
                if (at < frames) {
                    (at % 2 == 0 ? left : right)[at] = odd;
                }
                std::vector<float> want_left = left;
                std::vector<float> want_right = right;
                SafetyLimiter one_at_a_time(48000.0);
                for (std::size_t k = 0; k < frames; ++k) {
                    one_at_a_time.process(std::span(want_left).subspan(k, 1),
                                          std::span(want_right).subspan(k, 1));
                }
                SafetyLimiter whole(48000.0);
                whole.process(left, right);
                for (std::size_t k = 0; k < frames; ++k) {
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(left[k]),
                              std::bit_cast<std::uint32_t>(want_left[k]))
                        << "left, frame " << k;
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(right[k]),
                              std::bit_cast<std::uint32_t>(want_right[k]))
                        << "right, frame " << k;
                }
                EXPECT_EQ(whole.reduction(), one_at_a_time.reduction());
                EXPECT_EQ(whole.max_reduction(), one_at_a_time.max_reduction());
                EXPECT_EQ(whole.non_finite_frames(), one_at_a_time.non_finite_frames());
            }
        }
    }
}

TEST(AllSoundOffFade, FadesOverTheRampThenSilences) {
    AllSoundOffFade fade;
    std::vector<float> left(200, 1.0F);
    std::vector<float> right(200, 1.0F);
    fade.start();
    EXPECT_FALSE(fade.process(left, right, 240));
    EXPECT_EQ(left[0], 1.0F);
    EXPECT_FLOAT_EQ(left[1], 1.0F - 1.0F / 240.0F);
    EXPECT_FLOAT_EQ(right[199], 1.0F - 199.0F / 240.0F);

    fade.start();  // a second request does not restart it
    std::fill(left.begin(), left.end(), 1.0F);
    std::fill(right.begin(), right.end(), 1.0F);
    EXPECT_TRUE(fade.process(left, right, 240));
    EXPECT_NEAR(left[39], 1.0F / 240.0F, 1e-6F);
    EXPECT_EQ(left[40], 0.0F);
    EXPECT_FALSE(fade.active());
}

}  // namespace
}  // namespace norva
