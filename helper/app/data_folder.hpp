// The one folder in which the helper keeps what it stores for the user, and the names in it.
#pragma once

#include <optional>
#include <string_view>

#include "platform/path.hpp"

namespace norva::app {

inline constexpr std::string_view LOCK_FILE = "helper.lock";
inline constexpr std::string_view GATE_FILE = "helper.gate";
inline constexpr std::string_view SESSION_TOKEN_FILE = "session-token";
inline constexpr std::string_view MCP_TOKEN_FILE = "mcp-token";

// Creates nothing: whoever writes there first calls platform::create_private_folder.
platform::Path data_folder();

// The data folder in the user's own data, without the temporary folder in its place; nothing when
// the system names no such place.
std::optional<platform::Path> user_data_folder();

}  // namespace norva::app
