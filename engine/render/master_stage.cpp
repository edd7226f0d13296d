// Audio thread; a few comparisons and multiplications a frame.

#include "engine/render/master_stage.hpp"

#include <algorithm>
#include <cmath>

#include "base/saturating.hpp"
#include "engine/devices/dsp/lanes.hpp"
#include "engine/devices/dsp/one_pole.hpp"

namespace norva {
namespace {

constexpr float SMALLEST_NORMAL = 1.1754944e-38F;
constexpr float RELEASE_FLOOR = 1e-6F;
constexpr float MAX_RELEASE = 0.9999999F;

float limited(float sample, float gain) noexcept {
    if (!std::isfinite(sample)) {
        return 0.0F;
    }
    float out = sample;
    if (gain < 1.0F) {
        out = sample * gain;
        if (std::fabs(out) < SMALLEST_NORMAL) {
            out = std::fabs(sample) < SMALLEST_NORMAL ? sample : 0.0F;
        }
    }
    return std::clamp(out, -OUTPUT_CEILING, OUTPUT_CEILING);
}

// Four frames that are finite and within the ceiling, which a limiter at rest lets pass: a NaN
// fails the comparison.
bool within_ceiling(const float* left, const float* right) noexcept {
    const dsp::Float4 ceiling = dsp::splat4(OUTPUT_CEILING);
    return !dsp::any4(
        ~((dsp::abs4(dsp::load4(left)) <= ceiling) & (dsp::abs4(dsp::load4(right)) <= ceiling)));
}

}  // namespace

SafetyLimiter::SafetyLimiter(double sample_rate) noexcept {
    change_rate(sample_rate);
}

void SafetyLimiter::change_rate(double sample_rate) noexcept {
    release_ = std::min(static_cast<float>(dsp::one_pole(0.08, sample_rate)), MAX_RELEASE);
}

void SafetyLimiter::process(std::span<float> left, std::span<float> right) noexcept {
    const std::size_t frames = std::min(left.size(), right.size());
    for (std::size_t frame = 0; frame < frames; ++frame) {
        // At rest, the limiter passes over four frames at a time while they are within the
        // ceiling; the frame that stops it is taken alone.
        while (reduction_ == 0.0F && frame + dsp::LANES <= frames &&
               within_ceiling(&left[frame], &right[frame])) {
            frame += dsp::LANES;
        }
        if (frame == frames) {
            break;
        }
        const float l = left[frame];
        const float r = right[frame];
        const bool finite = std::isfinite(l) && std::isfinite(r);
        if (!finite) {
            non_finite_ = saturating_add(non_finite_, 1);
        }
        const float peak = std::max(std::isfinite(l) ? std::fabs(l) : 0.0F,
                                    std::isfinite(r) ? std::fabs(r) : 0.0F);
        if (finite && peak <= OUTPUT_CEILING && reduction_ == 0.0F) {
            continue;
        }
        float decayed = reduction_ * release_;
        if (decayed < RELEASE_FLOOR) {
            decayed = 0.0F;
        }
        reduction_ =
            peak * (1.0F - decayed) > OUTPUT_CEILING ? 1.0F - OUTPUT_CEILING / peak : decayed;
        max_reduction_ = std::fmax(max_reduction_, reduction_);
        const float gain = 1.0F - reduction_;
        left[frame] = limited(l, gain);
        right[frame] = limited(r, gain);
    }
}

void AllSoundOffFade::start() noexcept {
    if (!active_) {
        active_ = true;
        position_ = 0;
    }
}

bool AllSoundOffFade::process(std::span<float> left, std::span<float> right,
                              std::uint32_t ramp) noexcept {
    if (!active_) {
        return false;
    }
    const std::uint32_t length = std::max<std::uint32_t>(ramp, 1);
    const std::size_t frames = std::min(left.size(), right.size());
    bool reached_end = false;
    for (std::size_t frame = 0; frame < frames; ++frame) {
        if (position_ < length) {
            const float gain = 1.0F - static_cast<float>(position_) / static_cast<float>(length);
            left[frame] *= gain;
            right[frame] *= gain;
            ++position_;
        } else {
            left[frame] = 0.0F;
            right[frame] = 0.0F;
            reached_end = true;
        }
    }
    const bool ended = reached_end || position_ >= length;
    active_ = !ended;
    return ended;
}

}  // namespace norva
