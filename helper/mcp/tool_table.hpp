// One MCP tool per command of the catalogue, built once per process on first use and never changed
// after. Any thread: the first caller builds, the others wait, then all read without a lock.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace norva::mcp {

struct McpTool {
    // The command's name with "_" for each ".".
    std::string name;
    std::string description;
    std::shared_ptr<const nlohmann::json> input_schema;
    // None when the command has no output.
    std::shared_ptr<const nlohmann::json> output_schema;
    bool read_only;
    bool destructive;

    // The tool object of "tools/list".
    nlohmann::json to_json() const;
};

class ToolTable {
public:
    static const ToolTable& get();
    static ToolTable build();

    const std::vector<McpTool>& tools() const { return tools_; }
    // Every tool's object, in catalogue order, for "tools/list".
    const nlohmann::json& tools_json() const { return tools_json_; }

    // Exact and case-sensitive.
    const std::string* command_for(std::string_view tool_name) const;
    std::optional<McpTool> find(std::string_view tool_name) const;

private:
    std::vector<McpTool> tools_;
    nlohmann::json tools_json_;
    std::unordered_map<std::string, std::string> commands_;
};

}  // namespace norva::mcp
