// The mcp-token mode: prints the MCP token and the lines with which an agent is connected.
#pragma once

namespace norva::app {

// Returns the exit code.
int run_mcp_token();

}  // namespace norva::app
