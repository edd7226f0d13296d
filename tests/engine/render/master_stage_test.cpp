// The safety limiter and the all-sound-off fade at the end of every step.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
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
