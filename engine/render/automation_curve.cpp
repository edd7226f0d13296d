// Curve shapes, the fader law and the lookup of a lane's value.
#include "engine/render/automation_curve.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace norva {

namespace {

struct LawPoint {
    double position;
    double db;
};

constexpr std::array<LawPoint, 6> FADER_LAW{{
    {0.0, -96.0},
    {0.08, -60.0},
    {0.28, -30.0},
    {0.5, -12.0},
    {0.78, 0.0},
    {1.0, 6.0},
}};

constexpr double SILENT_DB = -96.0;

bool values_equal(float a, float b) noexcept {
    return a == b;
}

bool is_step(std::uint8_t shape) noexcept {
    return shape == static_cast<std::uint8_t>(CurveShape::Step) || shape > 4;
}

double clamp01(double value) noexcept {
    // A NaN counts as the start.
    return value > 0.0 ? std::min(value, 1.0) : 0.0;
}

}  // namespace

double shape_progress(std::uint8_t shape, double t) noexcept {
    switch (static_cast<CurveShape>(shape)) {
        case CurveShape::Linear:
            return t;
        case CurveShape::EaseIn:
            return t * t;
        case CurveShape::EaseOut:
            return t * (2.0 - t);
        case CurveShape::Smooth:
            return t * t * (3.0 - 2.0 * t);
        case CurveShape::Step:
        default:
            return 0.0;
    }
}

namespace fader {

double position_of_db(float db) noexcept {
    const double x = db;
    if (std::isnan(x) || x <= SILENT_DB) {
        return 0.0;
    }
    if (x >= FADER_LAW.back().db) {
        return 1.0;
    }
    for (std::size_t i = 1; i < FADER_LAW.size(); ++i) {
        if (FADER_LAW[i].db >= x) {
            const LawPoint& low = FADER_LAW[i - 1];
            const LawPoint& high = FADER_LAW[i];
            return low.position +
                   (high.position - low.position) * (x - low.db) / (high.db - low.db);
        }
    }
    return 1.0;
}

float gain_of_position(double position) noexcept {
    if (std::isnan(position) || position <= 0.0) {
        return 0.0F;
    }
    double db = FADER_LAW.back().db;
    if (position < 1.0) {
        for (std::size_t i = 1; i < FADER_LAW.size(); ++i) {
            if (FADER_LAW[i].position >= position) {
                const LawPoint& low = FADER_LAW[i - 1];
                const LawPoint& high = FADER_LAW[i];
                db = low.db + (high.db - low.db) * (position - low.position) /
                                  (high.position - low.position);
                break;
            }
        }
    }
    return static_cast<float>(std::pow(10.0, db / 20.0));
}

float gain_of_db(float db) noexcept {
    if (std::isnan(db) || db <= SILENT_DB) {
        return 0.0F;
    }
    return gain_of_position(position_of_db(db));
}

}  // namespace fader

std::uint64_t seek_points(std::span<const WirePoint> points, std::uint64_t hint,
                          const Segment& mapping, std::uint64_t frame) noexcept {
    const double limit = static_cast<double>(frame) + 1.0;
    const std::uint64_t count = points.size();
    const auto before = [&](std::uint64_t index) {
        return exact_frame(mapping, points[index].tick) < limit;
    };
    const auto right = [&](std::uint64_t at) {
        return (at == 0 || before(at - 1)) && (at == count || !before(at));
    };

    hint = std::min(hint, count);
    if (right(hint)) {
        return hint;
    }
    if (hint < count && right(hint + 1)) {
        return hint + 1;
    }
    if (count == 0) {
        return 0;
    }
    std::uint64_t start = 0;
    std::uint64_t width = count;
    while (width > 1) {
        const std::uint64_t half = width / 2;
        if (before(start + half)) {
            start += half;
        }
        width -= half;
    }
    return start + (before(start) ? 1 : 0);
}

std::optional<float> lane_value_at(LaneTargetKind kind, std::optional<LogRange> range,
                                   std::span<const WirePoint> points, std::uint64_t cursor,
                                   const Segment& mapping, std::uint64_t grid_base,
                                   std::uint64_t frame) noexcept {
    if (points.empty()) {
        return std::nullopt;
    }
    const bool volume = kind == LaneTargetKind::Volume;
    const auto finish = [volume](float value) { return volume ? fader::gain_of_db(value) : value; };
    if (cursor == 0) {
        return finish(points.front().value);
    }
    if (cursor >= points.size()) {
        return finish(points.back().value);
    }

    const WirePoint& prev = points[cursor - 1];
    const WirePoint& next = points[cursor];
    if (is_step(prev.shape) || next.tick <= prev.tick ||
        (volume && values_equal(prev.value, next.value))) {
        return finish(prev.value);
    }

    const double span = static_cast<double>(next.tick) - static_cast<double>(prev.tick);
    const auto progress_at = [&](double at_frame) {
        const double t =
            clamp01((mapping.tick_of(at_frame) - static_cast<double>(prev.tick)) / span);
        return shape_progress(prev.shape, t);
    };

    if (!volume) {
        const double s = progress_at(static_cast<double>(frame));
        if (range) {
            const double low = range->minimum;
            const double high = range->maximum;
            const double a = std::clamp(static_cast<double>(prev.value), low, high);
            const double b = std::clamp(static_cast<double>(next.value), low, high);
            const double value = std::exp(std::log(a) + (std::log(b) - std::log(a)) * s);
            return static_cast<float>(std::clamp(value, low, high));
        }
        return static_cast<float>(prev.value + (next.value - prev.value) * s);
    }

    // A volume ramp is a straight line of gain inside each grid cell, on the fader law between.
    const double cell_start =
        static_cast<double>(frame) - static_cast<double>((grid_base + frame) % RAMP_GRID);
    const double a = std::max(std::floor(exact_frame(mapping, prev.tick)), cell_start);
    const double b = std::min(std::floor(exact_frame(mapping, next.tick)),
                              cell_start + static_cast<double>(RAMP_GRID));
    const double from = fader::position_of_db(prev.value);
    const double to = fader::position_of_db(next.value);
    const auto gain_at = [&](double at_frame) {
        return fader::gain_of_position(from + (to - from) * progress_at(at_frame));
    };
    const float gain_a = gain_at(a);
    if (b > a) {
        const float gain_b = gain_at(b);
        const auto x = static_cast<float>(clamp01((static_cast<double>(frame) - a) / (b - a)));
        return gain_a + (gain_b - gain_a) * x;
    }
    return gain_a;
}

}  // namespace norva
