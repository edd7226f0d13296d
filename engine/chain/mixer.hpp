// The mixer strip of a track or of the master: volume, pan, mute and solo turned into a left and a
// right gain that never jump, since every change runs as a linear ramp of whole frames.
// Audio thread only.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "engine/chain/events.hpp"

namespace norva {

// A linear ramp from `start` to `target` over `length` frames; length 0 is a jump.
struct GainRamp {
    float start = 1.0F;
    float target = 1.0F;
    std::uint32_t length = 0;
    std::uint32_t position = 0;

    // The value `frames` after the present position.
    [[nodiscard]] float value_at(std::uint32_t frames) const noexcept;
    [[nodiscard]] float current() const noexcept { return value_at(0); }
    [[nodiscard]] bool finished() const noexcept { return position >= length; }
    [[nodiscard]] bool settled_at_zero() const noexcept { return finished() && target == 0.0F; }

    void aim(float new_target, std::uint32_t frames) noexcept;
    void jump(float value) noexcept;
    void advance(std::uint32_t frames) noexcept;
};

struct StereoGain {
    float left = 0.0F;
    float right = 0.0F;
};

// Cosine balance: the near side keeps the full volume, the far side falls to 0 at full pan.
[[nodiscard]] StereoGain balance_gains(float volume, float pan) noexcept;

// The meter of one strip's output.
struct LevelAccumulator {
    float peak_left = 0.0F;
    float peak_right = 0.0F;
    float sum_squares_left = 0.0F;
    float sum_squares_right = 0.0F;

    // Values that are not finite or too small to hear are left out.
    void add(float left, float right) noexcept;
    // The frames one after the other, as `add` takes them.
    void add_frames(std::span<const float> left, std::span<const float> right) noexcept;
};

struct MixerEvent {
    std::uint32_t frame = 0;
    std::uint32_t param = 0;
    float value = 0.0F;
};

// The mixer events of up to three lists, in list order, one list after the other.
class MixerEvents {
public:
    explicit MixerEvents(std::span<const ParamEvent> first, std::span<const ParamEvent> second = {},
                         std::span<const ParamEvent> third = {}) noexcept
        : lists_{first, second, third} {}

    [[nodiscard]] std::optional<MixerEvent> peek() noexcept;
    void pop() noexcept { ++index_; }

private:
    std::array<std::span<const ParamEvent>, 3> lists_;
    std::size_t list_ = 0;
    std::size_t index_ = 0;
};

// Where the track's mixed output goes in `mix_into`.
struct MixTarget {
    std::span<const float> left_in;
    std::span<const float> right_in;
    LevelAccumulator& meter;
    std::span<float> left_bus;
    std::span<float> right_bus;
};

class MixerStrip {
public:
    // A track's strip starts muted and fades in over its first block.
    static MixerStrip for_track() noexcept;
    // The master starts at unity, without a fade.
    static MixerStrip for_master() noexcept;

    // Once a block, before the strip's owner renders, with the values of the song. Only what
    // differs from the previous call starts a ramp.
    void set(float volume, float pan, bool mute, bool audible, std::uint32_t ramp) noexcept;

    // A set-event from automation: `SetVolume`, `SetPan` or `SetMute`.
    void apply_event(std::uint32_t param, float value, std::uint32_t ramp) noexcept;

    // Makes the next `set` take its volume and pan even when they equal the previous ones.
    void forget_volume() noexcept { volume_set_ = false; }
    void forget_pan() noexcept { pan_set_ = false; }
    void forget_mute() noexcept { remembered_mute_.reset(); }

    // A lane of the volume or the pan arrived or took another's place: its values may lie far
    // from where the gain is, so for `ramp` frames the gain glides to them instead of jumping or
    // following them faster. A strip that has not rendered yet takes them at once, as it fades in.
    void glide_volume(std::uint32_t ramp) noexcept {
        if (initialised_) {
            volume_glide_ = ramp;
        }
    }
    void glide_pan(std::uint32_t ramp) noexcept {
        if (initialised_) {
            pan_glide_ = ramp;
        }
    }

    // Range operations over frames [a, b) of the block; each advances the ramps by b - a.
    void apply(std::size_t a, std::size_t b, std::span<float> left,
               std::span<float> right) noexcept;
    void write_gains(std::size_t a, std::size_t b, std::span<float> left_gains,
                     std::span<float> right_gains) noexcept;
    void mix_into(std::size_t a, std::size_t b, const MixTarget& target) noexcept;

    // Advances everything by `frames` without touching any sample.
    void skip(std::uint32_t frames) noexcept;

    // The mixer events of a block of `frames`, in order, with one of the range operations over
    // each stretch between them.
    void walk_apply(MixerEvents events, std::size_t frames, std::uint32_t ramp,
                    std::span<float> left, std::span<float> right) noexcept;
    void render_gains(MixerEvents events, std::size_t frames, std::uint32_t ramp,
                      std::span<float> left_gains, std::span<float> right_gains) noexcept;
    void walk_mix_into(MixerEvents events, std::size_t frames, std::uint32_t ramp,
                       const MixTarget& target) noexcept;

