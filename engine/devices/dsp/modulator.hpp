// The LFO and envelope follower that move the cutoff of the filter and the notches of ripple, and
// the small pieces they share: the note-value cycles, the seeded draw and the sample rate rule.
// Each lives inside its host device, on the audio thread.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "engine/devices/block_context.hpp"
#include "engine/devices/descriptor.hpp"
#include "engine/devices/dsp/lanes.hpp"
#include "engine/devices/dsp/sample.hpp"
#include "engine/devices/dsp/smoother.hpp"

namespace norva {

namespace device {

// The choices of the LFO parameters that every host shows.
inline constexpr std::array<std::string_view, 6> LFO_SHAPES{"sine",     "triangle", "saw_up",
                                                            "saw_down", "square",   "random"};
inline constexpr std::array<std::string_view, 2> LFO_SYNCS{"free", "synced"};
inline constexpr std::array<std::string_view, 13> LFO_DIVISIONS{
    "thirty_second", "sixteenth", "eighth_triplet", "eighth", "quarter_triplet",
    "eighth_dotted", "quarter",   "quarter_dotted", "half",   "whole",
    "two_bars",      "four_bars", "eight_bars"};

// The modulation rows of a host's table. Those that end in `_row` carry the figures, and the host
// adds its default and its own help text; the others are worded alike for every host.
[[nodiscard]] constexpr ParamRow lfo_shape_row(std::uint32_t id) noexcept {
    return param(id, "lfo_shape").choices(LFO_SHAPES);
}

[[nodiscard]] constexpr ParamDescriptor lfo_sync_param(std::uint32_t id) noexcept {
    return param(id, "lfo_sync")
        .choices(LFO_SYNCS)
        .initial(1)
        .doc(
            "Whether the LFO runs at its own rate in hertz (free) or follows the tempo (synced), "
            "each cycle on the same beat of every bar.");
}

[[nodiscard]] constexpr ParamDescriptor lfo_rate_param(std::uint32_t id, double initial) noexcept {
    return param(id, "lfo_rate")
        .range(0.01, 20)
        .initial(initial)
        .hertz()
        .logarithmic()
        .doc("Speed of the LFO in free mode, in cycles per second, from 0.01 to 20 Hz.");
}

[[nodiscard]] constexpr ParamDescriptor lfo_division_param(std::uint32_t id,
                                                           double initial) noexcept {
    return param(id, "lfo_division")
        .choices(LFO_DIVISIONS)
        .initial(initial)
        .doc("Length of one LFO cycle in synced mode, a note value from 1/32 to 8 bars.");
}

[[nodiscard]] constexpr ParamRow lfo_phase_row(std::uint32_t id) noexcept {
    return param(id, "lfo_phase").range(0, 360).degrees();
}

[[nodiscard]] constexpr ParamRow lfo_stereo_row(std::uint32_t id) noexcept {
    return param(id, "lfo_stereo").range(0, 180).degrees();
}

[[nodiscard]] constexpr ParamRow lfo_depth_row(std::uint32_t id) noexcept {
    return param(id, "lfo_depth").range(0, 5).smoothing(0.02).octaves();
}

[[nodiscard]] constexpr ParamDescriptor lfo_restart_param(std::uint32_t id) noexcept {
    return param(id, "lfo_restart")
        .choices(OFF_ON_CHOICES)
        .initial(1)
        .doc(
            "In free mode, whether the LFO starts again from its phase each time playback starts "
            "(on) or runs on freely (off).");
}

[[nodiscard]] constexpr ParamRow env_amount_row(std::uint32_t id) noexcept {
    return param(id, "env_amount").range(-5, 5).smoothing(0.02).octaves();
}

[[nodiscard]] constexpr ParamDescriptor env_attack_param(std::uint32_t id) noexcept {
    return param(id, "env_attack")
        .range(0.001, 0.5)
        .initial(0.01)
        .seconds()
        .logarithmic()
        .doc("Time the envelope follower takes to rise with the sound, from 1 ms to 500 ms.");
}

[[nodiscard]] constexpr ParamDescriptor env_release_param(std::uint32_t id) noexcept {
    return param(id, "env_release")
        .range(0.01, 2)
        .initial(0.15)
        .seconds()
        .logarithmic()
        .doc(
            "Time the envelope follower takes to fall back when the sound gets quieter, from 10 "
            "ms to 2 s.");
}

// The first output of the SplitMix64 generator whose state starts at `seed`.
[[nodiscard]] constexpr std::uint64_t splitmix64(std::uint64_t seed) noexcept {
    std::uint64_t z = seed + 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27U)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31U);
}

