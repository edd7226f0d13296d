// The MCP layer in process, with a page side that records what it is sent: sessions, tool calls
// relayed as agent calls, their outcomes, and the agents that the page hears of.

#include "helper/mcp/protocol.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "base/text.hpp"
#include "helper/mcp/json_text.hpp"
#include "tests/support/temporary_folder.hpp"

namespace norva::mcp {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class RecordingPage final : public McpContext {
public:
    std::uint16_t port() const override { return 47800; }
    platform::Path data_folder() const override { return folder.path(); }
    PendingCalls& pending_calls() override { return calls; }
    AgentRegistry& agents() override { return registry; }
    HeadCrowd& unfinished_heads() override { return heads; }

    bool with_agent_call_link(const std::function<void(LinkId, const QueueText&)>& use) override {
        if (!link) {
            return false;
        }
        use(*link, [this](std::string text) {
            if (!writer_open) {
                return false;
            }
            sent.push_back(std::move(text));
            return true;
        });
        return true;
    }
    void queue_on_every_link(const std::string& text) override { sent.push_back(text); }

    test::TemporaryFolder folder;
    PendingCalls calls;
    AgentRegistry registry;
    HeadCrowd heads;
    std::optional<LinkId> link = 4;
    bool writer_open = true;
    std::vector<std::string> sent;
};

class ProtocolTest : public ::testing::Test {
protected:
    // Starts the request; finish() runs it to its answer.
    void start(std::string body, std::optional<std::string> session = std::nullopt) {
        start(McpRequest{.session_id = std::move(session), .body = std::move(body)});
    }

    void start(McpRequest request) {
        reply_.reset();
        boost::asio::co_spawn(
            io_, protocol_.handle(std::move(request), closed_),
            [this](const std::exception_ptr&, McpReply reply) { reply_ = std::move(reply); });
        io_.restart();
        io_.poll();
    }

    McpReply finish() {
        io_.restart();
        while (!reply_) {
            io_.run_one();
        }
        return std::move(*reply_);
    }

    McpReply post(std::string body, std::optional<std::string> session = std::nullopt) {
        start(std::move(body), std::move(session));
        return finish();
    }

    std::string open_session(const std::string& client, std::string_view version = "2025-06-18") {
        const McpReply reply = post(
            concat(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":")",
                   version, R"(","clientInfo":{"name":")", client, R"(","version":"1"}}})"));
        EXPECT_EQ(reply.body.value()["result"]["protocolVersion"], version);
        return reply.session_id.value();
    }

    static std::string call(std::string_view tool, std::string_view arguments = "") {
        return concat(R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":")", tool,
                      "\"", arguments.empty() ? "" : ",\"arguments\":", arguments, "}}");
    }

    static json tool_text(const McpReply& reply) {
        return json::parse(reply.body.value()["result"]["content"][0]["text"].get<std::string>());
    }

    std::shared_ptr<RecordingPage> page_ = std::make_shared<RecordingPage>();
    McpProtocol protocol_{page_, McpSettings{.call_timeout = 50ms, .session_idle = 300s}};
    boost::asio::io_context io_;
    std::shared_ptr<CancelSignal> closed_ = std::make_shared<CancelSignal>();
    std::optional<McpReply> reply_;
};

TEST_F(ProtocolTest, ACallGoesToThePageAsACommandAndItsAnswerComesBack) {
    start(call("clip_notes_add", R"({"z":{"n":18446744073709551615},"a":null,"b":1e-7})"));
    ASSERT_EQ(page_->sent.size(), 1u);
    EXPECT_EQ(
        page_->sent[0],
        R"({"type":"agent.call","id":1,"agent":"mcp","command":{"a":null,"b":1e-7,"type":"clip.notes.add","z":{"n":18446744073709551615}}})");
    page_->calls.deliver(4, 1, agent_result::Applied{{{"type", "clip.notes.add"}, {"added", 2}}});
    const McpReply reply = finish();
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(
        to_text(*reply.body),
        R"({"id":7,"jsonrpc":"2.0","result":{"content":[{"text":"{\"added\":2}","type":"text"}],"isError":false,"structuredContent":{"added":2}}})");
    EXPECT_EQ(page_->calls.size(), 0u);
}

