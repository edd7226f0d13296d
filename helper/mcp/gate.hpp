// The checks that every request of an MCP connection passes before it reaches the MCP layer: its
// Host, its Origin and its bearer token. Any thread; the token file is read on every request.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/path.hpp"

namespace norva::mcp {

enum class McpRefusal {
    BadHost,   // 403
    Origin,    // 403: a page's script never reaches the endpoint
    BadToken,  // 401
    NoToken,   // 401: "mcp-token" is missing or malformed
};

std::string_view refusal_name(McpRefusal refusal);
unsigned refusal_status(McpRefusal refusal);

struct RequestHead {
    // The first of each; nothing when absent.
    std::optional<std::string_view> host;
    std::optional<std::string_view> authorization;
    bool has_origin = false;
};

std::optional<McpRefusal> check_request(const RequestHead& head, std::uint16_t port,
                                        const platform::Path& data_folder);

// "/mcp" exactly, a query allowed.
bool path_is_mcp(std::string_view target);

}  // namespace norva::mcp
