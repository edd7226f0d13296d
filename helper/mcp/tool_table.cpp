#include "helper/mcp/tool_table.hpp"

#include <algorithm>

#include "commands/catalogue.hpp"

namespace norva::mcp {
namespace {

std::shared_ptr<const nlohmann::json> share_object(nlohmann::json& schema) {
    if (!schema.is_object()) {
        return nullptr;
    }
    return std::make_shared<const nlohmann::json>(std::move(schema));
}

}  // namespace

nlohmann::json McpTool::to_json() const {
    nlohmann::json tool = {
        {"name", name},
        {"description", description},
        {"inputSchema", *input_schema},
        {"annotations", {{"readOnlyHint", read_only}, {"destructiveHint", destructive}}},
    };
    if (output_schema) {
        tool["outputSchema"] = *output_schema;
    }
    return tool;
}

const ToolTable& ToolTable::get() {
    // A panic while building leaves it unbuilt, and the next caller tries again.
    static const ToolTable table = build();
    return table;
}

ToolTable ToolTable::build() {
    ToolTable table;
    table.tools_json_ = nlohmann::json::array();
    for (CommandInfo& info : catalogue::build()) {
        std::string tool_name = info.name;
        std::replace(tool_name.begin(), tool_name.end(), '.', '_');
        auto input = share_object(info.input_schema);
        McpTool tool{
            .name = tool_name,
            .description = std::move(info.description),
            .input_schema =
                input ? input : std::make_shared<const nlohmann::json>(nlohmann::json::object()),
            .output_schema = share_object(info.output_schema),
            .read_only = info.kind == CommandKind::Query,
            .destructive = info.destructive,
        };
        table.commands_.emplace(tool_name, std::move(info.name));
        table.tools_json_.push_back(tool.to_json());
        table.tools_.push_back(std::move(tool));
    }
    return table;
}

const std::string* ToolTable::command_for(std::string_view tool_name) const {
    const auto found = commands_.find(std::string(tool_name));
    return found == commands_.end() ? nullptr : &found->second;
}

std::optional<McpTool> ToolTable::find(std::string_view tool_name) const {
    for (const McpTool& tool : tools_) {
        if (tool.name == tool_name) {
            return tool;
        }
    }
    return std::nullopt;
}

}  // namespace norva::mcp
