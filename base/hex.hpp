// Bytes as hexadecimal digits: tokens, content hashes and temporary names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"

namespace norva {

// Two lower-case digits for each byte.
std::string to_hex(ByteView bytes);

// Reads digits of either case; nothing for an odd length or any other character.
std::optional<Bytes> from_hex(std::string_view digits);

}  // namespace norva
