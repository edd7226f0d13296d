// A stereo delay line whose delay changes by a crossfade, never by a jump. Devices with latency
// keep their dry signal aligned through one, and the master delays its gains through another.
// Built on the control side; run on the audio thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace norva {

// The longest delay that compensation follows, in samples.
inline constexpr std::uint32_t MAX_COMPENSATION = 16'383;

struct StereoSpan {
    std::span<float> left;
    std::span<float> right;
};

struct StereoView {
    std::span<const float> left;
    std::span<const float> right;
};

class DelayLine {
public:
    static constexpr std::uint64_t AT_REST = std::numeric_limits<std::uint64_t>::max();

    DelayLine() = default;
    // Room for a delay of `capacity` samples: the smallest power of two above it.
    explicit DelayLine(std::uint32_t capacity);

    // Delays both channels in place by `delay`, crossfading from `previous_delay` while a fade
    // runs; the fade takes `fade_frames`.
    void process(std::span<float> left, std::span<float> right, std::uint32_t fade_frames) noexcept;

    // Moves towards `requested` and delays the gains through the line, then multiplies the bus by
    // them. A longer delay waits until there is history enough for it; a shorter one fades at
    // once. Returns the frames processed.
    std::size_t apply_delayed_gains(std::uint32_t requested, StereoSpan gains, StereoSpan bus,
                                    std::uint32_t fade_frames) noexcept;

    // Delays gains alone, as `apply_delayed_gains` does before it multiplies.
    void delay_gains(std::uint32_t requested, StereoSpan gains, std::uint32_t fade_frames) noexcept;

    // Follows `requested` as `apply_delayed_gains` does, for a line that delays a signal.
    void follow(std::uint32_t requested, std::span<float> left, std::span<float> right,
                std::uint32_t fade_frames) noexcept;

    // The samples that a delay of `delay` would play next, oldest first, were no more written:
    // the history that a shorter delay jumps over. Silence where the history does not reach.
    void copy_unplayed(std::uint32_t delay, StereoSpan into) const noexcept;

    // Takes a delay at once, without a fade.
    void set_delay(std::uint32_t delay) noexcept;

    // Forgets the history; the delay stays.
    void forget() noexcept;
    // Forgets the history and the delay.
    void empty() noexcept;

    // Whether something other than silence is still to come out.
    [[nodiscard]] bool holds_sound() const noexcept { return silent_run_ <= active_delay(); }
    [[nodiscard]] std::uint32_t active_delay() const noexcept;

    [[nodiscard]] std::uint32_t delay() const noexcept { return delay_; }
    [[nodiscard]] float fade() const noexcept { return fade_; }
    [[nodiscard]] bool fading() const noexcept { return fade_ < 1.0F; }
    [[nodiscard]] bool idle() const noexcept { return idle_; }
    [[nodiscard]] std::uint64_t mask() const noexcept { return mask_; }
    [[nodiscard]] std::uint64_t written() const noexcept { return written_; }

private:
    [[nodiscard]] float tap(const std::vector<float>& buffer,
                            std::uint32_t distance) const noexcept;
    // Whether the line must run its input through.
    bool start_towards(std::uint32_t requested) noexcept;

    std::vector<float> left_;
    std::vector<float> right_;
    std::uint64_t mask_ = 0;
    std::uint64_t write_position_ = 0;
    std::uint64_t written_ = 0;
    std::uint64_t silent_run_ = AT_REST;
    std::uint32_t delay_ = 0;
    std::uint32_t previous_delay_ = 0;
    float fade_ = 1.0F;
    bool idle_ = true;
};

}  // namespace norva
