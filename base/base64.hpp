// Reading base64: the streams of an export request and the encoded values of MCP headers.
#pragma once

#include <optional>
#include <string_view>

#include "base/bytes.hpp"

namespace norva {

// The standard alphabet with canonical padding; nothing for any other text.
std::optional<Bytes> decode_base64(std::string_view text);

}  // namespace norva
