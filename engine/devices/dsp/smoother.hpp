// The ramp by which a smoothed parameter moves to a new value: linear, from wherever the previous
// ramp had got to, over a length fixed when the device is built. Audio thread.
#pragma once

#include <cmath>
#include <cstdint>

namespace norva {

class ParamSmoother {
public:
    // round(seconds x rate) samples, within the range of a u32; 0 when that is not a positive
    // normal number, which makes every change immediate.
    [[nodiscard]] static std::uint32_t ramp_length(double seconds, double sample_rate) noexcept;

    ParamSmoother() = default;
    ParamSmoother(float initial, std::uint32_t ramp_samples) noexcept
        : from_(initial), to_(initial), ramp_samples_(ramp_samples) {}

    // A value that is not finite leaves the ramp as it is.
    void set_target(float value) noexcept { set_target(value, ramp_samples_); }
    void set_target(float value, std::uint32_t length) noexcept {
        if (!std::isfinite(value)) {
            return;
        }
        from_ = current();
        to_ = value;
        length_ = length;
        position_ = 0;
    }

    // The value for this sample. The first sample after a change still has the old value, and the
    // target arrives after exactly the ramp's length.
    [[nodiscard]] float next() noexcept {
        if (position_ >= length_) {
            return to_;
        }
        const float value = at(position_);
        ++position_;
        return value;
    }

    // The value that the next call of `next` returns.
    [[nodiscard]] float current() const noexcept {
        return position_ < length_ ? at(position_) : to_;
    }

    [[nodiscard]] float target() const noexcept { return to_; }
    [[nodiscard]] bool ramping() const noexcept { return position_ < length_; }
    [[nodiscard]] std::uint32_t ramp_samples() const noexcept { return ramp_samples_; }

    // Jumps to the target.
    void reset() noexcept {
        from_ = to_;
        length_ = 0;
        position_ = 0;
    }

private:
    [[nodiscard]] float at(std::uint32_t position) const noexcept {
        return from_ + static_cast<float>(position) / static_cast<float>(length_) * (to_ - from_);
    }

    float from_ = 0.0F;
    float to_ = 0.0F;
    std::uint32_t length_ = 0;
    std::uint32_t position_ = 0;
    std::uint32_t ramp_samples_ = 0;
};

}  // namespace norva
