// The helper's secrets: random tokens, the files they are kept in, and their comparison.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/io_error.hpp"
#include "platform/path.hpp"

namespace norva::security {

inline constexpr std::size_t TOKEN_BYTES = 16;

// That many bytes of the system's random source, as lower-case hex digits.
std::string random_hex(std::size_t byte_count);

// For texts of equal length, takes the same time wherever they differ.
bool constant_time_equal(std::string_view left, std::string_view right);

// The 32 hex digits that the file holds, white space aside; nothing for any other content.
std::optional<std::string> read_token(const platform::Path& folder, std::string_view file_name);

// Replaces a missing or invalid token. Processes that do so at once all get the same one.
platform::IoResult<std::string> load_or_create_token(const platform::Path& folder,
                                                     std::string_view file_name);

}  // namespace norva::security
