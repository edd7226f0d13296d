// The command line of the helper mode and of the mcp mode, and the origins that follow from it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace norva {

inline constexpr std::uint16_t DEFAULT_PORT = 47800;

struct HelperOptions {
    std::uint16_t port = DEFAULT_PORT;
    std::vector<std::string> allowed_origins;
    std::string app_url;
};

namespace app {

inline constexpr std::string_view HELPER_USAGE =
    "usage: norva-helper [--port 47800] [--allow-origin <origin>]... [--app-url <url>]";
inline constexpr std::string_view MCP_USAGE = "usage: norva-helper mcp [--port 47800]";

// The product's page with and without www, then the page's development servers.
std::vector<std::string> default_origins();

Result<HelperOptions, std::string> parse_options(std::span<const std::string> arguments);

// The port that the arguments after "mcp" name, or the lines to print when they are malformed,
// usage last. Port 0 is taken as any other: the bridge then cannot reach a helper.
Result<std::uint16_t, std::string> parse_mcp_port(std::span<const std::string> arguments);

// The origins with which to ask a running helper, which may have been started with other ones.
std::vector<std::string> probe_origins(const HelperOptions& options);

// The part of a URL before its path, query or fragment.
std::string_view page_origin(std::string_view app_url);

bool page_is_allowed(const HelperOptions& options);

}  // namespace app
}  // namespace norva
