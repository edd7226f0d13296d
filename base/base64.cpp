#include "base/base64.hpp"

#include <array>
#include <cstdint>

namespace norva {
namespace {

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

}  // namespace

std::optional<Bytes> decode_base64(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    Bytes bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t group = 0; group < text.size(); group += 4) {
        const bool last = group + 4 == text.size();
        std::array<int, 4> values{};
        std::size_t padding = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const char c = text[group + i];
            if (c == '=' && last && i >= 2) {
                ++padding;
                values[i] = 0;
                continue;
            }
            values[i] = base64_value(c);
            if (padding > 0 || values[i] < 0) {
                return std::nullopt;
            }
        }
        const std::uint32_t bits = static_cast<std::uint32_t>(values[0] << 18 | values[1] << 12 |
                                                              values[2] << 6 | values[3]);
        // The spare low bits of the last character before the padding must be zero.
        if ((padding == 1 && (bits & 0xFF) != 0) || (padding == 2 && (bits & 0xFFFF) != 0)) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(bits >> 16));
        if (padding < 2)
            bytes.push_back(static_cast<std::uint8_t>(bits >> 8));
        if (padding < 1)
            bytes.push_back(static_cast<std::uint8_t>(bits));
    }
    return bytes;
}

}  // namespace norva
