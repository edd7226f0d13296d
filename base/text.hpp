// Small operations on text that the standard library lacks. None of them depends on the locale.
#pragma once

#include <charconv>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norva {

// Joins texts and integers: concat("claimed 127.0.0.1:", port).
template <class... Pieces>
std::string concat(const Pieces&... pieces) {
    std::string text;
    const auto append = [&text]<class Piece>(const Piece& piece) {
        static_assert(!std::floating_point<Piece> && !std::same_as<Piece, bool>);
        if constexpr (std::integral<Piece> && !std::same_as<Piece, char>) {
            text += std::to_string(piece);
        } else {
            text += piece;
        }
    };
    (append(pieces), ...);
    return text;
}

// One or more decimal digits and nothing else, within the type's range.
template <std::unsigned_integral T>
std::optional<T> parse_decimal(std::string_view digits) {
    T value{};
    const char* end = digits.data() + digits.size();
    const auto parsed = std::from_chars(digits.data(), end, value);
    if (parsed.ec != std::errc{} || parsed.ptr != end) {
        return std::nullopt;
    }
    return value;
}

// Keeps empty pieces, so an empty text gives one.
std::vector<std::string_view> split(std::string_view text, char separator);

std::string to_ascii_lower(std::string_view text);

bool equal_ignoring_ascii_case(std::string_view left, std::string_view right);

}  // namespace norva
