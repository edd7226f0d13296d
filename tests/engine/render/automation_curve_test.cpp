// Automation curves: the shapes, the fader law, and the value of a lane at a frame.

#include "engine/render/automation_curve.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace norva {
namespace {

float db_of(float gain) {
    return 20.0F * std::log10(gain);
}

TEST(AutomationCurve, ShapesRunFromStartToEnd) {
    struct Case {
        CurveShape shape;
        double quarter, half;
    };
    for (const Case& c :
         {Case{CurveShape::Step, 0.0, 0.0}, Case{CurveShape::Linear, 0.25, 0.5},
          Case{CurveShape::EaseIn, 0.0625, 0.25}, Case{CurveShape::EaseOut, 0.4375, 0.75},
          Case{CurveShape::Smooth, 0.15625, 0.5}}) {
        const auto shape = static_cast<std::uint8_t>(c.shape);
        EXPECT_DOUBLE_EQ(shape_progress(shape, 0.25), c.quarter) << int(shape);
        EXPECT_DOUBLE_EQ(shape_progress(shape, 0.5), c.half) << int(shape);
        if (c.shape != CurveShape::Step) {
            EXPECT_DOUBLE_EQ(shape_progress(shape, 1.0), 1.0);
        }
    }
}

TEST(AutomationCurve, FaderLawMapsDecibelsToTravel) {
    struct Case {
        float db;
        double position;
    };
    for (const Case& c : {Case{-120.0F, 0.0}, Case{-96.0F, 0.0}, Case{-78.0F, 0.04},
                          Case{-60.0F, 0.08}, Case{-21.0F, 0.39}, Case{0.0F, 0.78}, Case{6.0F, 1.0},
                          Case{12.0F, 1.0}, Case{NAN, 0.0}}) {
        EXPECT_NEAR(fader::position_of_db(c.db), c.position, 1e-12) << c.db;
    }
    EXPECT_EQ(fader::gain_of_position(0.0), 0.0F);
    EXPECT_EQ(fader::gain_of_position(NAN), 0.0F);
    EXPECT_FLOAT_EQ(fader::gain_of_position(0.78), 1.0F);
    EXPECT_FLOAT_EQ(fader::gain_of_position(2.0), static_cast<float>(std::pow(10.0, 0.3)));
    EXPECT_EQ(fader::gain_of_db(-96.0F), 0.0F);
}

TEST(AutomationCurve, VolumeFadePassesMinus21DecibelsHalfWay) {
    // 0 dB down to -96 dB over 8 bars of 4/4, one sample a tick.
    const std::vector<WirePoint> points{{0, 0.0F, 1}, {8 * 3840, -96.0F, 0}};
    const Segment mapping{};
    const std::uint64_t half = 4 * 3840;
    const std::uint64_t cursor = seek_points(points, 0, mapping, half);
    EXPECT_EQ(cursor, 1u);
    const auto gain =
        lane_value_at(LaneTargetKind::Volume, std::nullopt, points, cursor, mapping, 0, half);
    ASSERT_TRUE(gain);
    EXPECT_NEAR(db_of(*gain), -21.0F, 1e-4F);

    // Inside a grid cell the gain is a straight line between the cell's ends.
    const auto start =
        *lane_value_at(LaneTargetKind::Volume, std::nullopt, points, 1, mapping, 0, half);
    const auto end =
        *lane_value_at(LaneTargetKind::Volume, std::nullopt, points, 1, mapping, 0, half + 64);
    const auto middle =
        *lane_value_at(LaneTargetKind::Volume, std::nullopt, points, 1, mapping, 0, half + 32);
    EXPECT_NEAR(middle, (start + end) / 2.0F, 1e-7F);
}

TEST(AutomationCurve, PointsHoldBeforeTheFirstAfterTheLastAndAcrossSteps) {
    // The first point at bar 9, at 0.5 samples a tick.
    const std::vector<WirePoint> points{{9 * 3840, 0.25F, 0}, {10 * 3840, 0.75F, 1}};
    const Segment mapping{.samples_per_tick = 0.5};
    const auto at = [&](std::uint64_t frame) {
        const std::uint64_t cursor = seek_points(points, 0, mapping, frame);
        return *lane_value_at(LaneTargetKind::DeviceParam, std::nullopt, points, cursor, mapping, 0,
                              frame);
    };
    EXPECT_EQ(at(0), 0.25F);
    // The step holds exactly up to the frame of the next point.
    EXPECT_EQ(at(10 * 1920 - 1), 0.25F);
    EXPECT_EQ(at(10 * 1920), 0.75F);
    EXPECT_EQ(at(100'000), 0.75F);
    EXPECT_FALSE(lane_value_at(LaneTargetKind::Pan, std::nullopt, {}, 0, mapping, 0, 0));
}

TEST(AutomationCurve, LogarithmicRangeInterpolatesInTheLogDomain) {
    const std::vector<WirePoint> points{{0, 100.0F, 1}, {1000, 10'000.0F, 0}};
    const Segment mapping{};
    const auto log_value = lane_value_at(LaneTargetKind::DeviceParam, LogRange{20.0F, 20'000.0F},
                                         points, 1, mapping, 0, 500);
    EXPECT_NEAR(*log_value, 1000.0F, 0.01F);
    const auto linear_value =
        lane_value_at(LaneTargetKind::DeviceParam, std::nullopt, points, 1, mapping, 0, 500);
    EXPECT_FLOAT_EQ(*linear_value, 5050.0F);
}

TEST(AutomationCurve, SeekCountsPointsBeforeTheNextFrameFromAnyHint) {
    const std::vector<WirePoint> points{{0, 0, 0}, {100, 0, 0}, {200, 0, 0}, {300, 0, 0}};
    const Segment mapping{.samples_per_tick = 2.0};
    struct Case {
        std::uint64_t frame, expected;
    };
    for (std::uint64_t hint : {0u, 1u, 3u, 4u, 99u}) {
        for (const Case& c :
             {Case{0, 1}, Case{199, 1}, Case{200, 2}, Case{599, 3}, Case{600, 4}, Case{5000, 4}}) {
            EXPECT_EQ(seek_points(points, hint, mapping, c.frame), c.expected)
                << "hint " << hint << " frame " << c.frame;
        }
    }
    const Segment later{.anchor_tick = 1000.0};
    EXPECT_EQ(seek_points(points, 2, later, 0), 4u);
}

}  // namespace
}  // namespace norva
