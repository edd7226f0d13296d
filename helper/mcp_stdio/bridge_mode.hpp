// The mcp mode: an MCP server on standard input and output that forwards every message to the
// endpoint of the helper that runs already. The main thread reads; each tool call has a thread.
#pragma once

#include <cstdint>

namespace norva::mcp_stdio {

// Returns at the end of standard input, when the last tool call has been answered.
void run(std::uint16_t port);

}  // namespace norva::mcp_stdio
