// The messages that the bridge finds in an event-stream answer.

#include <gtest/gtest.h>

#include "helper/mcp_stdio/bridge.hpp"

namespace norva::mcp_stdio {
namespace {

using nlohmann::json;

TEST(EventStream, EachEventWithJsonDataIsOneMessage) {
    const std::pair<std::string, std::vector<json>> cases[] = {
        {"event: message\ndata: {\"a\":1}\n\n", {{{"a", 1}}}},
        {"data:[1,\ndata:2]\r\n\r\n", {json::array({1, 2})}},
        {"data:  {\"b\":2}\n\n", {{{"b", 2}}}},
        {": comment\nid: 4\ndata: not json\n\ndata: 3\n\n", {3}},
        {"data: {\"last\":true}", {{{"last", true}}}},
        {"data:\n\nretry: 10\n\n", {}},
    };
    for (const auto& [text, messages] : cases) {
        EXPECT_EQ(read_event_stream(text), messages) << text;
    }
}

}  // namespace
}  // namespace norva::mcp_stdio
