// The LFO and envelope follower of the modulated effects. Audio thread, inside the host device.
#include "engine/devices/dsp/modulator.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "base/saturating.hpp"
#include "engine/devices/dsp/fast_math.hpp"
#include "engine/devices/dsp/one_pole.hpp"
#include "engine/devices/dsp/sample.hpp"
#include "engine/time/ticks.hpp"

namespace norva {

namespace {

// A square or random step takes a few milliseconds instead of clicking.
constexpr double SLEW_OCTAVES_PER_SECOND = 2000.0;

// Note values in quarters, then in bars.
constexpr std::array<double, 10> QUARTER_DIVISIONS{0.125, 0.25, 1.0 / 3.0, 0.5, 2.0 / 3.0,
                                                   0.75,  1.0,  1.5,       2.0, 4.0};
constexpr std::array<double, 3> BAR_DIVISIONS{2.0, 4.0, 8.0};

double usable_rate(float rate) noexcept {
    return rate > 0.0F && std::isfinite(rate) ? static_cast<double>(rate) : 48000.0;
}

float default_of(std::span<const ParamDescriptor> params, std::uint32_t id) noexcept {
    const auto found = std::ranges::find(params, id, &ParamDescriptor::id);
    return found == params.end() ? 0.0F : static_cast<float>(found->default_value);
}

std::uint32_t rounded_index(float value) noexcept {
    return saturating_cast<std::uint32_t>(std::round(static_cast<double>(value)));
}

LfoShape shape_from(std::uint32_t index) noexcept {
    return static_cast<LfoShape>(std::min<std::uint32_t>(index, 5));
}

// The follower runs in single precision.
float follower_pole(float seconds, float rate) noexcept {
    return static_cast<float>(dsp::one_pole(seconds, usable_rate(rate)));
}

}  // namespace

namespace device {

double bar_ticks(std::uint8_t numerator, std::uint8_t denominator) noexcept {
    // A denominator is a power of two up to 32, so a beat is a whole number of ticks; one of 0
    // counts as 1.
    const TimeSignature meter{numerator, std::max<std::uint8_t>(denominator, 1)};
    return static_cast<double>(meter.bar_ticks());
}

double lfo_cycle_ticks(std::uint32_t division, std::uint8_t numerator,
                       std::uint8_t denominator) noexcept {
    const std::uint32_t row = std::min<std::uint32_t>(division, 12);
    if (row < QUARTER_DIVISIONS.size()) {
        return QUARTER_DIVISIONS[row] * static_cast<double>(PPQ);
    }
    return BAR_DIVISIONS[row - QUARTER_DIVISIONS.size()] * bar_ticks(numerator, denominator);
}

std::array<float, 4> step_four_smoothers(std::array<ParamSmoother, 4>& smoothers) noexcept {
    return {smoothers[0].next(), smoothers[1].next(), smoothers[2].next(), smoothers[3].next()};
}

}  // namespace device

Modulator::Modulator(std::span<const ParamDescriptor> params, const ModulatorParamIds& ids,
                     float rate) noexcept
    : depth_(default_of(params, ids.depth), 0),
      env_amount_(default_of(params, ids.env_amount), 0),
      phase_(static_cast<double>(default_of(params, ids.phase)) / 360.0),
      stereo_(static_cast<double>(default_of(params, ids.stereo)) / 360.0),
      rate_hz_(default_of(params, ids.rate)),
      division_(saturating_cast<std::uint32_t>(default_of(params, ids.division))),
      shape_(shape_from(saturating_cast<std::uint32_t>(default_of(params, ids.shape)))),
      sync_(default_of(params, ids.sync) >= 0.5F),
      restart_(default_of(params, ids.restart) >= 0.5F),
      attack_coef_(follower_pole(default_of(params, ids.env_attack), rate)),
      release_coef_(follower_pole(default_of(params, ids.env_release), rate)) {}

bool Modulator::set_param(const ModulatorParamIds& ids, std::uint32_t id, float value,
                          std::uint32_t ramp_samples, float rate) noexcept {
    if (id == ids.shape) {
        shape_ = shape_from(rounded_index(value));
    } else if (id == ids.sync) {
        sync_ = value >= 0.5F;
    } else if (id == ids.rate) {
        rate_hz_ = value;
    } else if (id == ids.division) {
        division_ = rounded_index(value);
    } else if (id == ids.phase) {
        phase_ = static_cast<double>(value) / 360.0;
    } else if (id == ids.stereo) {
        stereo_ = static_cast<double>(value) / 360.0;
    } else if (id == ids.depth) {
        depth_.set_target(value, ramp_samples);
    } else if (id == ids.restart) {
        restart_ = value >= 0.5F;
    } else if (id == ids.env_amount) {
        env_amount_.set_target(value, ramp_samples);
    } else if (id == ids.env_attack) {
        attack_coef_ = follower_pole(value, rate);
    } else if (id == ids.env_release) {
        release_coef_ = follower_pole(value, rate);
    } else {
        return false;
    }
    return true;
}

void Modulator::begin_block(const BlockContext& context, float rate) noexcept {
    const double ticks_per_sample = ticks_per_second(context.tempo) / usable_rate(rate);
    const double position = std::isfinite(context.tick) ? context.tick : 0.0;
    const double predicted =
        anchor_tick_ + static_cast<double>(anchor_samples_) * ticks_per_sample_;
    // Within one tick of the prediction the count goes on, so jitter does not move a synced LFO.
    if (ticks_per_sample != ticks_per_sample_ || std::isnan(ticks_per_sample) ||
        std::isnan(ticks_per_sample_) || !anchor_valid_ ||
        !(std::abs(position - predicted) <= 1.0)) {
        anchor_tick_ = position;
        anchor_samples_ = 0;
        ticks_per_sample_ = ticks_per_sample;
        anchor_valid_ = true;
    }

    if (context.playing) {
        const bool started = !playing_;
        playing_ = true;
        if (started) {
            if (restart_ && !sync_) {
                cycles_ = 0;
                fraction_ = 0.0;
            }
            first_sample_ = true;
        }
    } else {
        playing_ = false;
    }
    numerator_ = context.numerator;
    denominator_ = context.denominator;
}

float Modulator::shape_value(LfoShape shape, double position) noexcept {
    if (!std::isfinite(position)) {
        return 0.0F;
    }
    const double whole = std::floor(position);
    const double c = position - whole;
    switch (shape) {
        case LfoShape::Sine:
            return static_cast<float>(dsp::sin_turns(c));
        case LfoShape::Triangle:
            if (c < 0.25) {
                return static_cast<float>(4.0 * c);
            }
            return static_cast<float>(c < 0.75 ? 2.0 - 4.0 * c : 4.0 * c - 4.0);
        case LfoShape::SawUp:
            return static_cast<float>(2.0 * c - 1.0);
        case LfoShape::SawDown:
            return static_cast<float>(1.0 - 2.0 * c);
        case LfoShape::Square:
            return c < 0.5 ? 1.0F : -1.0F;
        case LfoShape::Random: {
            const auto cycle = saturating_cast<std::int64_t>(whole);
            const std::uint64_t top = device::splitmix64(static_cast<std::uint64_t>(cycle)) >> 40U;
            return static_cast<float>(static_cast<double>(top) * 0x1p-23 - 1.0);
        }
    }
    return 0.0F;
}

ModulationOffsets Modulator::tick(float level, float rate) noexcept {
    const float depth = depth_.next();
    const float amount = env_amount_.next();
    const double sample_rate = usable_rate(rate);

    envelope_ = followed(envelope_, level);

    float left = 0.0F;
    float right = 0.0F;
    if (depth > 0.0F) {
        double position = static_cast<double>(cycles_) + fraction_;
        if (sync_) {
            const double cycle = device::lfo_cycle_ticks(division_, numerator_, denominator_);
            position =
                cycle <= 0.0
                    ? 0.0
                    : (anchor_tick_ + static_cast<double>(anchor_samples_) * ticks_per_sample_) /
                          cycle;
        }
        left = shape_value(shape_, phase_ + position) * depth;
        right = shape_value(shape_, stereo_ + phase_ + position) * depth;
    }

    if (first_sample_) {
        last_left_ = left;
        last_right_ = right;
        first_sample_ = false;
    } else {
        const auto most = static_cast<float>(SLEW_OCTAVES_PER_SECOND / sample_rate);
        last_left_ += std::clamp(left - last_left_, -most, most);
        last_right_ += std::clamp(right - last_right_, -most, most);
    }

    if (playing_ && anchor_samples_ < std::numeric_limits<std::uint64_t>::max()) {
        ++anchor_samples_;
    }
    const double step = static_cast<double>(rate_hz_) / sample_rate;
    if (std::isfinite(step)) {
        fraction_ += std::min(0.5, std::max(0.0, step));
    }
    if (fraction_ >= 1.0) {
        fraction_ -= 1.0;
        ++cycles_;
    }

    const float swing = amount * envelope_;
    return {last_left_ + swing, last_right_ + swing};
}

bool Modulator::still() const noexcept {
    return !depth_.ramping() && !(depth_.target() > 0.0F) && !env_amount_.ramping() &&
           env_amount_.target() == 0.0F && last_left_ == 0.0F && last_right_ == 0.0F;
}

double Modulator::begin_follow(std::size_t count, float rate) noexcept {
    // A still LFO gives 0, and after one step of the slew or a first sample that is +0.
    last_left_ = 0.0F;
    last_right_ = 0.0F;
    first_sample_ = false;
    if (playing_) {
        anchor_samples_ = saturating_add(anchor_samples_, static_cast<std::uint64_t>(count));
    }
    const double step = static_cast<double>(rate_hz_) / usable_rate(rate);
    return std::isfinite(step) ? std::min(0.5, std::max(0.0, step)) : 0.0;
}

void Modulator::reset() noexcept {
    depth_.reset();
    env_amount_.reset();
    envelope_ = 0.0F;
    last_left_ = 0.0F;
    last_right_ = 0.0F;
    cycles_ = 0;
    fraction_ = 0.0;
    anchor_tick_ = 0.0;
    anchor_samples_ = 0;
    ticks_per_sample_ = 0.0;
    anchor_valid_ = false;
    playing_ = false;
    first_sample_ = true;
}

}  // namespace norva
