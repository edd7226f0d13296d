// Audio thread: the summing ring's two write positions and its read side.
#include "engine/chain/summing_ring.hpp"

#include <algorithm>

#include "base/saturating.hpp"

namespace norva {

namespace {

constexpr std::size_t MASK = SummingRing::FRAMES - 1;

}  // namespace

void TrackDelay::aim(std::uint32_t delay) noexcept {
    if (!changing() && delay != target) {
        target = delay;
        progress = 0;
    }
}

void TrackDelay::set_now(std::uint32_t delay) noexcept {
    current = delay;
    target = delay;
    progress = 0;
}

void TrackDelay::advance(std::uint32_t frames, std::uint32_t ramp) noexcept {
    if (!changing()) {
        return;
    }
    progress = saturating_add(progress, frames);
    const std::uint32_t distance = current > target ? current - target : target - current;
    if (progress >= saturating_add(distance, std::max<std::uint32_t>(ramp, 1))) {
        current = target;
        progress = 0;
    }
}

void SummingRing::add_at(std::size_t index, float gain, float left, float right) noexcept {
    if (gain == 0.0F) {
        return;
    }
    left_[index & MASK] += left * gain;
    right_[index & MASK] += right * gain;
}

void SummingRing::add(const TrackDelay& delay, std::uint32_t ramp, std::size_t first,
                      StereoView input, std::size_t frames) noexcept {
    frames = std::min({frames, input.left.size() - std::min(first, input.left.size()),
                       input.right.size() - std::min(first, input.right.size())});
    const std::size_t old_base = read_position_ + std::min(delay.current, MAX_COMPENSATION) + first;
    if (!delay.changing()) {
        for (std::size_t j = 0; j < frames; ++j) {
            add_at(old_base + j, 1.0F, input.left[first + j], input.right[first + j]);
        }
        return;
    }

    // Both paths cross over the same output frames, whichever way the delay moves.
    const std::size_t new_base = read_position_ + std::min(delay.target, MAX_COMPENSATION) + first;
    const double length = std::max<std::uint32_t>(ramp, 1);
    const double up = delay.target > delay.current ? delay.target - delay.current : 0;
    const double down = delay.current > delay.target ? delay.current - delay.target : 0;
    for (std::size_t j = 0; j < frames; ++j) {
        const double q = static_cast<double>(delay.progress) + static_cast<double>(j) + 1;
        const auto old_gain =
            static_cast<float>(1.0 - std::min(std::max(q - up, 0.0) / length, 1.0));
        const auto new_gain = static_cast<float>(std::min(std::max(q - down, 0.0) / length, 1.0));
        add_at(old_base + j, old_gain, input.left[first + j], input.right[first + j]);
        add_at(new_base + j, new_gain, input.left[first + j], input.right[first + j]);
    }
}

void SummingRing::add_at_offset(std::size_t offset, StereoView input, std::size_t frames,
                                float left_gain, float right_gain) noexcept {
    frames = std::min({frames, input.left.size(), input.right.size()});
    for (std::size_t j = 0; j < frames; ++j) {
        const std::size_t index = (read_position_ + offset + j) & MASK;
        left_[index] += input.left[j] * left_gain;
        right_[index] += input.right[j] * right_gain;
    }
}

void SummingRing::take(std::span<float> left, std::span<float> right, std::size_t frames) noexcept {
    frames = std::min({frames, left.size(), right.size()});
    for (std::size_t j = 0; j < frames; ++j) {
        const std::size_t index = (read_position_ + j) & MASK;
        left[j] += left_[index];
        right[j] += right_[index];
        left_[index] = 0.0F;
        right_[index] = 0.0F;
    }
    read_position_ = (read_position_ + frames) & MASK;
}

void SummingRing::clear() noexcept {
    std::fill(left_.begin(), left_.end(), 0.0F);
    std::fill(right_.begin(), right_.end(), 0.0F);
}

}  // namespace norva
