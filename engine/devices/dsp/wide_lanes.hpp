// Eight floats worked on as one, for the loops that `lanes.hpp` runs four lanes wide, on processors
// that have AVX2. The build stays baseline x86-64: a function marked NORVA_WIDE_LANES is compiled
// for AVX2 with what it inlines, and is called only where the device's `LaneWidth` is eight;
// elsewhere the eight lanes are two halves of SSE2. Each lane does exactly the arithmetic of a
// single float, so both widths give the same bits. Pure; any thread.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/devices/dsp/lanes.hpp"
#include "engine/devices/dsp/sample.hpp"

#if defined(__x86_64__) || defined(_M_X64)
// Compiles a function for AVX2 without FMA, whose fused products would round otherwise.
#define NORVA_WIDE_LANES [[gnu::target("avx2")]]

// Compiles a function for AVX2 with FMA, for a loop that fuses only the products that round alike
// either way (`twice_less4`); the build never fuses one on its own (no contraction).
#define NORVA_FUSED_LANES [[gnu::target("avx2,fma")]]
#else
// Elsewhere the eight lanes are the compiler's own vectors, for the processor's baseline.
#define NORVA_WIDE_LANES
#define NORVA_FUSED_LANES
#endif

// A function that takes or gives eight lanes is inlined wherever it is used, so the calling
// convention that differs between the two widths never shows.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace norva::dsp {

using Float8 = float __attribute__((vector_size(32)));
using Int8 = std::int32_t __attribute__((vector_size(32)));

// 2 x `value` - `less` of each lane in one rounding instead of two. Doubling a float is exact short
// of overflow, so both give the same bits. Only where the width is `EightFused`, inside a function
// marked NORVA_FUSED_LANES: the instruction is written out, since the functions that inline it on
// the way there are compiled for the baseline first.
[[nodiscard, gnu::always_inline]] inline Float4 twice_less4(Float4 value, Float4 less) noexcept {
#if defined(__x86_64__) || defined(_M_X64)
    const Float4 two{2.0F, 2.0F, 2.0F, 2.0F};
    asm("vfmsub231ps %[value], %[two], %[less]"
        : [less] "+x"(less)
        : [value] "x"(value), [two] "x"(two));
    return less;
#else
    return (value + value) - less;
#endif
}

// Each lane of `when` (all bits set or none) picks from `yes` or `no`, at either width.
template <class Floats, class Ints>
[[nodiscard, gnu::always_inline]] inline Floats select_lanes(Ints when, Floats yes,
                                                             Floats no) noexcept {
    return __builtin_bit_cast(
        Floats, (when & __builtin_bit_cast(Ints, yes)) | (~when & __builtin_bit_cast(Ints, no)));
}

// The operations of a loop four or eight lanes wide, named alike so that one template serves both.
struct Lanes4 {
    using Floats = Float4;
    using Ints = Int4;
    static constexpr std::size_t WIDTH = 4;

    [[nodiscard]] static Floats load(const float* from) noexcept { return load4(from); }
    static void store(float* to, Floats value) noexcept { store4(to, value); }
    [[nodiscard]] static bool any(Ints mask) noexcept { return any4(mask); }
};

struct Lanes8 {
    using Floats = Float8;
    using Ints = Int8;
    static constexpr std::size_t WIDTH = 8;

    [[nodiscard, gnu::always_inline]] static Floats load(const float* from) noexcept {
        Floats value;
        std::memcpy(&value, from, sizeof value);
        return value;
    }
    [[gnu::always_inline]] static void store(float* to, Floats value) noexcept {
        std::memcpy(to, &value, sizeof value);
    }
    // The halves joined, then the signs of the four lanes gathered, without a trip through memory.
    [[nodiscard, gnu::always_inline]] static bool any(Ints mask) noexcept {
        return any4(__builtin_shufflevector(mask, mask, 0, 1, 2, 3) |
                    __builtin_shufflevector(mask, mask, 4, 5, 6, 7));
    }
};

