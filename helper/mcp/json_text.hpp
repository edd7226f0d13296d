// Reading one JSON-RPC message from text, for the endpoint and the bridge alike. Any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace norva::mcp {

// Deeper values are refused before they are parsed, since freeing them would recurse as deep.
inline constexpr std::size_t JSON_NESTING_LIMIT = 127;

// One JSON value, with only white space after it. The error describes the fault and where it is.
Result<nlohmann::json, std::string> parse_message(std::string_view text);

// The member of an object; nothing for a value that is not an object or lacks the key.
const nlohmann::json* member(const nlohmann::json& value, std::string_view key);
// The same, only when the member is a text.
std::optional<std::string> text_member(const nlohmann::json& value, std::string_view key);

// Compact, keys in ascending byte order; text that is not UTF-8 is repaired, never thrown over.
std::string to_text(const nlohmann::json& value);

}  // namespace norva::mcp