TEST_F(ProtocolTest, RefusedCallsTakeNoCallId) {
    const std::pair<std::string, std::string> cases[] = {
        {call("clip.notes.add"), "no tool named clip.notes.add"},
        {call("Clip_notes_add"), "no tool named Clip_notes_add"},
        {call("clip_notes_add", R"({"type":"clip.notes.add"})"),
         "the arguments have no `type`: the tool's name names the command"},
    };
    for (const auto& [body, message] : cases) {
        const McpReply reply = post(body);
        EXPECT_EQ(reply.body.value()["error"], (json{{"code", -32602}, {"message", message}}));
    }
    EXPECT_TRUE(page_->sent.empty());
    start(call("history_undo"));
    EXPECT_EQ(page_->sent.at(0),
              R"({"type":"agent.call","id":1,"agent":"mcp","command":{"type":"history.undo"}})");
}

TEST_F(ProtocolTest, EveryFailureOfThePageIsAToolResult) {
    page_->link.reset();
    EXPECT_EQ(tool_text(post(call("history_undo")))["code"], "page.absent");

    page_->link = 4;
    page_->writer_open = false;
    EXPECT_EQ(tool_text(post(call("history_undo")))["code"], "page.gone");

    page_->writer_open = true;
    start(call("history_undo"));
    page_->calls.fail_link(4);
    EXPECT_EQ(tool_text(finish())["code"], "page.gone");

    start(call("history_undo"));
    EXPECT_EQ(tool_text(finish())["code"], "page.timeout");
    // The absent call used id 1 and the refused queue id 2; the late answer finds nothing.
    EXPECT_EQ(page_->sent.back(),
              R"({"type":"agent.call","id":4,"agent":"mcp","command":{"type":"history.undo"}})");
    EXPECT_EQ(page_->calls.size(), 0u);
}

TEST_F(ProtocolTest, ACancelledCallIsRemovedAndGetsNoResult) {
    const std::string session = open_session("canceller");
    start(call("history_undo"), session);
    ASSERT_EQ(page_->calls.size(), 1u);
    const McpReply cancelled =
        post(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":7}})",
             session);
    EXPECT_EQ(cancelled.status, 202u);
    io_.restart();
    io_.run();
    EXPECT_EQ(page_->calls.size(), 0u);
}

TEST_F(ProtocolTest, AClosedConnectionCancelsItsCall) {
    start(call("history_undo"));
    closed_->cancel();
    EXPECT_EQ(finish().status, 202u);
    EXPECT_EQ(page_->calls.size(), 0u);
}

TEST_F(ProtocolTest, AnAgentLeavesWithItsLastSession) {
    const std::string first = open_session("alpha");
    const std::string second = open_session("alpha");
    EXPECT_EQ(post("", first).status, 400u);
    McpRequest end{.method = HttpMethod::Delete, .session_id = first};
    boost::asio::co_spawn(io_, protocol_.handle(end, closed_), [](auto&&...) {});
    io_.restart();
    io_.run();
    EXPECT_TRUE(page_->sent.empty());
    end.session_id = second;
    boost::asio::co_spawn(io_, protocol_.handle(end, closed_), [](auto&&...) {});
    io_.restart();
    io_.run();
    EXPECT_EQ(page_->sent, std::vector<std::string>{R"({"type":"agent.left","agent":"alpha"})"});
    EXPECT_EQ(post(call("history_undo"), first).status, 404u);
}

TEST_F(ProtocolTest, ANameThatNoSessionHoldsLivesOnItsCalls) {
    // A second initialize renames the session's calls but joins nothing.
    const std::string session = open_session("first");
    post(
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"clientInfo":{"name":"second"}}})",
        session);
    start(call("history_undo"), session);
    EXPECT_NE(page_->sent.at(0).find(R"("agent":"second")"), std::string::npos);
    page_->calls.deliver(4, 1, agent_result::Applied{nullptr});
    finish();
    const auto now = std::chrono::steady_clock::now();
    EXPECT_TRUE(page_->registry.knows("first"));
    EXPECT_TRUE(page_->registry.sweep(now).empty());
    EXPECT_EQ(page_->registry.sweep(now + AGENT_IDLE_EXPIRY + 1s),
              std::vector<std::string>{"second"});
}

