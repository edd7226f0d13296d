// How a device whose lookahead sets its latency changes it: the output holds for 50 ms (each
// further change restarts the hold), fades out over 5 ms, stays silent while the new lookahead
// fills, and fades back in over 5 ms, so that the engine's compensation and the device's output
// change together while nothing is heard. Audio thread.
#pragma once

#include <algorithm>
#include <cstdint>

namespace norva {

// `Target` is what sets the latency (a sample count, or a pair of settings); `latency_of` gives
// its latency in samples.
template <class Target, std::uint32_t (*latency_of)(const Target&)>
class BasicLatencyFade {
public:
    enum class State : std::uint8_t { Idle, Hold, FadeOut, Refill, FadeIn };

    BasicLatencyFade(double sample_rate, Target initial) noexcept
        : current_(initial),
          target_(initial),
          step_(static_cast<float>(1.0 / (0.005 * sample_rate))),
          hold_samples_(static_cast<std::uint32_t>(0.05 * sample_rate)) {}

    // A new target from a parameter change. `started` tells whether the device has processed a
    // sample since it was built or reset. True when the target took effect at once: the device then
    // restarts its lookahead history.
    bool request(const Target& target, bool started) noexcept {
        target_ = target;
        if (!started) {
            current_ = target;
            state_ = State::Idle;
            fade_gain_ = 1.0F;
            return true;
        }
        const bool same = target == current_;
        switch (state_) {
            case State::FadeOut:
                if (same) {
                    state_ = State::FadeIn;
                }
                return false;
            case State::Refill:
                if (same) {
                    return false;
                }
                apply();
                return true;
            case State::Idle:
            case State::Hold:
            case State::FadeIn:
                if (same) {
                    if (state_ != State::Idle) {
                        state_ = State::FadeIn;
                    }
                } else {
                    state_ = State::Hold;
                    counter_ = hold_samples_;
                }
                return false;
        }
        return false;
    }

    // Before anything else in a sample. True when the waiting target takes effect now, while the
    // output is silent: the device then restarts its lookahead history.
    bool begin_sample() noexcept {
        if (state_ == State::FadeOut && fade_gain_ <= 0.0F) {
            apply();
            return true;
        }
        return false;
    }

    // The gain for this sample's output, after the device has computed it.
    float gain() noexcept {
        switch (state_) {
            case State::Idle:
                return 1.0F;
            case State::Hold:
                fade_gain_ = std::min(fade_gain_ + step_, 1.0F);
                if (counter_ < 2) {
                    state_ = current_ == target_ ? State::FadeIn : State::FadeOut;
                }
                count_down();
                return fade_gain_;
            case State::FadeOut:
                fade_gain_ = std::max(fade_gain_ - step_, 0.0F);
                return fade_gain_;
            case State::Refill:
                if (counter_ < 2) {
                    state_ = State::FadeIn;
                }
                count_down();
                return 0.0F;
            case State::FadeIn:
                fade_gain_ = std::min(fade_gain_ + step_, 1.0F);
                if (fade_gain_ >= 1.0F) {
                    state_ = State::Idle;
                }
                return fade_gain_;
        }
        return 1.0F;
    }

    // Puts the target in force at once.
    void reset() noexcept {
        current_ = target_;
        state_ = State::Idle;
        fade_gain_ = 1.0F;
    }

    [[nodiscard]] const Target& current() const noexcept { return current_; }
    [[nodiscard]] const Target& target() const noexcept { return target_; }
    [[nodiscard]] std::uint32_t latency() const noexcept { return latency_of(current_); }
    [[nodiscard]] State state() const noexcept { return state_; }

private:
    void apply() noexcept {
        current_ = target_;
        counter_ = latency_of(current_);
        state_ = counter_ == 0 ? State::FadeIn : State::Refill;
    }

    void count_down() noexcept {
        if (counter_ > 0) {
            --counter_;
        }
    }

    Target current_;
    Target target_;
    State state_ = State::Idle;
    std::uint32_t counter_ = 0;
    float fade_gain_ = 1.0F;
    float step_;
    std::uint32_t hold_samples_;
};

namespace dsp {
[[nodiscard]] constexpr std::uint32_t same_samples(const std::uint32_t& samples) noexcept {
    return samples;
}
}  // namespace dsp

// The fade of a device whose latency is its lookahead in samples.
using LatencyFade = BasicLatencyFade<std::uint32_t, &dsp::same_samples>;

}  // namespace norva
