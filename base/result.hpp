// A value or the error that prevented it. Failures travel as values; exceptions are kept for
// broken invariants (panic.hpp).
#pragma once

#include <concepts>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace norva {

// An error on its way into a Result; made by fail().
template <class E>
struct Failure {
    E error;
};

template <class E>
[[nodiscard]] constexpr Failure<std::decay_t<E>> fail(E&& error) {
    return {std::forward<E>(error)};
}

template <class T, class E>
class [[nodiscard]] Result {
public:
    template <class U = T>
    requires std::convertible_to<U, T>
    constexpr Result(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}

    template <class U>
    requires std::constructible_from<E, U>
    constexpr Result(Failure<U> failure)
        : state_(std::in_place_index<1>, std::move(failure.error)) {}

    constexpr bool has_value() const noexcept { return state_.index() == 0; }
    constexpr explicit operator bool() const noexcept { return has_value(); }

    constexpr T& value() & { return std::get<0>(state_); }
    constexpr const T& value() const& { return std::get<0>(state_); }
    constexpr T&& value() && { return std::get<0>(std::move(state_)); }

    constexpr T& operator*() & { return value(); }
    constexpr const T& operator*() const& { return value(); }
    constexpr T&& operator*() && { return std::move(*this).value(); }
    constexpr T* operator->() { return &value(); }
    constexpr const T* operator->() const { return &value(); }

    constexpr const E& error() const& { return std::get<1>(state_); }
    constexpr E&& error() && { return std::get<1>(std::move(state_)); }

private:
    std::variant<T, E> state_;
};

// Success is `return {};`.
template <class E>
class [[nodiscard]] Result<void, E> {
public:
    constexpr Result() = default;

    template <class U>
    requires std::constructible_from<E, U>
    constexpr Result(Failure<U> failure) : error_(std::in_place, std::move(failure.error)) {}

    constexpr bool has_value() const noexcept { return !error_; }
    constexpr explicit operator bool() const noexcept { return has_value(); }

    constexpr const E& error() const& { return error_.value(); }
    constexpr E&& error() && { return std::move(error_).value(); }

private:
    std::optional<E> error_;
};

}  // namespace norva

// Returns the error of a failed Result to the caller.
#define NORVA_TRY(...)                                             \
    do {                                                           \
        if (auto norva_result = (__VA_ARGS__); !norva_result) {    \
            return ::norva::fail(std::move(norva_result).error()); \
        }                                                          \
    } while (false)

// The same, keeping the value: NORVA_TRY_ASSIGN(auto file, File::open(path, mode));
#define NORVA_TRY_ASSIGN(target, ...) \
    NORVA_TRY_ASSIGN_VIA(NORVA_JOIN(norva_result_, __COUNTER__), target, __VA_ARGS__)

#define NORVA_TRY_ASSIGN_VIA(result, target, ...)        \
    auto result = (__VA_ARGS__);                         \
    if (!result) {                                       \
        return ::norva::fail(std::move(result).error()); \
    }                                                    \
    target = std::move(result).value()

#define NORVA_JOIN(left, right) NORVA_JOIN_EXPANDED(left, right)
#define NORVA_JOIN_EXPANDED(left, right) left##right
