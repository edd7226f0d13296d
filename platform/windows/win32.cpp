#include "platform/windows/win32.hpp"

#include "base/utf8.hpp"

namespace norva::platform {

std::wstring widen(std::string_view utf8) {
    // No text has more UTF-16 units than it has bytes.
    std::wstring wide(utf8.size(), L'\0');
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                           wide.data(), static_cast<int>(wide.size()));
    wide.resize(static_cast<std::size_t>(length));
    return wide;
}

namespace {

enum class LoneSurrogate { Kept, Replaced };

std::string to_utf8(std::wstring_view utf16, LoneSurrogate lone) {
    constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;
    std::string text;
    for (std::size_t index = 0; index < utf16.size(); ++index) {
        char32_t code_point = utf16[index];
        if (index + 1 < utf16.size() && IS_SURROGATE_PAIR(utf16[index], utf16[index + 1])) {
            ++index;
            code_point = 0x10000 + ((code_point & 0x3FF) << 10) + (utf16[index] & 0x3FF);
        } else if (lone == LoneSurrogate::Replaced &&
                   (IS_HIGH_SURROGATE(code_point) || IS_LOW_SURROGATE(code_point))) {
            code_point = REPLACEMENT_CHARACTER;
        }
        append_utf8(text, code_point);
    }
    return text;
}

}  // namespace

std::string narrow(std::wstring_view utf16) {
    return to_utf8(utf16, LoneSurrogate::Kept);
}

std::string narrow_replacing(std::wstring_view utf16) {
    return to_utf8(utf16, LoneSurrogate::Replaced);
}

}  // namespace norva::platform