TEST_F(ProtocolTest, IdleSessionsExpire) {
    const std::string session = open_session("idler");
    protocol_.expire_sessions(std::chrono::steady_clock::now() + 299s);
    EXPECT_EQ(protocol_.session_count(), 1u);
    protocol_.expire_sessions(std::chrono::steady_clock::now() + 301s);
    EXPECT_EQ(protocol_.session_count(), 0u);
    EXPECT_EQ(page_->sent, std::vector<std::string>{R"({"type":"agent.left","agent":"idler"})"});
}

TEST_F(ProtocolTest, MalformedMessagesGetTheirStatusAndCode) {
    const std::tuple<std::string, unsigned, int> cases[] = {
        {"{", 400, -32700},
        {std::string(200, '[') + std::string(200, ']'), 400, -32700},
        {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"x":1E400}})", 400, -32700},
        {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", 400, -32600},
        {R"({"jsonrpc":"1.0","id":1,"method":"ping"})", 400, -32600},
        {R"({"jsonrpc":"2.0","id":true,"method":"ping"})", 400, -32600},
        {R"({"jsonrpc":"2.0","id":1,"method":"resources/list"})", 200, -32601},
        {R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2099-01-01"}}})",
         400, -32022},
    };
    for (const auto& [body, status, code] : cases) {
        const McpReply reply = post(body);
        EXPECT_EQ(reply.status, status) << body;
        EXPECT_EQ(reply.body.value()["error"]["code"], code) << body;
    }
    EXPECT_EQ(post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})").status, 202u);
    EXPECT_EQ(post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})").body.value()["result"],
              json::object());
}

TEST_F(ProtocolTest, StatelessRequestsNameTheirAgentAndCarryTheServer) {
    start(
        R"({"jsonrpc":"2.0","id":"x","method":"tools/call","params":{"name":"history_undo","_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientInfo":{"name":"modern one","version":"2"}}}})");
    EXPECT_NE(page_->sent.at(0).find(R"("agent":"modern one")"), std::string::npos);
    page_->calls.deliver(4, 1, agent_result::Invalid{"bad"});
    const json result = finish().body.value()["result"];
    EXPECT_EQ(result["resultType"], "complete");
    EXPECT_EQ(result["_meta"]["io.modelcontextprotocol/serverInfo"]["name"], "norva");
    EXPECT_EQ(protocol_.session_count(), 0u);
}

TEST_F(ProtocolTest, AnEncodedNameHeaderMustNameTheToolCalled) {
    const std::string call =
        R"({"jsonrpc":"2.0","id":"x","method":"tools/call","params":{"name":"history_undo","_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}}})";
    start(McpRequest{.name_header = "=?base64?aGlzdG9yeV9yZWRv?=", .body = call});  // history_redo
    const McpReply refused = finish();
    EXPECT_EQ(refused.status, 400u);
    EXPECT_EQ(refused.body.value()["error"]["code"], -32020);
    EXPECT_TRUE(page_->sent.empty());

    start(McpRequest{.name_header = "=?base64?aGlzdG9yeV91bmRv?=", .body = call});  // history_undo
    ASSERT_EQ(page_->sent.size(), 1u);
    page_->calls.deliver(4, 1, agent_result::Invalid{"bad"});
    EXPECT_EQ(finish().status, 200u);
}

TEST_F(ProtocolTest, ASessionServesAHeaderOfAnySupportedVersionUnderItsOwn) {
    const std::string_view headers[] = {"2026-07-28", "2025-11-25", "2025-06-18", "2025-03-26",
                                        "2024-11-05"};
    for (const auto version : SESSION_VERSIONS) {
        const std::string session = open_session("versions", version);
        for (const auto header : headers) {
            start(McpRequest{.session_id = session,
                             .protocol_version = std::string(header),
                             .body = R"({"jsonrpc":"2.0","id":1,"method":"ping"})"});
            const McpReply reply = finish();
            EXPECT_EQ(reply.status, 200u) << version << " with " << header;
            EXPECT_EQ(reply.body.value().value("result", json()), json::object())
                << version << " with " << header;
        }
        for (const std::string unknown : {"2099-01-01", "2025-03-27", ""}) {
            start(McpRequest{.session_id = session,
                             .protocol_version = unknown,
                             .body = R"({"jsonrpc":"2.0","id":1,"method":"ping"})"});
            const McpReply reply = finish();
            EXPECT_EQ(reply.status, 400u) << version << " with " << unknown;
            EXPECT_EQ(reply.body.value()["error"]["code"], -32022)
                << version << " with " << unknown;
        }
    }
}

