// Four floats worked on as one, for loops that step parallel lines or voices together, and the
// transposes between a layout of one row per line and one of a row per sample. Each lane does
// exactly the arithmetic of a single float, so a result does not depend on how it was computed.
// Baseline x86-64: the operations are the vector extensions of the compiler, which map onto SSE2.
// Pure; any thread.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#if defined(__SSE2__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

#include "engine/devices/dsp/sample.hpp"

namespace norva::dsp {

using Float4 = float __attribute__((vector_size(16)));
using Int4 = std::int32_t __attribute__((vector_size(16)));

inline constexpr std::size_t LANES = 4;

[[nodiscard]] inline Float4 load4(const float* from) noexcept {
    Float4 value;
    std::memcpy(&value, from, sizeof value);
    return value;
}

inline void store4(float* to, Float4 value) noexcept {
    std::memcpy(to, &value, sizeof value);
}

[[nodiscard]] inline Float4 splat4(float value) noexcept {
    return Float4{value, value, value, value};
}

[[nodiscard]] inline Float4 abs4(Float4 value) noexcept {
    return std::bit_cast<Float4>(std::bit_cast<Int4>(value) & 0x7FFFFFFF);
}

// `flush` of each lane: a magnitude below TINY becomes +0, NaN stays. The magnitude's bits order
// as the magnitudes do.
[[nodiscard]] inline Float4 flush4(Float4 value) noexcept {
    const Int4 bits = std::bit_cast<Int4>(value);
    const Int4 tiny = Int4{} + std::bit_cast<std::int32_t>(TINY);
    const Int4 small = (bits & 0x7FFFFFFF) < tiny;
    return std::bit_cast<Float4>(bits & ~small);
}

// Rows a to d become columns: afterwards a holds the first lane of each, b the second and so on.
inline void transpose4(Float4& a, Float4& b, Float4& c, Float4& d) noexcept {
    const Float4 ab_low = __builtin_shufflevector(a, b, 0, 4, 1, 5);
    const Float4 ab_high = __builtin_shufflevector(a, b, 2, 6, 3, 7);
    const Float4 cd_low = __builtin_shufflevector(c, d, 0, 4, 1, 5);
    const Float4 cd_high = __builtin_shufflevector(c, d, 2, 6, 3, 7);
    a = __builtin_shufflevector(ab_low, cd_low, 0, 1, 4, 5);
    b = __builtin_shufflevector(ab_low, cd_low, 2, 3, 6, 7);
    c = __builtin_shufflevector(ab_high, cd_high, 0, 1, 4, 5);
    d = __builtin_shufflevector(ab_high, cd_high, 2, 3, 6, 7);
}

// `flush_output` of each lane: tiny or not finite becomes +0.
[[nodiscard]] inline Float4 flush_output4(Float4 value) noexcept {
    const Int4 bits = std::bit_cast<Int4>(value);
    const Int4 magnitude = bits & 0x7FFFFFFF;
    const Int4 kept = (magnitude >= std::bit_cast<std::int32_t>(TINY)) &
                      (magnitude < std::bit_cast<std::int32_t>(HUGE_VALF));
    return std::bit_cast<Float4>(bits & kept);
}

// The sign bits of the four lanes, lane 0 in bit 0: gathered in one instruction on x86, without a
// trip through memory.
[[nodiscard]] inline unsigned sign_bits4(Int4 mask) noexcept {
#if defined(__SSE2__) || defined(_M_X64)
    return static_cast<unsigned>(__builtin_ia32_movmskps(std::bit_cast<Float4>(mask)));
#else
    unsigned bits = 0;
    for (unsigned lane = 0; lane < 4; ++lane) {
        bits |= (mask[lane] < 0 ? 1U : 0U) << lane;
    }
    return bits;
#endif
}

// Whether any lane of a mask is set.
[[nodiscard]] inline bool any4(Int4 mask) noexcept {
    return sign_bits4(mask) != 0;
}

// The greater of each pair of lanes, `b` where they are equal or either is NaN, as the processor's
// own maximum takes it.
[[nodiscard]] inline Float4 max4(Float4 a, Float4 b) noexcept {
#if defined(__SSE2__) || defined(_M_X64)
    return _mm_max_ps(a, b);
#else
    return std::bit_cast<Float4>((std::bit_cast<Int4>(a > b) & std::bit_cast<Int4>(a)) |
                                 (~std::bit_cast<Int4>(a > b) & std::bit_cast<Int4>(b)));
#endif
}

// Lanes 0 and 1 of `a` and `b` in turn: a0, b0, a1, b1.
[[nodiscard]] inline Float4 interleave_low4(Float4 a, Float4 b) noexcept {
    return __builtin_shufflevector(a, b, 0, 4, 1, 5);
}

// Lanes 2 and 3 of `a` and `b` in turn: a2, b2, a3, b3.
[[nodiscard]] inline Float4 interleave_high4(Float4 a, Float4 b) noexcept {
    return __builtin_shufflevector(a, b, 2, 6, 3, 7);
}

// Lanes 2 and 3 moved down to 0 and 1, and kept where they are: a2, a3, a2, a3.
[[nodiscard]] inline Float4 upper_half4(Float4 a) noexcept {
    return __builtin_shufflevector(a, a, 2, 3, 2, 3);
}

// Each lane of `when` (all bits set or none) picks from `yes` or `no`.
[[nodiscard]] inline Float4 select4(Int4 when, Float4 yes, Float4 no) noexcept {
    return std::bit_cast<Float4>((when & std::bit_cast<Int4>(yes)) |
                                 (~when & std::bit_cast<Int4>(no)));
}

// `clean_input` of each lane.
[[nodiscard]] inline Float4 clean_input4(Float4 value) noexcept {
    const Float4 kept = flush_output4(value);
    const Float4 low = select4(kept < -INPUT_LIMIT, splat4(-INPUT_LIMIT), kept);
    return select4(low > INPUT_LIMIT, splat4(INPUT_LIMIT), low);
}

// `count` samples of each of `rows`, a row per line, are copied to `count` rows of a sample of
// each line, every row `frame_stride` apart, or back. The number of lines is a multiple of four.
inline void rows_to_frames(std::span<const float* const> rows, std::size_t count, float* frames,
                           std::size_t frame_stride) noexcept {
    const std::size_t lines = rows.size();
    std::size_t t = 0;
    for (; t + LANES <= count; t += LANES) {
        for (std::size_t line = 0; line < lines; line += LANES) {
            Float4 a = load4(rows[line] + t);
            Float4 b = load4(rows[line + 1] + t);
            Float4 c = load4(rows[line + 2] + t);
            Float4 d = load4(rows[line + 3] + t);
            transpose4(a, b, c, d);
            float* to = frames + t * frame_stride + line;
            store4(to, a);
            store4(to + frame_stride, b);
            store4(to + 2 * frame_stride, c);
            store4(to + 3 * frame_stride, d);
        }
    }
    for (; t < count; ++t) {
        for (std::size_t line = 0; line < lines; ++line) {
            frames[t * frame_stride + line] = rows[line][t];
        }
    }
}

inline void frames_to_rows(const float* frames, std::size_t frame_stride, std::size_t count,
                           std::span<float* const> rows) noexcept {
    const std::size_t lines = rows.size();
    std::size_t t = 0;
    for (; t + LANES <= count; t += LANES) {
        for (std::size_t line = 0; line < lines; line += LANES) {
            const float* from = frames + t * frame_stride + line;
            Float4 a = load4(from);
            Float4 b = load4(from + frame_stride);
            Float4 c = load4(from + 2 * frame_stride);
            Float4 d = load4(from + 3 * frame_stride);
            transpose4(a, b, c, d);
            store4(rows[line] + t, a);
            store4(rows[line + 1] + t, b);
            store4(rows[line + 2] + t, c);
            store4(rows[line + 3] + t, d);
        }
    }
    for (; t < count; ++t) {
        for (std::size_t line = 0; line < lines; ++line) {
            rows[line][t] = frames[t * frame_stride + line];
        }
    }
}

}  // namespace norva::dsp
