// Reading and writing UTF-8. Every std::string in the program holds UTF-8; text from outside is
// checked or repaired here before it is trusted to.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace norva {

struct CodePoint {
    char32_t value;
    std::size_t length;
};

// Nothing for an empty text, an overlong form, a surrogate or any other malformed start.
std::optional<CodePoint> first_code_point(std::string_view text);

void append_utf8(std::string& text, char32_t code_point);

bool is_valid_utf8(std::string_view text);

// Replaces each byte that starts no valid sequence by U+FFFD.
std::string to_valid_utf8(std::string_view text);

// Unicode's White_Space property and its general category Cc.
bool is_white_space(char32_t code_point);
bool is_control(char32_t code_point);

std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
std::string_view trim(std::string_view text);

}  // namespace norva
