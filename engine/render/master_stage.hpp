// The last stages of every render step: the all-sound-off fade and the safety limiter, which
// guarantees finite samples no louder than -0.3 dBFS whatever the tracks and devices produced.
// Audio thread only.
#pragma once

#include <cstdint>
#include <span>

namespace norva {

// 10^(-0.3 / 20).
inline constexpr float OUTPUT_CEILING = 0.9660508F;

class SafetyLimiter {
public:
    explicit SafetyLimiter(double sample_rate) noexcept;

    // Reaches the ceiling on the very frame that would pass it, releases with a time constant of
    // 80 ms and clips hard at the ceiling; samples that are not finite become 0 and are counted.
    void process(std::span<float> left, std::span<float> right) noexcept;

    // The release keeps its time constant at a new rate.
    void change_rate(double sample_rate) noexcept;

    // Ends the release at once.
    void clear_reduction() noexcept { reduction_ = 0.0F; }

    // Frames that held a sample that was not finite, since the start.
    [[nodiscard]] std::uint64_t non_finite_frames() const noexcept { return non_finite_; }
    [[nodiscard]] float reduction() const noexcept { return reduction_; }
    // The largest reduction since the start. Reports leave it, since an export reads it at the end.
    [[nodiscard]] float max_reduction() const noexcept { return max_reduction_; }
    [[nodiscard]] float release() const noexcept { return release_; }

private:
    std::uint64_t non_finite_ = 0;
    float reduction_ = 0.0F;
    float release_ = 0.0F;
    float max_reduction_ = 0.0F;
};

// Fades the output to silence over the ramp length; the render then resets every voice and tail.
class AllSoundOffFade {
public:
    // A request while a fade runs changes nothing.
    void start() noexcept;

    // Applies the fade to the step and tells whether it ended in it.
    bool process(std::span<float> left, std::span<float> right, std::uint32_t ramp) noexcept;

    [[nodiscard]] bool active() const noexcept { return active_; }

private:
    bool active_ = false;
    std::uint32_t position_ = 0;
};

}  // namespace norva