// Ticks of a bar: the numerator times the integer ticks of one beat.
[[nodiscard]] double bar_ticks(std::uint8_t numerator, std::uint8_t denominator) noexcept;

// The cycle of a note-value choice, from a thirty-second to eight bars; a higher index is eight
// bars.
[[nodiscard]] double lfo_cycle_ticks(std::uint32_t division, std::uint8_t numerator,
                                     std::uint8_t denominator) noexcept;

// Advances four ramps by one sample.
[[nodiscard]] std::array<float, 4> step_four_smoothers(
    std::array<ParamSmoother, 4>& smoothers) noexcept;

}  // namespace device

// Which parameter of the host plays each role of the modulator.
struct ModulatorParamIds {
    std::uint32_t shape;
    std::uint32_t sync;
    std::uint32_t rate;
    std::uint32_t division;
    std::uint32_t phase;
    std::uint32_t stereo;
    std::uint32_t depth;
    std::uint32_t restart;
    std::uint32_t env_amount;
    std::uint32_t env_attack;
    std::uint32_t env_release;
};

enum class LfoShape : std::uint8_t { Sine, Triangle, SawUp, SawDown, Square, Random };

// Offsets in octaves for the left and right channel.
struct ModulationOffsets {
    float left = 0.0F;
    float right = 0.0F;
};

// offset = LFO x depth + amount x envelope. The LFO runs free in hertz or follows the song position
// in note values; the envelope follows the host's input level.
class Modulator {
public:
    // Settings from the defaults of the host's table. A role whose id is missing reads 0.
    Modulator(std::span<const ParamDescriptor> params, const ModulatorParamIds& ids,
              float rate) noexcept;

    // Takes a value that the host has already clamped and stepped. False when `id` plays no role.
    bool set_param(const ModulatorParamIds& ids, std::uint32_t id, float value,
                   std::uint32_t ramp_samples, float rate) noexcept;

    // The transport bookkeeping at the start of each block.
    void begin_block(const BlockContext& context, float rate) noexcept;

    // One sample; `level` is the host's detector value, 0 to 1.
    [[nodiscard]] ModulationOffsets tick(float level, float rate) noexcept;

    // True while every offset `tick` gives is exactly 0 until a setting changes: no depth, no
    // envelope amount, and no LFO value left to slew back.
    [[nodiscard]] bool still() const noexcept;

    // What `tick` does on a still modulator, for each level in turn: the follower and the phases
    // move on, and every offset is 0. Each level is one that `tick` would take as it stands: from
    // 0 to 1. `step(n)` runs after the follower's step for level n, so that a host's own work on
    // each sample shares the loop and overlaps with it, and `done(n)` after the steps of each
    // `Group` levels from n on, for the host's work on a group.
    // Inlined, so that a host's loop compiled for other instructions keeps them here too.
    template <std::size_t Group, class Step, class Done>
    [[gnu::always_inline]] void follow(std::span<const float> levels, float rate, Step&& step,
                                       Done&& done) noexcept {
        if (levels.empty()) {
            return;
        }
        const double advance = begin_follow(levels.size(), rate);
        // The envelope in every lane, so that its coefficient is chosen by a mask rather than by a
        // branch that the rise and fall of a sound would mislead.
        dsp::Float4 envelope = dsp::splat4(envelope_);
        const dsp::Float4 attack = dsp::splat4(attack_coef_);
        const dsp::Float4 release = dsp::splat4(release_coef_);
        double fraction = fraction_;
        std::uint64_t cycles = cycles_;
        const auto one = [&](std::size_t n) {
            const dsp::Float4 input = dsp::splat4(levels[n]);
            const dsp::Float4 coef = dsp::select4(input > envelope, attack, release);
            envelope = bounded(input + (envelope - input) * coef);
            step_phase(fraction, cycles, advance);
            step(n);
        };
        std::size_t n = 0;
        for (; n + Group <= levels.size(); n += Group) {
#pragma GCC unroll 8
            for (std::size_t i = 0; i < Group; ++i) {
                one(n + i);
            }
            done(n);
        }
        for (; n < levels.size(); ++n) {
            one(n);
        }
        envelope_ = envelope[0];
        fraction_ = fraction;
        cycles_ = cycles;
    }

