// Strict base64 of the standard alphabet: canonical "=" padding, nothing else allowed, and no
// stray bits after the last byte. For the engine streams of an export request.
#pragma once

#include <optional>
#include <string_view>

#include "base/bytes.hpp"

namespace norva::disk {

std::optional<Bytes> decode_base64(std::string_view text);

}  // namespace norva::disk
