// Byte buffers, and numbers in them in either byte order. Values are copied in and out, so
// nothing here depends on alignment.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

namespace norva {

static_assert(std::endian::native == std::endian::little);

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

template <class T>
concept Number = std::is_arithmetic_v<T>;

inline ByteView as_byte_view(std::string_view text) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string_view as_text(ByteView bytes) noexcept {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The loads and the store expect the caller to have checked that the number fits at the offset.
template <Number T>
T load_le(ByteView bytes, std::size_t offset = 0) noexcept {
    T value;
    std::memcpy(&value, bytes.subspan(offset, sizeof(T)).data(), sizeof(T));
    return value;
}

template <Number T>
T load_be(ByteView bytes, std::size_t offset = 0) noexcept {
    std::array<std::uint8_t, sizeof(T)> reversed;
    std::ranges::reverse_copy(bytes.subspan(offset, sizeof(T)), reversed.begin());
    return std::bit_cast<T>(reversed);
}

template <Number T>
void store_le(std::span<std::uint8_t> bytes, std::size_t offset, T value) noexcept {
    std::memcpy(bytes.subspan(offset, sizeof(T)).data(), &value, sizeof(T));
}

template <Number T>
void append_le(Bytes& bytes, T value) {
    bytes.resize(bytes.size() + sizeof(T));
    store_le(bytes, bytes.size() - sizeof(T), value);
}

inline void append_bytes(Bytes& bytes, ByteView more) {
    const std::size_t start = bytes.size();
    bytes.resize(start + more.size());
    std::ranges::copy(more, bytes.begin() + static_cast<std::ptrdiff_t>(start));
}

}  // namespace norva
