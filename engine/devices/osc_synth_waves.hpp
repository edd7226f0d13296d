// The oscillator's waves, each written once: the lanes' form serves four or eight phases of one
// voice, and a single phase through four lanes, to the same bits. Pure; any thread.
#pragma once

#include <cstdint>

#include "engine/devices/dsp/fast_math.hpp"
#include "engine/devices/dsp/lanes.hpp"
#include "engine/devices/dsp/wide_lanes.hpp"

// The eight-lane forms are inlined whole into one function compiled for AVX2, so the calling
// convention of their vectors never shows.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace norva::osc_synth {

enum class Wave : std::uint8_t { Sine, Saw, Square, Triangle };

// The polyBLEP correction for a wave that jumps by 2 at phase 0, on four or eight phases of one
// voice; every lane takes both ends' forms.
template <class L>
[[gnu::always_inline]] inline typename L::Floats blep(typename L::Floats p,
                                                      float increment) noexcept {
    using Floats = typename L::Floats;
    const typename L::Ints start = p < increment;
    const typename L::Ints end = p > 1.0F - increment;
    // Most runs of samples are clear of both ends.
    if (!L::any(start | end)) {
        return Floats{};
    }
    const Floats t = dsp::select_lanes<Floats>(start, p, p - 1.0F) / increment;
    const Floats rising = t + t - t * t - 1.0F;
    const Floats falling = t * t + t + t + 1.0F;
    return dsp::select_lanes(start, rising, dsp::select_lanes(end, falling, Floats{}));
}

// `oscillator` on four or eight phases of one voice, to the same bits.
template <Wave W, class L>
[[gnu::always_inline]] inline typename L::Floats oscillator(typename L::Floats p,
                                                            float increment) noexcept {
    using Floats = typename L::Floats;
    if constexpr (W == Wave::Saw) {
        const Floats value = 2.0F * p - 1.0F;
        return increment > 0.0F ? value - blep<L>(p, increment) : value;
    } else if constexpr (W == Wave::Square) {
        Floats value = dsp::select_lanes(p < 0.5F, Floats{} + 1.0F, Floats{} - 1.0F);
        if (increment > 0.0F) {
            Floats q = p + 0.5F;
            q = dsp::select_lanes<Floats>(q >= 1.0F, q - 1.0F, q);
            value += blep<L>(p, increment) - blep<L>(q, increment);
        }
        return value;
    } else {
        static_assert(W == Wave::Triangle);
        const auto magnitude = __builtin_bit_cast(typename L::Ints, p - 0.5F) & 0x7FFFFFFF;
        return 1.0F - 4.0F * __builtin_bit_cast(Floats, magnitude);
    }
}

// The wave at one phase. The sine is taken on its own; the others are their lanes' form, whose
// four lanes cost a single float's steps.
template <Wave W>
[[nodiscard]] inline float oscillator(float p, float increment) noexcept {
    if constexpr (W == Wave::Sine) {
        return static_cast<float>(dsp::sin_turns(p));
    } else {
        return oscillator<W, dsp::Lanes4>(dsp::splat4(p), increment)[0];
    }
}

}  // namespace norva::osc_synth

#pragma GCC diagnostic pop