// Rows become columns: afterwards rows[0] holds the first lane of each, rows[1] the second and so
// on. AVX2's three rounds of shuffles, within and then across the halves.
[[gnu::always_inline]] inline void transpose8(std::array<Float8, 8>& rows) noexcept {
    std::array<Float8, 8> pairs;
    for (std::size_t i = 0; i < 8; i += 2) {
        pairs[i] = __builtin_shufflevector(rows[i], rows[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        pairs[i + 1] = __builtin_shufflevector(rows[i], rows[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    std::array<Float8, 8> quads;
    for (std::size_t i = 0; i < 8; i += 4) {
        quads[i] = __builtin_shufflevector(pairs[i], pairs[i + 2], 0, 1, 8, 9, 4, 5, 12, 13);
        quads[i + 1] = __builtin_shufflevector(pairs[i], pairs[i + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        quads[i + 2] =
            __builtin_shufflevector(pairs[i + 1], pairs[i + 3], 0, 1, 8, 9, 4, 5, 12, 13);
        quads[i + 3] =
            __builtin_shufflevector(pairs[i + 1], pairs[i + 3], 2, 3, 10, 11, 6, 7, 14, 15);
    }
    for (std::size_t i = 0; i < 4; ++i) {
        rows[i] = __builtin_shufflevector(quads[i], quads[i + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        rows[i + 4] = __builtin_shufflevector(quads[i], quads[i + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

// The magnitude of each lane.
template <class Floats, class Ints>
[[nodiscard, gnu::always_inline]] inline Floats abs_lanes(Floats value) noexcept {
    return __builtin_bit_cast(Floats, __builtin_bit_cast(Ints, value) & 0x7FFFFFFF);
}

// `flush_output` of each lane: tiny or not finite becomes +0.
template <class Floats, class Ints>
[[nodiscard, gnu::always_inline]] inline Floats flush_output_lanes(Floats value) noexcept {
    const Ints bits = __builtin_bit_cast(Ints, value);
    const Ints magnitude = bits & 0x7FFFFFFF;
    const Ints kept = (magnitude >= std::bit_cast<std::int32_t>(TINY)) &
                      (magnitude < std::bit_cast<std::int32_t>(HUGE_VALF));
    return __builtin_bit_cast(Floats, bits & kept);
}

// `flush` of each lane: a magnitude below TINY becomes +0, NaN stays.
template <class Floats, class Ints>
[[nodiscard, gnu::always_inline]] inline Floats flush_lanes(Floats value) noexcept {
    const Ints bits = __builtin_bit_cast(Ints, value);
    const Ints small = (bits & 0x7FFFFFFF) < std::bit_cast<std::int32_t>(TINY);
    return __builtin_bit_cast(Floats, bits & ~small);
}

// `clean_input` of each lane.
template <class Floats, class Ints>
[[nodiscard, gnu::always_inline]] inline Floats clean_input_lanes(Floats value) noexcept {
    const Floats kept = flush_output_lanes<Floats, Ints>(value);
    const Floats low = select_lanes(kept < -INPUT_LIMIT, Floats{} - INPUT_LIMIT, kept);
    return select_lanes(low > INPUT_LIMIT, Floats{} + INPUT_LIMIT, low);
}

// The sign bits of the eight lanes, lane 0 in bit 0.
[[nodiscard, gnu::always_inline]] inline unsigned sign_bits8(Int8 mask) noexcept {
    return sign_bits4(__builtin_shufflevector(mask, mask, 0, 1, 2, 3)) |
           (sign_bits4(__builtin_shufflevector(mask, mask, 4, 5, 6, 7)) << 4);
}

// The three below are written as the vector extensions' own selects, which the compiler turns into
// the processor's minimum, maximum and blend where there is one: each instruction's rule for equal
// lanes, NaN and -0 is the select's.

// The lesser of each pair of lanes, `b` where they are equal or either is NaN, at either width.
template <class Floats>
[[nodiscard, gnu::always_inline]] inline Floats min_lanes(Floats a, Floats b) noexcept {
    return a < b ? a : b;
}

// The greater of each pair of lanes, `b` where they are equal or either is NaN, at either width.
template <class Floats>
[[nodiscard, gnu::always_inline]] inline Floats max_lanes(Floats a, Floats b) noexcept {
    return a > b ? a : b;
}

// `negative` in the lanes where the sign bit of `sign` is set, `otherwise` in the others, at either
// width: -0 and a NaN count by their sign bit too.
template <class Floats, class Ints>
[[nodiscard, gnu::always_inline]] inline Floats select_by_sign(Floats sign, Floats negative,
                                                               Floats otherwise) noexcept {
    return __builtin_bit_cast(Ints, sign) < 0 ? negative : otherwise;
}

}  // namespace norva::dsp

#pragma GCC diagnostic pop
