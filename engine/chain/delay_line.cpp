// Audio thread, but for the constructor: the delay line's run and its delay changes.
#include "engine/chain/delay_line.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "base/saturating.hpp"

namespace norva {

namespace {

constexpr float SILENCE = 1e-20F;

bool is_silent(float value) noexcept {
    return std::fabs(value) <= SILENCE;
}

float flushed(float value) noexcept {
    return std::isfinite(value) && std::fabs(value) >= SILENCE ? value : 0.0F;
}

}  // namespace

DelayLine::DelayLine(std::uint32_t capacity)
    : left_(std::bit_ceil(std::uint64_t{capacity} + 1)),
      right_(left_.size()),
      mask_(left_.size() - 1) {}

std::uint32_t DelayLine::active_delay() const noexcept {
    return fading() ? std::max(delay_, previous_delay_) : delay_;
}

float DelayLine::tap(const std::vector<float>& buffer, std::uint32_t distance) const noexcept {
    if (distance >= written_) {
        return 0.0F;
    }
    return buffer[(write_position_ - distance) & mask_];
}

void DelayLine::process(std::span<float> left, std::span<float> right,
                        std::uint32_t fade_frames) noexcept {
    if (left_.empty()) {
        return;
    }
    const float step = 1.0F / static_cast<float>(std::max<std::uint32_t>(fade_frames, 1));
    const std::size_t frames = std::min(left.size(), right.size());
    for (std::size_t i = 0; i < frames; ++i) {
        left_[write_position_] = left[i];
        right_[write_position_] = right[i];
        written_ = saturating_add(written_, 1);
        silent_run_ =
            is_silent(left[i]) && is_silent(right[i]) ? saturating_add(silent_run_, 1) : 0;

        float out_left = tap(left_, delay_);
        float out_right = tap(right_, delay_);
        if (fade_ < 1.0F) {
            fade_ = std::min(fade_ + step, 1.0F);
            const float old_left = tap(left_, previous_delay_);
            const float old_right = tap(right_, previous_delay_);
            out_left = old_left + (out_left - old_left) * fade_;
            out_right = old_right + (out_right - old_right) * fade_;
        }
        left[i] = out_left;
        right[i] = out_right;
        write_position_ = (write_position_ + 1) & mask_;
    }
    if (fade_ >= 1.0F) {
        previous_delay_ = delay_;
    }
}

bool DelayLine::start_towards(std::uint32_t requested) noexcept {
    // History older than the present silence is never heard again.
    if (silent_run_ > active_delay()) {
        written_ = std::min(written_, silent_run_);
    }
    const auto wanted = static_cast<std::uint32_t>(std::min<std::uint64_t>(requested, mask_));
    if (!fading() && wanted != delay_ && (wanted < delay_ || wanted < written_)) {
        previous_delay_ = delay_;
        delay_ = wanted;
        fade_ = 0.0F;
        idle_ = false;
        return true;
    }
    if (delay_ != 0 || fading()) {
        idle_ = false;
        return true;
    }
    // Undelayed, the input passes through while history builds up for the delay asked for.
    if (wanted != 0) {
        return true;
    }
    idle_ = true;
    forget();
    return false;
}

void DelayLine::follow(std::uint32_t requested, std::span<float> left, std::span<float> right,
                       std::uint32_t fade_frames) noexcept {
    if (left_.empty()) {
        return;
    }
    if (start_towards(requested)) {
        process(left, right, fade_frames);
    }
}

void DelayLine::delay_gains(std::uint32_t requested, StereoSpan gains,
                            std::uint32_t fade_frames) noexcept {
    const std::size_t frames = std::min(gains.left.size(), gains.right.size());
    if (left_.empty()) {
        return;
    }
    // Starting from the present gain instead of from silence keeps a steady gain steady.
    if (requested > 0 && delay_ == 0 && !fading() && frames > 0 && idle_) {
        const std::uint64_t count =
            std::min<std::uint64_t>(std::uint64_t{requested} + 1, left_.size());
        for (std::uint64_t i = 0; i < count; ++i) {
            left_[write_position_] = gains.left[0];
            right_[write_position_] = gains.right[0];
            write_position_ = (write_position_ + 1) & mask_;
        }
        written_ = count;
        silent_run_ = is_silent(gains.left[0]) && is_silent(gains.right[0]) ? count : 0;
    }
    if (start_towards(requested)) {
        process(gains.left.first(frames), gains.right.first(frames), fade_frames);
    }
}

std::size_t DelayLine::apply_delayed_gains(std::uint32_t requested, StereoSpan gains,
                                           StereoSpan bus, std::uint32_t fade_frames) noexcept {
    const std::size_t frames =
        std::min({gains.left.size(), gains.right.size(), bus.left.size(), bus.right.size()});
    if (left_.empty()) {
        return 0;
    }
    delay_gains(requested, {gains.left.first(frames), gains.right.first(frames)}, fade_frames);
    for (std::size_t i = 0; i < frames; ++i) {
        bus.left[i] = flushed(bus.left[i] * gains.left[i]);
        bus.right[i] = flushed(bus.right[i] * gains.right[i]);
    }
    return frames;
}

void DelayLine::copy_unplayed(std::uint32_t delay, StereoSpan into) const noexcept {
    const std::size_t frames = std::min(into.left.size(), into.right.size());
    for (std::size_t j = 0; j < frames; ++j) {
        // Age 0 is the sample written last.
        const std::uint64_t age = delay > j ? std::uint64_t{delay} - 1 - j : written_;
        const bool held = !left_.empty() && age < written_ && age <= mask_;
        const std::size_t index = (write_position_ + mask_ - age) & mask_;
        into.left[j] = held ? left_[index] : 0.0F;
        into.right[j] = held ? right_[index] : 0.0F;
    }
}

void DelayLine::set_delay(std::uint32_t delay) noexcept {
    delay_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(delay, mask_));
    previous_delay_ = delay_;
    fade_ = 1.0F;
}

void DelayLine::forget() noexcept {
    written_ = 0;
    silent_run_ = AT_REST;
}

void DelayLine::empty() noexcept {
    forget();
    delay_ = 0;
    previous_delay_ = 0;
    fade_ = 1.0F;
    idle_ = true;
}

}  // namespace norva