    void follow(std::span<const float> levels, float rate) noexcept {
        follow<1>(
            levels, rate, [](std::size_t) {}, [](std::size_t) {});
    }

    // `follow` of `count` levels of 0: the envelope falls by its release pole alone, and once it
    // is +0 it stays there, so that only the phases step on.
    void follow_silence(std::size_t count, float rate) noexcept {
        if (count == 0) {
            return;
        }
        const double advance = begin_follow(count, rate);
        float envelope = envelope_;
        double fraction = fraction_;
        std::uint64_t cycles = cycles_;
        std::size_t n = 0;
        for (; n < count && envelope != 0.0F; ++n) {
            envelope = released(envelope);
            step_phase(fraction, cycles, advance);
        }
        for (; n < count; ++n) {
            step_phase(fraction, cycles, advance);
        }
        envelope_ = envelope;
        fraction_ = fraction;
        cycles_ = cycles;
    }

    // Forgets the motion and the envelope and keeps the settings.
    void reset() noexcept;

private:
    [[nodiscard]] static float shape_value(LfoShape shape, double position) noexcept;

    // The follower's step of `tick`. Its floor and its ceiling are branches that are nearly never
    // taken, which keeps their tests off the chain from one sample's envelope to the next.
    [[nodiscard]] float followed(float envelope, float level) const noexcept {
        const float input = std::isfinite(level) ? std::clamp(level, 0.0F, 1.0F) : 0.0F;
        const float coef = input > envelope ? attack_coef_ : release_coef_;
        envelope = input + (envelope - input) * coef;
        return bounded(envelope);
    }

    // Below `TINY` is 0 and above 1 is 1, as `std::min` would give it.
    [[nodiscard]] static float bounded(float envelope) noexcept {
        if (envelope < dsp::TINY) [[unlikely]] {
            // Kept a branch: as a select, the compiler would put the test back on the chain.
            asm volatile("");
            return 0.0F;
        }
        if (1.0F < envelope) [[unlikely]] {
            asm volatile("");
            return 1.0F;
        }
        return envelope;
    }

    // `bounded` of every lane, tested on the first: they all hold the same envelope.
    [[nodiscard]] static dsp::Float4 bounded(dsp::Float4 envelope) noexcept {
        if (envelope[0] < dsp::TINY) [[unlikely]] {
            asm volatile("");
            return dsp::Float4{};
        }
        if (1.0F < envelope[0]) [[unlikely]] {
            asm volatile("");
            return dsp::splat4(1.0F);
        }
        return envelope;
    }

    // `followed` of a level of 0. The envelope is never below +0, so the sums with the level of 0
    // leave the product as it is.
    [[nodiscard]] float released(float envelope) const noexcept {
        return bounded(envelope * release_coef_);
    }

    // The free phase's step of `tick`.
    static void step_phase(double& fraction, std::uint64_t& cycles, double advance) noexcept {
        fraction += advance;
        if (fraction >= 1.0) {
            fraction -= 1.0;
            ++cycles;
        }
    }

    // What `follow` does once for `count` samples; returns the free phase's step per sample.
    double begin_follow(std::size_t count, float rate) noexcept;

    ParamSmoother depth_;
    ParamSmoother env_amount_;
    float last_left_ = 0.0F;
    float last_right_ = 0.0F;
    std::uint64_t cycles_ = 0;
    double fraction_ = 0.0;
    double anchor_tick_ = 0.0;
    std::uint64_t anchor_samples_ = 0;
    double ticks_per_sample_ = 0.0;
    bool anchor_valid_ = false;
    bool playing_ = false;
    double phase_ = 0.0;
    double stereo_ = 0.0;
    float rate_hz_ = 0.0F;
    std::uint32_t division_ = 0;
    LfoShape shape_ = LfoShape::Sine;
    bool sync_ = false;
    bool restart_ = false;
    float envelope_ = 0.0F;
    float attack_coef_ = 0.0F;
    float release_coef_ = 0.0F;
    std::uint8_t numerator_ = 4;
    std::uint8_t denominator_ = 4;
    bool first_sample_ = true;
};

namespace device {

[[nodiscard]] inline Modulator lfo_from_defaults(std::span<const ParamDescriptor> params,
                                                 const ModulatorParamIds& ids,
                                                 float rate) noexcept {
    return Modulator(params, ids, rate);
}

}  // namespace device

}  // namespace norva
