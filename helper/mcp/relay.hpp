// Relays one command to the page as an "agent.call" and waits for its "agent.result". Async
// workers; many relays wait at once, each with its own call id, waiter and deadline.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "helper/mcp/cancel_signal.hpp"
#include "helper/mcp/context.hpp"
#include "helper/mcp/outcomes.hpp"

namespace norva::mcp {

// The "agent.call" text, its keys in this order.
std::string agent_call_text(CallId id, const std::string& agent, const nlohmann::json& command);

// Nothing when `cancel` fired first: the call is then removed and the page is not told. The call
// is removed however the wait ends, so a late answer finds nothing.
boost::asio::awaitable<std::optional<CallOutcome>> call_agent(McpContext& context,
                                                              std::string agent,
                                                              nlohmann::json command,
                                                              std::chrono::milliseconds timeout,
                                                              CancelSignal& cancel);

}  // namespace norva::mcp
