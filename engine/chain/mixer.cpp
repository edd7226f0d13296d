// Audio thread: the mixer strip's gain law, ramps and range operations.
#include "engine/chain/mixer.hpp"

#include <bit>
#include <cmath>
#include <limits>

#include "base/saturating.hpp"
#include "engine/devices/dsp/lanes.hpp"

namespace norva {

namespace {

// Below this a product counts as silence, so that no denormal reaches the bus.
constexpr float FLUSH_BELOW = 1e-20F;
// The meter ignores what no one can hear.
constexpr float METER_FLOOR = 1e-18F;

float flushed(float value) noexcept {
    return std::isfinite(value) && std::fabs(value) >= FLUSH_BELOW ? value : 0.0F;
}

// The largest of each lane, as `std::max` takes it one after the other; no lane is NaN.
float largest_lane(dsp::Float4 lanes) noexcept {
    return std::max({lanes[0], lanes[1], lanes[2], lanes[3]});
}

// The lanes that are heard, and +0 in the others.
dsp::Float4 select_heard(dsp::Int4 heard, dsp::Float4 value) noexcept {
    return std::bit_cast<dsp::Float4>(heard & std::bit_cast<dsp::Int4>(value));
}

// A meter that takes four frames at a time, with the bits of `LevelAccumulator::add` taken one
// frame after the other.
class WideMeter {
public:
    explicit WideMeter(const LevelAccumulator& meter) noexcept
        : peak_left_(dsp::splat4(meter.peak_left)),
          peak_right_(dsp::splat4(meter.peak_right)),
          sums_{meter.sum_squares_left, meter.sum_squares_right, 0.0F, 0.0F} {}

    void add(dsp::Float4 left, dsp::Float4 right) noexcept {
        const dsp::Float4 floor = dsp::splat4(METER_FLOOR);
        const dsp::Float4 infinite = dsp::splat4(std::numeric_limits<float>::infinity());
        // -0 adds nothing to any sum, +0 and -0 included, so a sample the meter ignores adds it.
        const dsp::Float4 nothing = dsp::splat4(-0.0F);
        // Finite and above the floor: a NaN fails both comparisons.
        const dsp::Float4 left_size = dsp::abs4(left);
        const dsp::Float4 right_size = dsp::abs4(right);
        const dsp::Int4 left_heard = (left_size > floor) & (left_size < infinite);
        const dsp::Int4 right_heard = (right_size > floor) & (right_size < infinite);
        // A peak is 0 or more, so a sample the meter ignores meets it as 0. A NaN peak gives
        // another lane, but it is not kept.
        peak_left_ = dsp::max4(peak_left_, select_heard(left_heard, left_size));
        peak_right_ = dsp::max4(peak_right_, select_heard(right_heard, right_size));
        // The sums take the squares in frame order, as one frame after the other would: the
        // first two lanes hold the left and the right sum, and each frame's pair of squares
        // meets them in turn.
        const dsp::Float4 left_squares = dsp::select4(left_heard, left * left, nothing);
        const dsp::Float4 right_squares = dsp::select4(right_heard, right * right, nothing);
        const dsp::Float4 first_pairs = dsp::interleave_low4(left_squares, right_squares);
        const dsp::Float4 last_pairs = dsp::interleave_high4(left_squares, right_squares);
        sums_ += first_pairs;
        sums_ += dsp::upper_half4(first_pairs);
        sums_ += last_pairs;
        sums_ += dsp::upper_half4(last_pairs);
    }

