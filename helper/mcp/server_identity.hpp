// Who the MCP server is: its name, version, capabilities and the agents' instructions. Any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace norva::mcp {

// The newest protocol version that the server speaks, the stateless one.
inline constexpr std::string_view LATEST_PROTOCOL_VERSION = "2026-07-28";

struct ServerIdentity {
    std::string protocol_version;
    std::string name;
    std::string version;
    std::string instructions;

    // {"name", "version"}: no title, icons or website.
    nlohmann::json implementation() const;
    // Tools only, without "listChanged".
    static nlohmann::json capabilities();
};

ServerIdentity server_info();

}  // namespace norva::mcp
