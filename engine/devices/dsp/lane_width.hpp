// How wide a device runs its vector loops: four floats on every x86-64 processor, eight where it
// has AVX2, and eight with fused products where it has FMA too. Every width gives the same bits.
// A device takes its width from its `AudioConfig` when it is made, on the control side.
#pragma once

#include <cstdint>

namespace norva::dsp {

enum class LaneWidth : std::uint8_t { Four, Eight, EightFused };

// The widest that this processor, and the system's saving of its registers, run.
[[nodiscard]] inline LaneWidth widest_lanes() noexcept {
#if defined(__x86_64__) || defined(_M_X64)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") == 0) {
        return LaneWidth::Four;
    }
    return __builtin_cpu_supports("fma") != 0 ? LaneWidth::EightFused : LaneWidth::Eight;
#else
    return LaneWidth::Four;
#endif
}

}  // namespace norva::dsp
