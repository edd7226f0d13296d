// The page-message decoder: what decodes, what fails, and the values it hands on.

#include "helper/link/client_message.hpp"

#include <gtest/gtest.h>

#include <string>

namespace norva {
namespace {

std::string nested_output(int levels) {
    // The message object is level 1 and the result record level 2.
    std::string open;
    std::string close;
    for (int i = 0; i < levels; ++i) {
        open += '[';
        close += ']';
    }
    return R"({"type":"agent.result","id":1,"result":{"status":"applied","output":)" + open +
           close + "}}";
}

TEST(ClientMessage, DecodesOrRefusesByForm) {
    const std::pair<std::string, bool> cases[] = {
        {R"({"type":"folder.close","anything":[1,{"x":null}]})", true},
        {R"({"type":"control.front","type2":1})", true},
        {R"({"id":3,"type":"export.cancel"})", true},
        {R"({"type":"export.cancel","id":3,"more":1})", false},
        {R"({"type":"export.cancel","id":3,"id":3})", false},
        {R"({"type":"export.cancel"})", false},
        {R"({"type":"export.cancel","id":3.0})", false},
        {R"({"type":"export.cancel","id":3e0})", false},
        {R"({"type":"export.cancel","id":"3"})", false},
        {R"({"type":"export.cancel","id":-1})", false},
        {R"({"type":"export.cancel","id":4294967296})", false},
        {R"({"type":"midi.select_input"})", true},
        {R"({"type":"midi.select_input","id":null})", true},
        {R"({"type":"midi.select_input","id":5})", false},
        {R"({"type":"live.routing","epoch":65535,"tracks":[]})", true},
        {R"({"type":"live.routing","epoch":65536,"tracks":[]})", false},
        {R"({"type":"live.routing","epoch":0,"tracks":[4294967295]})", true},
        {R"({"type":"live.routing","epoch":0,"tracks":[1.0]})", false},
        {R"({"type":"Pair","code":"1"})", false},
        {R"({"t\u0079pe":"pair","code":"1"})", true},
        {R"({"type":"pair","type":"pair","code":"1"})", false},
        {R"({"type":"pair","code":"1"})"
         "\r\n",
         true},
        {R"({"type":"pair","code":"1"} x)", false},
        {R"({"type":"pair","code":"1"}{})", false},
        {R"(["pair"])", false},
        {R"("pair")", false},
        {"null", false},
        {"", false},
        {"\xEF\xBB\xBF{\"type\":\"folder.close\"}", false},
        {" \t\r\n{\"type\":\"folder.close\"}", true},
        {R"({"code":"1"})", false},
        {R"({"type":"pair","code":"\u00e9\ud800"})", false},
        {"{\"type\":\"pair\",\"code\":\"\xff\"}", false},
        {R"({"type":"agent.result","id":18446744073709551615,)"
         R"("result":{"status":"applied","output":null}})",
         true},
        {R"({"type":"agent.result","id":18446744073709551616,)"
         R"("result":{"status":"applied","output":null}})",
         false},
        {R"({"type":"agent.result","id":1,"result":{"output":1,"status":"applied"}})", true},
        {R"({"type":"agent.result","id":1,"result":{"status":"applied"}})", false},
        {R"({"type":"agent.result","id":1,"result":{"status":"invalid","message":"m","x":1}})",
         false},
        {R"({"type":"agent.result","id":1,"result":{"status":"refused","message":"m"}})", false},
        {R"({"type":"agent.result","id":1,"result":{"status":"refused","error":null}})", true},
        {R"({"type":"agent.result","id":1,"result":{"status":"invalid","message":null}})", false},
        {R"({"type":"agent.result","id":1,"result":{"status":2,"message":"m"}})", false},
        {R"({"type":"agent.result","id":1,"result":{"status":"Applied","output":1}})", false},
        {R"({"type":"agent.result","id":1,)"
         R"("result":{"status":"applied","status":"applied","output":1}})",
         false},
        {R"({"type":"agent.result","id":1,"result":["unavailable","r"]})", false},
        {R"({"type":"agent.result","id":1,"result":"applied"})", false},
        {R"({"type":"import.start","id":1,"project":"p","source":{"kind":"picked","token":""}})",
         true},
        {R"({"type":"import.start","id":1,"project":"p","source":{"kind":1,"token":"t"}})", false},
        {R"({"type":"import.start","id":1,"project":"p","source":{"kind":"folder","token":"t"}})",
         false},
        {nested_output(125), true},
        {nested_output(126), false},
    };
    for (const auto& [text, decodes] : cases) {
        EXPECT_EQ(parse_client_message(text).has_value(), decodes) << text;
    }
}

TEST(ClientMessage, HandsOnTheValuesAsSent) {
    auto routing = parse_client_message(R"({"tracks":[3,1,3],"epoch":7,"type":"live.routing"})");
    const auto& live = std::get<client::LiveRouting>(*routing);
    EXPECT_EQ(live.epoch, 7);
    EXPECT_EQ(live.tracks, (std::vector<std::uint32_t>{3, 1, 3}));

    auto select = parse_client_message(R"({"type":"midi.select_input","id":null})");
    EXPECT_FALSE(std::get<client::MidiSelectInput>(*select).id);

    // Of repeated names the last value wins, and the object keeps its names sorted.
    auto result =
        parse_client_message(R"({"type":"agent.result","id":9,"result":{"status":"applied",)"
                             R"("output":{"b":1,"a":2,"a":3,"n":-4,"f":0.5}}})");
    const auto& answer = std::get<client::AgentResultMessage>(*result);
    EXPECT_EQ(answer.id, 9u);
    const auto& output = std::get<agent_result::Applied>(answer.result).output;
    EXPECT_EQ(output.dump(), R"({"a":3,"b":1,"f":0.5,"n":-4})");

    auto picked = parse_client_message(
        R"({"type":"import.start","id":2,"project":"p","source":{"token":"ab","kind":"picked"}})");
    const auto& source = std::get<client::ImportStart>(*picked).source.source;
    EXPECT_EQ(std::get<ImportSource::Picked>(source).token, "ab");
}

}  // namespace
}  // namespace norva
