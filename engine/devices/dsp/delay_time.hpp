// How a delay time moves when it is changed while the delay rings: it glides like a tape (the
// repeats bend in pitch), crossfades between the old and the new time, or jumps. Audio thread.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace norva {

// The seconds of a note value given in quarter notes.
[[nodiscard]] constexpr double note_seconds(double quarters, double tempo) noexcept {
    return quarters * 60.0 / tempo;
}

// Where to read a delay line for one sample: at `to`, or with a crossfade from `from`.
struct DelayRead {
    double from = 0.0;
    double to = 0.0;
    // The share of the read at `to`.
    float weight = 1.0F;
    bool crossfade = false;
};

class DelayTimeControl {
public:
    enum class Mode : std::uint8_t { Glide, Fade, Jump };

    struct Shape {
        // Moves linearly by at most `approach` samples per sample; otherwise `approach` is the
        // share of the distance moved per sample, between the two steps.
        bool slew = false;
        double approach = 0.0;
        double min_step = 0.0;
        double max_step = 0.0;
        std::uint32_t fade_length = 1;
    };

    // The `time_change` choice: 1 fade, 2 jump, anything else glide.
    [[nodiscard]] static Mode mode_of_choice(float choice) noexcept {
        const auto index = static_cast<std::uint32_t>(choice);
        return index == 1 ? Mode::Fade : index == 2 ? Mode::Jump : Mode::Glide;
    }

    DelayTimeControl(const Shape& shape, double current, double target) noexcept
        : shape_(shape), current_(current), target_(target) {}

    // A running crossfade finishes first; the next change starts from where it ends.
    void set_target(double samples) noexcept { target_ = samples; }

    void set_mode(Mode mode) noexcept {
        mode_ = mode;
        if (mode == Mode::Jump && fading_) {
            fading_ = false;
            current_ = fade_to_;
        }
    }

    // Takes the target at once and ends any crossfade.
    void settle() noexcept {
        current_ = target_;
        fading_ = false;
    }

    DelayRead step() noexcept {
        if (!fading_) {
            move();
        }
        if (!fading_) {
            return {current_, current_, 1.0F, false};
        }
        const double w = static_cast<double>(fade_position_) / shape_.fade_length;
        const DelayRead read{fade_from_, fade_to_, static_cast<float>(w * w * (3.0 - 2.0 * w)),
                             true};
        if (++fade_position_ >= shape_.fade_length) {
            fading_ = false;
            current_ = fade_to_;
        }
        return read;
    }

    [[nodiscard]] double current() const noexcept { return current_; }
    [[nodiscard]] double target() const noexcept { return target_; }
    [[nodiscard]] bool fading() const noexcept { return fading_; }
    [[nodiscard]] Mode mode() const noexcept { return mode_; }

private:
    // A difference this small in samples is no change.
    static constexpr double SAME = 0.001;

    void move() noexcept {
        const double distance = target_ - current_;
        switch (mode_) {
            case Mode::Jump:
                current_ = target_;
                return;
            case Mode::Fade:
                if (std::abs(distance) > SAME) {
                    fading_ = true;
                    fade_from_ = current_;
                    fade_to_ = target_;
                    fade_position_ = 0;
                } else {
                    current_ = target_;
                }
                return;
            case Mode::Glide:
                if (shape_.slew) {
                    current_ += std::clamp(distance, -shape_.approach, shape_.approach);
                } else if (std::abs(distance) > SAME) {
                    const double size = std::abs(distance);
                    const double step = std::min(
                        size, std::clamp(size * shape_.approach, shape_.min_step, shape_.max_step));
                    current_ += distance > 0.0 ? step : -step;
                } else {
                    current_ = target_;
                }
                return;
        }
    }

    Shape shape_;
    double current_;
    double target_;
    double fade_from_ = 0.0;
    double fade_to_ = 0.0;
    std::uint32_t fade_position_ = 0;
    bool fading_ = false;
    Mode mode_ = Mode::Glide;
};

}  // namespace norva
