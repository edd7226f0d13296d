#include "base/utf8.hpp"

#include <algorithm>
#include <array>
#include <bit>

namespace norva {
namespace {

constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;
constexpr char32_t LAST_CODE_POINT = 0x10FFFF;

std::size_t encoded_length(char32_t code_point) {
    if (code_point < 0x80) {
        return 1;
    }
    if (code_point < 0x800) {
        return 2;
    }
    return code_point < 0x10000 ? 3 : 4;
}

bool is_surrogate(char32_t code_point) {
    return code_point >= 0xD800 && code_point <= 0xDFFF;
}

}  // namespace

std::optional<CodePoint> first_code_point(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    const auto lead = static_cast<unsigned char>(text.front());
    if (lead < 0x80) {
        return CodePoint{lead, 1};
    }

    const auto length = static_cast<std::size_t>(std::countl_one(lead));
    if (length < 2 || length > 4 || length > text.size()) {
        return std::nullopt;
    }
    char32_t value = lead & (0x7F >> length);
    for (const char continuation : text.substr(1, length - 1)) {
        if ((continuation & 0xC0) != 0x80) {
            return std::nullopt;
        }
        value = (value << 6) | (continuation & 0x3F);
    }

    if (encoded_length(value) != length || is_surrogate(value) || value > LAST_CODE_POINT) {
        return std::nullopt;
    }
    return CodePoint{value, length};
}

void append_utf8(std::string& text, char32_t code_point) {
    constexpr std::array<char32_t, 4> LEAD_MARKS{0x00, 0xC0, 0xE0, 0xF0};
    std::size_t following = encoded_length(code_point) - 1;
    text += static_cast<char>(LEAD_MARKS[following] | (code_point >> (6 * following)));
    while (following > 0) {
        --following;
        text += static_cast<char>(0x80 | ((code_point >> (6 * following)) & 0x3F));
    }
}

bool is_valid_utf8(std::string_view text) {
    while (const auto point = first_code_point(text)) {
        text.remove_prefix(point->length);
    }
    return text.empty();
}

std::string to_valid_utf8(std::string_view text) {
    std::string valid;
    while (!text.empty()) {
        const auto point = first_code_point(text).value_or(CodePoint{REPLACEMENT_CHARACTER, 1});
        append_utf8(valid, point.value);
        text.remove_prefix(point.length);
    }
    return valid;
}

bool is_white_space(char32_t code_point) {
    constexpr std::array<char32_t, 9> SINGLES{0x20,   0x85,   0xA0,   0x1680, 0x2028,
                                              0x2029, 0x202F, 0x205F, 0x3000};
    return (code_point >= 0x09 && code_point <= 0x0D) ||
           (code_point >= 0x2000 && code_point <= 0x200A) ||
           std::ranges::find(SINGLES, code_point) != SINGLES.end();
}

bool is_control(char32_t code_point) {
    return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F);
}

std::string_view trim_start(std::string_view text) {
    for (auto point = first_code_point(text); point && is_white_space(point->value);
         point = first_code_point(text)) {
        text.remove_prefix(point->length);
    }
    return text;
}

std::string_view trim_end(std::string_view text) {
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && (text[start] & 0xC0) == 0x80) {
            --start;
        }
        const auto point = first_code_point(text.substr(start));
        if (!point || start + point->length != text.size() || !is_white_space(point->value)) {
            break;
        }
        text.remove_suffix(point->length);
    }
    return text;
}

std::string_view trim(std::string_view text) {
    return trim_end(trim_start(text));
}

}  // namespace norva
