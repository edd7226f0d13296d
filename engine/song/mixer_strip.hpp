// The gain and pan state of a track's or the master's output. The audio side changes it; the
// render's mixer gives the rules.
#pragma once

#include <cstdint>
#include <optional>

namespace norva {

struct GainRamp {
    float start = 0.0F;
    float target = 0.0F;
    // 0 is a jump.
    std::uint32_t length = 0;
    std::uint32_t position = 0;

    static constexpr GainRamp at(float value) noexcept { return {value, value, 0, 0}; }
};

struct MixerStrip {
    // What was last given to the strip; none makes the next value apply even when it is equal.
    std::optional<float> remembered_volume{};
    std::optional<float> remembered_pan{};
    std::optional<bool> remembered_mute{};
    float volume = 1.0F;  // A linear factor.
    float pan = 0.0F;
    std::uint32_t volume_hold = 0;
    std::uint32_t pan_hold = 0;
    GainRamp mute_ramp = GainRamp::at(0.0F);
    GainRamp left_ramp = GainRamp::at(1.0F);
    GainRamp right_ramp = GainRamp::at(1.0F);
    bool muted = false;
    bool audible = true;
    bool initialised = false;

    // A new track is silent until its first block, then fades in.
    static constexpr MixerStrip for_track() noexcept { return {}; }

    // The master starts at unity without a fade.
    static constexpr MixerStrip for_master() noexcept {
        MixerStrip strip{};
        strip.remembered_volume = 1.0F;
        strip.remembered_pan = 0.0F;
        strip.remembered_mute = false;
        strip.mute_ramp = GainRamp::at(1.0F);
        strip.initialised = true;
        return strip;
    }
};

}  // namespace norva
