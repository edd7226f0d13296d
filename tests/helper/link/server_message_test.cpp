// Helper-to-page messages as the page reads them, byte for byte.

#include "helper/link/server_message.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace norva {
namespace {

TEST(ServerMessage, WritesEachKindsKeysInOrder) {
    using namespace server;
    const std::pair<ServerMessage, std::string> cases[] = {
        {Error{"session.replaced", "another page opened a session"},
         R"({"type":"error","code":"session.replaced","message":"another page opened a session"})"},
        {Probe{true},
         R"({"type":"probe","helper":"norva-helper","protocol":69,"audio_output":true})"},
        {Hello{48000.0f, std::nullopt, std::nullopt, 3},
         R"({"type":"hello","protocol":69,"sample_rate":48000.0,"buffer_frames":null,)"
         R"("estimated_latency_ms":null,"epoch":3,)"
         R"("capabilities":{"midi":true,"disk":true,"export":true,"import":true}})"},
        {Hello{44100.0f, 480, 20.0f, 0, false},
         R"({"type":"hello","protocol":69,"sample_rate":44100.0,"buffer_frames":480,)"
         R"("estimated_latency_ms":20.0,"epoch":0,)"
         R"("capabilities":{"midi":false,"disk":true,"export":true,"import":true}})"},
        {StreamRefused{-3, 0, 1}, R"({"type":"stream_refused","code":-3,"at":0,"epoch":1})"},
        {StreamRefused{std::numeric_limits<std::int32_t>::min(), 4294967295u, 65535},
         R"({"type":"stream_refused","code":-2147483648,"at":4294967295,"epoch":65535})"},
        {MidiInputs{}, R"({"type":"midi.inputs","inputs":[],"selected":null})"},
        {MidiInputs{{{"a", "A"}, {"b", "B"}}, "b"},
         R"({"type":"midi.inputs","inputs":[{"id":"a","name":"A"},{"id":"b","name":"B"}],)"
         R"("selected":"b"})"},
        {MidiMessage{{176, 123, 0}, false},
         R"({"type":"midi.message","data":[176,123,0],"played":false})"},
        {AgentCall{1, "alpha", nlohmann::json{{"type", "clip.add"}, {"track", 1}, {"clip", 0.25}}},
         R"({"type":"agent.call","id":1,"agent":"alpha",)"
         R"("command":{"clip":0.25,"track":1,"type":"clip.add"}})"},
        {UpdateStatus{std::nullopt, std::nullopt, {UpdateStatusView::State::Idle}},
         R"({"type":"update.status","current":null,"checked_at":null,"status":{"state":"idle"}})"},
        {UpdateStatus{"0.1.1", 1700000000, {UpdateStatusView::State::Downloading, "0.2.0", 42}},
         R"({"type":"update.status","current":"0.1.1","checked_at":1700000000,)"
         R"("status":{"state":"downloading","version":"0.2.0","percent":42}})"},
        {FolderState{"P", folder_status::Refused{FolderRefusal::NotThisFolder}},
         R"({"type":"folder.state","project":"P",)"
         R"("state":{"status":"refused","reason":"not_this_folder"}})"},
        {FolderState{std::nullopt, folder_status::Closed{}},
         R"({"type":"folder.state","project":null,"state":{"status":"closed"}})"},
        {ExportDone{1, "exports/a.wav", 10, 2, std::nanf(""), 0, 0.0f, 0, false, {}},
         R"({"type":"export.done","id":1,"path":"exports/a.wav","bytes":10,"written":2,)"
         R"("peak":null,"clipped":0,"reduction":0.0,"silenced":0,"tail_cut":false,"missing":[]})"},
        {ImportProgress{4, 0.1}, R"({"type":"import.progress","id":4,"fraction":0.1})"},
        {ControlHello{}, R"({"type":"control.hello","protocol":69})"},
        {PairingRefused{4}, R"({"type":"pairing_refused","attempts_left":4})"},
    };
    for (const auto& [message, text] : cases) {
        EXPECT_EQ(serialize_message(message), text);
    }
}

TEST(ServerMessage, EscapesOnlyWhatJsonNeeds) {
    EXPECT_EQ(serialize_message(server::Error{"c", "a\tb\"\xC3\xA9/\x7f\x01"}),
              "{\"type\":\"error\",\"code\":\"c\",\"message\":\"a\\tb\\\"\xC3\xA9/\x7f\\u0001\"}");
}

TEST(ServerMessage, WritesTheShortestNumberThatReadsBack) {
    const std::pair<float, std::string> floats[] = {
        {0.1f, "0.1"}, {48000.0f, "48000.0"}, {1e-7f, "1e-7"}, {-2.5f, "-2.5"},
        {0.0f, "0.0"}, {0.001f, "0.001"},     {1e20f, "1e20"},
    };
    for (const auto& [value, text] : floats) {
        std::string out;
        append_json_number(out, value);
        EXPECT_EQ(out, text);
    }
    std::string out;
    append_json_number(out, std::numeric_limits<double>::infinity());
    EXPECT_EQ(out, "null");
}

}  // namespace
}  // namespace norva
