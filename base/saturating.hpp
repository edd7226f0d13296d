// Integer arithmetic that is defined for every input. The wire carries any 64-bit tick or frame
// count, so sums and products stop at the type's limits instead of overflowing.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

namespace norva {

template <std::integral T>
constexpr T saturating_add(T left, std::type_identity_t<T> right) noexcept {
    T sum{};
    if (!__builtin_add_overflow(left, right, &sum)) {
        return sum;
    }
    return right > 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
}

template <std::integral T>
constexpr T saturating_sub(T left, std::type_identity_t<T> right) noexcept {
    T difference{};
    if (!__builtin_sub_overflow(left, right, &difference)) {
        return difference;
    }
    return right > 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
}

template <std::integral T>
constexpr T saturating_mul(T left, std::type_identity_t<T> right) noexcept {
    T product{};
    if (!__builtin_mul_overflow(left, right, &product)) {
        return product;
    }
    return (left > 0) == (right > 0) ? std::numeric_limits<T>::max()
                                     : std::numeric_limits<T>::min();
}

// Rounds towards minus infinity. The divisor must be above 0.
template <std::signed_integral T>
constexpr T floor_div(T value, std::type_identity_t<T> divisor) noexcept {
    return value / divisor - (value % divisor < 0 ? 1 : 0);
}

// The remainder of floor_div, in [0, divisor). The divisor must be above 0.
template <std::signed_integral T>
constexpr T floor_mod(T value, std::type_identity_t<T> divisor) noexcept {
    const T remainder = value % divisor;
    return remainder < 0 ? remainder + divisor : remainder;
}

// Rounds towards 0; NaN gives 0.
template <std::integral To, std::floating_point From>
constexpr To saturating_cast(From value) noexcept {
    if (value != value) {  // NOLINT(misc-redundant-expression): true for NaN only
        return 0;
    }
    if (value >= static_cast<From>(std::numeric_limits<To>::max())) {
        return std::numeric_limits<To>::max();
    }
    if (value <= static_cast<From>(std::numeric_limits<To>::min())) {
        return std::numeric_limits<To>::min();
    }
    return static_cast<To>(value);
}

template <std::integral To, std::integral From>
constexpr To saturating_cast(From value) noexcept {
    if (std::in_range<To>(value)) {
        return static_cast<To>(value);
    }
    return value > 0 ? std::numeric_limits<To>::max() : std::numeric_limits<To>::min();
}

// The next value of a generation or id counter: past the largest value it wraps to 1, so that 0
// always means none.
constexpr std::uint32_t next_nonzero(std::uint32_t value) noexcept {
    return value == std::numeric_limits<std::uint32_t>::max() ? 1 : value + 1;
}

}  // namespace norva
