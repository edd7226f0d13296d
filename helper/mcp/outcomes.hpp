// What an agent sees of a tool call: its name as the page hears it, and the result of the call.
// Pure functions, for any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "helper/link/agent_calls.hpp"

namespace norva::mcp {

// 1 to 64 of the characters A-Z, a-z, 0-9, space, "-", "." and "_", not starting or ending with a
// space; "mcp" for a client without a usable name.
std::string agent_name(const std::optional<std::string>& client_name);

using CallOutcome = std::variant<AgentResult, CallFailure>;

// The "tools/call" result: one text item, "isError", and for an applied object its content.
nlohmann::json tool_result(CallOutcome outcome);

nlohmann::json tool_error(std::string_view code, std::string_view message,
                          const std::optional<nlohmann::json>& error = std::nullopt);

}  // namespace norva::mcp