    void store(LevelAccumulator& meter) const noexcept {
        // A NaN peak stays as it is.
        if (!std::isnan(meter.peak_left)) {
            meter.peak_left = largest_lane(peak_left_);
        }
        if (!std::isnan(meter.peak_right)) {
            meter.peak_right = largest_lane(peak_right_);
        }
        meter.sum_squares_left = sums_[0];
        meter.sum_squares_right = sums_[1];
    }

private:
    dsp::Float4 peak_left_;
    dsp::Float4 peak_right_;
    dsp::Float4 sums_;
};

}  // namespace

float GainRamp::value_at(std::uint32_t frames) const noexcept {
    const std::uint32_t at = saturating_add(position, frames);
    if (at < length) {
        return start + (static_cast<float>(at) / static_cast<float>(length)) * (target - start);
    }
    return target;
}

void GainRamp::aim(float new_target, std::uint32_t frames) noexcept {
    start = current();
    target = new_target;
    length = frames;
    position = 0;
}

void GainRamp::jump(float value) noexcept {
    start = value;
    target = value;
    length = 0;
    position = 0;
}

void GainRamp::advance(std::uint32_t frames) noexcept {
    position = std::min(saturating_add(position, frames), length);
}

StereoGain balance_gains(float volume, float pan) noexcept {
    if (!(std::isfinite(volume) && volume > 0.0F)) {
        return {};
    }
    const float clamped = std::isnan(pan) ? 0.0F : std::clamp(pan, -1.0F, 1.0F);
    const float distance = std::fabs(clamped);
    const float far = distance >= 1.0F ? 0.0F : std::cos(distance * 1.5707964F);
    return {volume * (clamped < 0.0F ? 1.0F : far), volume * (clamped < 0.0F ? far : 1.0F)};
}

void LevelAccumulator::add(float left, float right) noexcept {
    if (std::isfinite(left) && std::fabs(left) > METER_FLOOR) {
        peak_left = std::isnan(peak_left) ? peak_left : std::max(peak_left, std::fabs(left));
        sum_squares_left += left * left;
    }
    if (std::isfinite(right) && std::fabs(right) > METER_FLOOR) {
        peak_right = std::isnan(peak_right) ? peak_right : std::max(peak_right, std::fabs(right));
        sum_squares_right += right * right;
    }
}

void LevelAccumulator::add_frames(std::span<const float> left,
                                  std::span<const float> right) noexcept {
    const std::size_t frames = std::min(left.size(), right.size());
    const std::size_t wide_end = frames / dsp::LANES * dsp::LANES;
    WideMeter meter(*this);
    for (std::size_t k = 0; k < wide_end; k += dsp::LANES) {
        meter.add(dsp::load4(&left[k]), dsp::load4(&right[k]));
    }
    meter.store(*this);
    for (std::size_t k = wide_end; k < frames; ++k) {
        add(left[k], right[k]);
    }
}

std::optional<MixerEvent> MixerEvents::peek() noexcept {
    while (list_ < lists_.size()) {
        const std::span<const ParamEvent> list = lists_[list_];
        while (index_ < list.size()) {
            const ParamEvent& event = list[index_];
            if (event.is_mixer()) {
                return MixerEvent{event.frame, event.param, event.value};
            }
            ++index_;
        }
        ++list_;
        index_ = 0;
    }
    return std::nullopt;
}

MixerStrip MixerStrip::for_track() noexcept {
    MixerStrip strip;
    strip.mute_ramp_.jump(0.0F);
    return strip;
}

MixerStrip MixerStrip::for_master() noexcept {
    MixerStrip strip;
    strip.volume_set_ = true;
    strip.pan_set_ = true;
    strip.initialised_ = true;
    strip.remembered_mute_ = false;
    return strip;
}

void MixerStrip::retarget(std::uint32_t ramp, bool first,
                          std::optional<std::uint32_t> hold) noexcept {
    const StereoGain gains = balance_gains(volume_, pan_);
    for (auto [gain, side] :
         {std::pair{gains.left, &left_ramp_}, std::pair{gains.right, &right_ramp_}}) {
        if (std::isnan(gain)) {
            continue;
        }
        if (!first && !hold) {
            if (gain != side->target) {
                side->aim(gain, ramp);
            }
        } else {
            // A hold of 0 is a jump, as is the first setting of a strip.
            const std::uint32_t frames = first ? 0 : *hold;
            frames == 0 ? side->jump(gain) : side->aim(gain, frames);
        }
    }
}

void MixerStrip::aim_mute(std::uint32_t ramp) noexcept {
    const float target = audible_ && !muted_ ? 1.0F : 0.0F;
    if (mute_ramp_.target != target) {
        mute_ramp_.aim(target, ramp);
    }
}

void MixerStrip::set(float volume, float pan, bool mute, bool audible,
                     std::uint32_t ramp) noexcept {
    const bool volume_changed = !(volume_set_ && std::bit_cast<std::uint32_t>(remembered_volume_) ==
                                                     std::bit_cast<std::uint32_t>(volume));
    bool volume_differs = false;
    if (volume_changed) {
        volume_set_ = true;
        remembered_volume_ = volume;
        volume_differs =
            std::bit_cast<std::uint32_t>(volume_) != std::bit_cast<std::uint32_t>(volume);
        volume_ = volume;
    }

    const bool pan_changed = !(pan_set_ && std::bit_cast<std::uint32_t>(remembered_pan_) ==
                                               std::bit_cast<std::uint32_t>(pan));
    bool pan_differs = false;
    if (pan_changed) {
        pan_set_ = true;
        remembered_pan_ = pan;
        pan_differs = std::bit_cast<std::uint32_t>(pan_) != std::bit_cast<std::uint32_t>(pan);
        pan_ = pan;
    }

    if (volume_changed || pan_changed) {
        retarget(ramp, !initialised_, std::nullopt);
        if (initialised_) {
            if (volume_differs) {
                volume_hold_ = ramp;
            }
            if (pan_differs) {
                pan_hold_ = ramp;
            }
        }
    }

    const bool mute_changed = !remembered_mute_ || *remembered_mute_ != mute;
    if (mute_changed) {
        remembered_mute_ = mute;
        muted_ = mute;
    }
    const bool audible_changed = audible != audible_;
    audible_ = audible;

    if (mute_changed || audible_changed || !initialised_) {
        aim_mute(ramp);
    }
    initialised_ = true;
}

void MixerStrip::apply_event(std::uint32_t param, float value, std::uint32_t ramp) noexcept {
    switch (static_cast<MixerParam>(param)) {
        case MixerParam::SetVolume:
            volume_ = value;
            // A message's pan change still ramping makes the new volume glide along with it, and
            // so does a new lane of the volume.
            retarget(ramp, false, std::max(pan_hold_, volume_glide_));
            break;
        case MixerParam::SetPan:
            pan_ = value;
            retarget(ramp, false, std::max(volume_hold_, pan_glide_));
            break;
        case MixerParam::SetMute:
            muted_ = value >= 0.5F;
            aim_mute(ramp);
            break;
        default:
            break;
    }
}

void MixerStrip::aim_at_event_frame(std::uint32_t frames) noexcept {
    retarget(0, false, frames);
}

void MixerStrip::fade_out(std::uint32_t ramp) noexcept {
    if (mute_ramp_.target != 0.0F) {
        mute_ramp_.aim(0.0F, ramp);
    }
}

void MixerStrip::advance(std::size_t frames) noexcept {
    const auto step = saturating_cast<std::uint32_t>(frames);
    mute_ramp_.advance(step);
    left_ramp_.advance(step);
    right_ramp_.advance(step);
    volume_hold_ = volume_hold_ > step ? volume_hold_ - step : 0;
    pan_hold_ = pan_hold_ > step ? pan_hold_ - step : 0;
    volume_glide_ = volume_glide_ > step ? volume_glide_ - step : 0;
    pan_glide_ = pan_glide_ > step ? pan_glide_ - step : 0;
}

void MixerStrip::skip(std::uint32_t frames) noexcept {
    advance(frames);
}

std::size_t MixerStrip::ramping_frames() const noexcept {
    return std::max({mute_ramp_.length - mute_ramp_.position,
                     left_ramp_.length - left_ramp_.position,
                     right_ramp_.length - right_ramp_.position});
}

void MixerStrip::apply_samples(std::size_t a, std::size_t b, std::span<float> left,
                               std::span<float> right) const noexcept {
    b = std::min({b, left.size(), right.size()});
    // The ramps move only over their first frames; from there on the gains hold their targets.
    const std::size_t steady = a + std::min(b - a, ramping_frames());
    for (std::size_t k = a; k < steady; ++k) {
        const auto offset = static_cast<std::uint32_t>(k - a);
        const float mute = mute_ramp_.value_at(offset);
        left[k] = flushed(left_ramp_.value_at(offset) * mute * left[k]);
        right[k] = flushed(right_ramp_.value_at(offset) * mute * right[k]);
    }
    const float left_gain = left_ramp_.target * mute_ramp_.target;
    const float right_gain = right_ramp_.target * mute_ramp_.target;
    for (std::size_t k = steady; k < b; ++k) {
        left[k] = flushed(left_gain * left[k]);
        right[k] = flushed(right_gain * right[k]);
    }
}

void MixerStrip::gain_samples(std::size_t a, std::size_t b, std::span<float> left_gains,
                              std::span<float> right_gains) const noexcept {
    b = std::min({b, left_gains.size(), right_gains.size()});
    const std::size_t steady = a + std::min(b - a, ramping_frames());
    for (std::size_t k = a; k < steady; ++k) {
        const auto offset = static_cast<std::uint32_t>(k - a);
        const float mute = mute_ramp_.value_at(offset);
        left_gains[k] = left_ramp_.value_at(offset) * mute;
        right_gains[k] = right_ramp_.value_at(offset) * mute;
    }
    std::fill(left_gains.begin() + static_cast<std::ptrdiff_t>(steady),
              left_gains.begin() + static_cast<std::ptrdiff_t>(b),
              left_ramp_.target * mute_ramp_.target);
    std::fill(right_gains.begin() + static_cast<std::ptrdiff_t>(steady),
              right_gains.begin() + static_cast<std::ptrdiff_t>(b),
              right_ramp_.target * mute_ramp_.target);
}

void MixerStrip::mix_samples(std::size_t a, std::size_t b, const MixTarget& target) const noexcept {
    b = std::min({b, target.left_in.size(), target.right_in.size(), target.left_bus.size(),
                  target.right_bus.size()});
    const std::size_t steady = a + std::min(b - a, ramping_frames());
    for (std::size_t k = a; k < steady; ++k) {
        const auto offset = static_cast<std::uint32_t>(k - a);
        const float mute = mute_ramp_.value_at(offset);
        mix_frame(target, k, left_ramp_.value_at(offset) * mute,
                  right_ramp_.value_at(offset) * mute);
    }
    const float left_gain = left_ramp_.target * mute_ramp_.target;
    const float right_gain = right_ramp_.target * mute_ramp_.target;
    const std::size_t wide_end = steady + (b - steady) / dsp::LANES * dsp::LANES;
    mix_steady(steady, wide_end, target, left_gain, right_gain);
    for (std::size_t k = wide_end; k < b; ++k) {
        mix_frame(target, k, left_gain, right_gain);
    }
}

void MixerStrip::mix_frame(const MixTarget& target, std::size_t k, float left_gain,
                           float right_gain) noexcept {
    const float left = target.left_in[k] * left_gain;
    const float right = target.right_in[k] * right_gain;
    target.meter.add(left, right);
    target.left_bus[k] += left;
    target.right_bus[k] += right;
}

void MixerStrip::mix_steady(std::size_t a, std::size_t b, const MixTarget& target, float left_gain,
                            float right_gain) noexcept {
    const dsp::Float4 left_gains = dsp::splat4(left_gain);
    const dsp::Float4 right_gains = dsp::splat4(right_gain);
    WideMeter meter(target.meter);
    // Held apart from the target, which the stores to the buses might otherwise change.
    const float* const left_in = target.left_in.data();
    const float* const right_in = target.right_in.data();
    float* const left_bus = target.left_bus.data();
    float* const right_bus = target.right_bus.data();
    for (std::size_t k = a; k < b; k += dsp::LANES) {
        const dsp::Float4 left = dsp::load4(left_in + k) * left_gains;
        const dsp::Float4 right = dsp::load4(right_in + k) * right_gains;
        dsp::store4(left_bus + k, dsp::load4(left_bus + k) + left);
        dsp::store4(right_bus + k, dsp::load4(right_bus + k) + right);
        meter.add(left, right);
    }
    meter.store(target.meter);
}

void MixerStrip::apply(std::size_t a, std::size_t b, std::span<float> left,
                       std::span<float> right) noexcept {
    apply_samples(a, b, left, right);
    advance(b - a);
}

void MixerStrip::write_gains(std::size_t a, std::size_t b, std::span<float> left_gains,
                             std::span<float> right_gains) noexcept {
    gain_samples(a, b, left_gains, right_gains);
    advance(b - a);
}

void MixerStrip::mix_into(std::size_t a, std::size_t b, const MixTarget& target) noexcept {
    mix_samples(a, b, target);
    advance(b - a);
}

void MixerStrip::walk_apply(MixerEvents events, std::size_t frames, std::uint32_t ramp,
                            std::span<float> left, std::span<float> right) noexcept {
    walk(events, frames, ramp,
         [&](std::size_t a, std::size_t b) { apply_samples(a, b, left, right); });
}

void MixerStrip::render_gains(MixerEvents events, std::size_t frames, std::uint32_t ramp,
                              std::span<float> left_gains, std::span<float> right_gains) noexcept {
    walk(events, frames, ramp,
         [&](std::size_t a, std::size_t b) { gain_samples(a, b, left_gains, right_gains); });
}

void MixerStrip::walk_mix_into(MixerEvents events, std::size_t frames, std::uint32_t ramp,
                               const MixTarget& target) noexcept {
    walk(events, frames, ramp, [&](std::size_t a, std::size_t b) { mix_samples(a, b, target); });
}

}  // namespace norva