TEST_F(ProtocolTest, ABatchOfTheBatchVersionIsAnsweredWithABatchInItsOrder) {
    const std::string session = open_session("batcher", "2025-03-26");
    start(concat("[", call("history_undo"), ",",
                 R"({"jsonrpc":"2.0","method":"notifications/progress","params":{}},)",
                 R"({"jsonrpc":"2.0","id":"p","method":"ping"},)",
                 R"({"jsonrpc":"1.0","id":9,"method":"ping"},)",
                 R"({"jsonrpc":"2.0","id":10,"method":"initialize","params":{}},)",
                 R"({"jsonrpc":"2.0","id":11,"method":"prompts/list"}])"),
          session);
    // The page hears the call while the batch waits for it.
    ASSERT_EQ(page_->sent.size(), 1u);
    EXPECT_NE(page_->sent[0].find(R"("agent":"batcher")"), std::string::npos);
    page_->calls.deliver(4, 1, agent_result::Applied{nullptr});
    const McpReply reply = finish();
    EXPECT_EQ(reply.status, 200u);
    const json& answers = reply.body.value();
    ASSERT_TRUE(answers.is_array());
    ASSERT_EQ(answers.size(), 5u);
    EXPECT_EQ(answers[0]["id"], 7);
    EXPECT_EQ(answers[0]["result"]["content"][0]["text"], "done");
    EXPECT_EQ(answers[1], json::parse(R"({"jsonrpc":"2.0","id":"p","result":{}})"));
    EXPECT_EQ(answers[2]["error"]["code"], -32600);
    EXPECT_EQ(answers[3]["id"], 10);
    EXPECT_EQ(answers[3]["error"]["code"], -32600);
    EXPECT_EQ(answers[4]["error"]["code"], -32601);

    EXPECT_EQ(post(R"([{"jsonrpc":"2.0","method":"notifications/progress","params":{}}])", session)
                  .status,
              202u);
    EXPECT_EQ(post("[]", session).body.value()["error"]["code"], -32600);
}

TEST_F(ProtocolTest, TheCallsOfABatchWaitForThePageTogether) {
    const std::string session = open_session("batcher", "2025-03-26");
    start(
        concat(
            "[", call("history_undo"), ",",
            R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"history_redo"}}])"),
        session);
    ASSERT_EQ(page_->sent.size(), 2u);
    page_->calls.deliver(4, 2, agent_result::Invalid{"second"});
    page_->calls.deliver(4, 1, agent_result::Invalid{"first"});
    const json answers = finish().body.value();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0]["id"], 7);
    EXPECT_EQ(tool_text(McpReply{.body = answers[0]})["message"], "first");
    EXPECT_EQ(tool_text(McpReply{.body = answers[1]})["message"], "second");
    EXPECT_EQ(page_->calls.size(), 0u);
}

TEST_F(ProtocolTest, ABatchInAVersionWithoutBatchesIsRefusedWithAnErrorThatSaysSo) {
    for (const auto version : {"2025-11-25", "2025-06-18", "2024-11-05"}) {
        const std::string session = open_session("single", version);
        const McpReply reply = post(concat("[", call("history_undo"), "]"), session);
        EXPECT_EQ(reply.status, 400u) << version;
        EXPECT_EQ(reply.body.value()["error"]["code"], -32600) << version;
        EXPECT_NE(reply.body.value()["error"]["message"].get<std::string>().find("no batches"),
                  std::string::npos)
            << version;
    }
    EXPECT_TRUE(page_->sent.empty());
}

}  // namespace
}  // namespace norva::mcp
