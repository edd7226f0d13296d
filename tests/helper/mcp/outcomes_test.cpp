// What an agent sees of a call: its name as the page hears it, and each outcome as a tool result.

#include "helper/mcp/outcomes.hpp"

#include <gtest/gtest.h>

namespace norva::mcp {
namespace {

using nlohmann::json;

TEST(AgentName, KeepsOnlyTheAllowedCharactersUpToSixtyFour) {
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, "mcp"},
        {"", "mcp"},
        {"\t%$", "mcp"},
        {"claude\tcode", "claudecode"},
        {"caf\xC3\xA9 bot", "caf bot"},
        {"  my agent  ", "my agent"},
        {"a-b.c_d 9", "a-b.c_d 9"},
        {std::string(100, 'x'), std::string(64, 'x')},
        {std::string(70, ' ') + "z", "mcp"},
        // Dropped characters take no place among the 64.
        {std::string(10, '!') + std::string(64, 'y') + "tail", std::string(64, 'y')},
        // A byte that starts no character is dropped alone.
        {"ab\xFF"
         "cd",
         "abcd"},
    };
    for (const auto& [given, expected] : cases) {
        EXPECT_EQ(agent_name(given), expected) << given.value_or("<none>");
    }
}

TEST(ToolResult, AppliedObjectsComeBackWithoutTheirType) {
    const json result = tool_result(AgentResult(
        agent_result::Applied{{{"type", "track.get"}, {"b", 2}, {"a", {{"z", nullptr}}}}}));
    EXPECT_EQ(result["isError"], false);
    EXPECT_EQ(result["content"],
              json::parse(R"([{"type":"text","text":"{\"a\":{\"z\":null},\"b\":2}"}])"));
    EXPECT_EQ(result["structuredContent"], json::parse(R"({"a":{"z":null},"b":2})"));

    const json only_type =
        tool_result(AgentResult(agent_result::Applied{{{"type", "history.undo"}}}));
    EXPECT_EQ(only_type["content"][0]["text"], "{}");
    EXPECT_EQ(only_type["structuredContent"], json::object());
}

TEST(ToolResult, OtherOutputsAreDone) {
    for (const json& output : {json(nullptr), json(3), json::array({1}), json("x"), json(true)}) {
        const json result = tool_result(AgentResult(agent_result::Applied{output}));
        EXPECT_EQ(result,
                  json::parse(R"({"content":[{"type":"text","text":"done"}],"isError":false})"));
    }
}

TEST(ToolResult, FailuresAreErrorResultsWithTheirCodes) {
    const std::pair<CallOutcome, std::string> cases[] = {
        {AgentResult(agent_result::Refused{{{"code", "confirmation.declined"}}}),
         R"({"code":"command.refused","error":{"code":"confirmation.declined"},"message":"the command was refused: nothing changed"})"},
        {AgentResult(agent_result::Refused{nullptr}),
         R"({"code":"command.refused","error":null,"message":"the command was refused: nothing changed"})"},
        {AgentResult(agent_result::Invalid{""}), R"({"code":"command.invalid","message":""})"},
        {AgentResult(agent_result::Unavailable{"no engine"}),
         R"({"code":"page.unavailable","message":"no engine"})"},
        {CallFailure::Absent,
         R"x({"code":"page.absent","message":"no Norva page is paired with the helper: open Norva in the browser (and pair it with the helper once)"})x"},
        {CallFailure::Gone,
         R"({"code":"page.gone","message":"the Norva page closed or was replaced before it answered"})"},
        {CallFailure::Timeout,
         R"({"code":"page.timeout","message":"the Norva page did not answer in time"})"},
    };
    for (const auto& [outcome, text] : cases) {
        const json result = tool_result(outcome);
        EXPECT_EQ(result["content"][0]["text"], text);
        EXPECT_EQ(result["isError"], true);
        EXPECT_FALSE(result.contains("structuredContent"));
    }
}

}  // namespace
}  // namespace norva::mcp
