// The tool table made from the catalogue, and the server's identity.

#include "helper/mcp/tool_table.hpp"

#include <gtest/gtest.h>

#include "helper/mcp/server_identity.hpp"

namespace norva::mcp {
namespace {

TEST(ToolTable, NamesEachCommandWithUnderscores) {
    const ToolTable& table = ToolTable::get();
    EXPECT_EQ(table.tools().size(), 178u);
    EXPECT_EQ(&table, &ToolTable::get());
    ASSERT_NE(table.command_for("clip_notes_add"), nullptr);
    EXPECT_EQ(*table.command_for("clip_notes_add"), "clip.notes.add");
    for (const char* missing : {"clip.notes.add", "Clip_notes_add", ""}) {
        EXPECT_EQ(table.command_for(missing), nullptr) << missing;
        EXPECT_FALSE(table.find(missing)) << missing;
    }
    const auto found = table.find("clip_notes_add");
    ASSERT_TRUE(found);
    // A copy shares the schemas with the table.
    for (const McpTool& tool : table.tools()) {
        if (tool.name == "clip_notes_add") {
            EXPECT_EQ(found->input_schema.get(), tool.input_schema.get());
        }
    }
}

TEST(ToolTable, HintsFollowTheCommandsMarks) {
    const nlohmann::json& tools = ToolTable::get().tools_json();
    std::size_t destructive = 0;
    for (const auto& tool : tools) {
        const auto& annotations = tool["annotations"];
        EXPECT_EQ(annotations.size(), 2u) << tool["name"];
        EXPECT_TRUE(tool.contains("description"));
        EXPECT_TRUE(tool["inputSchema"].is_object());
        EXPECT_EQ(tool["inputSchema"]["type"], "object");
        EXPECT_FALSE(tool.contains("title"));
        destructive += annotations["destructiveHint"].get<bool>();
    }
    EXPECT_GT(destructive, 0u);
    const auto levels = std::find_if(tools.begin(), tools.end(), [](const auto& tool) {
        return tool["name"] == "mixer_levels";
    });
    ASSERT_NE(levels, tools.end());
    EXPECT_EQ((*levels)["annotations"],
              (nlohmann::json{{"readOnlyHint", true}, {"destructiveHint", false}}));
}

TEST(ServerIdentity, DeclaresOnlyTools) {
    const ServerIdentity identity = server_info();
    EXPECT_EQ(identity.implementation(), (nlohmann::json{{"name", "norva"}, {"version", "0.1.1"}}));
    EXPECT_EQ(ServerIdentity::capabilities().dump(), R"({"tools":{}})");
    EXPECT_EQ(identity.instructions.size(), 2106u);
    EXPECT_TRUE(identity.instructions.starts_with("Norva's commands, one tool per command. "));
    EXPECT_EQ(identity.instructions.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace norva::mcp