    [[nodiscard]] const GainRamp& mute_ramp() const noexcept { return mute_ramp_; }
    [[nodiscard]] const GainRamp& left_ramp() const noexcept { return left_ramp_; }
    [[nodiscard]] const GainRamp& right_ramp() const noexcept { return right_ramp_; }
    [[nodiscard]] float volume() const noexcept { return volume_; }
    [[nodiscard]] float pan() const noexcept { return pan_; }
    [[nodiscard]] bool muted() const noexcept { return muted_; }

    // The strip lets no sound through, now and from here on.
    [[nodiscard]] bool silent() const noexcept {
        return mute_ramp_.settled_at_zero() ||
               (left_ramp_.settled_at_zero() && right_ramp_.settled_at_zero());
    }

    // Every ramp has reached its target, so the gains stay as they are.
    [[nodiscard]] bool settled() const noexcept {
        return mute_ramp_.finished() && left_ramp_.finished() && right_ramp_.finished();
    }

    // Fades a removed track's strip out over `ramp` frames.
    void fade_out(std::uint32_t ramp) noexcept;

private:
    // `action(a, b)` renders a stretch; the walk then advances the strip over it.
    template <class Action>
    void walk(MixerEvents events, std::size_t frames, std::uint32_t ramp, Action&& action) noexcept;

    void apply_samples(std::size_t a, std::size_t b, std::span<float> left,
                       std::span<float> right) const noexcept;
    void gain_samples(std::size_t a, std::size_t b, std::span<float> left_gains,
                      std::span<float> right_gains) const noexcept;
    void mix_samples(std::size_t a, std::size_t b, const MixTarget& target) const noexcept;
    // Frame k mixed with the given gains.
    static void mix_frame(const MixTarget& target, std::size_t k, float left_gain,
                          float right_gain) noexcept;
    // Frames [a, b), a multiple of four, mixed with gains that hold, four frames at a time.
    static void mix_steady(std::size_t a, std::size_t b, const MixTarget& target, float left_gain,
                           float right_gain) noexcept;
    // The frames until every ramp has reached its target.
    [[nodiscard]] std::size_t ramping_frames() const noexcept;

    void retarget(std::uint32_t ramp, bool first, std::optional<std::uint32_t> hold) noexcept;
    void aim_mute(std::uint32_t ramp) noexcept;
    void advance(std::size_t frames) noexcept;
    void aim_at_event_frame(std::uint32_t frames) noexcept;

    bool volume_set_ = false;
    float remembered_volume_ = 1.0F;
    bool pan_set_ = false;
    float remembered_pan_ = 0.0F;
    float volume_ = 1.0F;
    float pan_ = 0.0F;
    std::uint32_t volume_hold_ = 0;
    std::uint32_t pan_hold_ = 0;
    std::uint32_t volume_glide_ = 0;
    std::uint32_t pan_glide_ = 0;
    GainRamp mute_ramp_{};
    GainRamp left_ramp_{};
    GainRamp right_ramp_{};
    bool muted_ = false;
    bool audible_ = true;
    bool initialised_ = false;
    std::optional<bool> remembered_mute_{};
};

template <class Action>
void MixerStrip::walk(MixerEvents events, std::size_t frames, std::uint32_t ramp,
                      Action&& action) noexcept {
    std::size_t done = 0;
    while (const std::optional<MixerEvent> event = events.peek()) {
        const std::size_t at = std::min<std::size_t>(event->frame, frames);
        const auto param = static_cast<MixerParam>(event->param);
        if (param == MixerParam::RampVolume || param == MixerParam::RampPan) {
            // A run of ramp events at one frame is taken together: the last value of each wins.
            // A lane that has just arrived may start far from where the gain is, so while its
            // glide lasts the gain takes at least that long to reach it.
            std::uint32_t glide = 0;
            while (const std::optional<MixerEvent> next = events.peek()) {
                const auto next_param = static_cast<MixerParam>(next->param);
                if ((next_param != MixerParam::RampVolume && next_param != MixerParam::RampPan) ||
                    std::min<std::size_t>(next->frame, frames) != at) {
                    break;
                }
                const bool volume = next_param == MixerParam::RampVolume;
                (volume ? volume_ : pan_) = next->value;
                glide = std::max(glide, volume ? volume_glide_ : pan_glide_);
                events.pop();
            }
            const auto reach = at > done ? static_cast<std::uint32_t>(at - done) : 0U;
            aim_at_event_frame(std::max(reach, glide));
            if (at > done) {
                action(done, at);
                advance(at - done);
                done = at;
            }
            continue;
        }

        events.pop();
        if (at > done) {
            action(done, at);
            advance(at - done);
            done = at;
        }
        apply_event(event->param, event->value, ramp);
    }
    if (done < frames) {
        action(done, frames);
        advance(frames - done);
    }
}

}  // namespace norva
