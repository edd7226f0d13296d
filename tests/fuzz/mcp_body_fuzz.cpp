// Bodies of MCP requests from a hostile agent, through the whole protocol: sessions, dispatch and
// tool calls relayed to a page that never answers. The first byte picks a session and headers, so
// that a body reaches an open session as well as a stateless request.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "helper/mcp/json_text.hpp"
#include "helper/mcp/protocol.hpp"

namespace norva {
namespace {

using namespace std::chrono_literals;

class SilentPage final : public McpContext {
public:
    std::uint16_t port() const override { return 47800; }
    platform::Path data_folder() const override {
        return std::filesystem::temp_directory_path() / "norva-mcp-fuzz";
    }
    PendingCalls& pending_calls() override { return calls; }
    AgentRegistry& agents() override { return registry; }
    HeadCrowd& unfinished_heads() override { return heads; }
    bool with_agent_call_link(const std::function<void(LinkId, const QueueText&)>& use) override {
        use(4, [](const std::string&) { return true; });
        return true;
    }
    void queue_on_every_link(const std::string&) override {}

    PendingCalls calls;
    AgentRegistry registry;
    HeadCrowd heads;
};

mcp::McpReply run(boost::asio::io_context& io, mcp::McpProtocol& protocol,
                  mcp::McpRequest request) {
    std::optional<mcp::McpReply> reply;
    boost::asio::co_spawn(
        io, protocol.handle(std::move(request), std::make_shared<mcp::CancelSignal>()),
        [&](const std::exception_ptr& failure, mcp::McpReply answer) {
            if (failure) {
                std::rethrow_exception(failure);
            }
            reply = std::move(answer);
        });
    io.restart();
    // A call waits for the page until its time-out; the clock must run for it to end.
    while (!reply) {
        io.run_one();
    }
    return std::move(*reply);
}

}  // namespace
}  // namespace norva

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace norva;
    if (size == 0) {
        return 0;
    }
    static const auto page = std::make_shared<SilentPage>();
    boost::asio::io_context io;
    mcp::McpProtocol protocol(page, McpSettings{.call_timeout = 1ms, .session_idle = 300s});
    const std::uint8_t choice = data[0];
    std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);

    mcp::McpRequest request{.body = std::move(body)};
    if ((choice & 1) != 0) {
        const auto opened = run(
            io, protocol,
            {.body =
                 R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","clientInfo":{"name":"fuzz","version":"1"}}})"});
        request.session_id = opened.session_id;
    }
    if ((choice & 2) != 0) {
        request.protocol_version = (choice & 4) != 0 ? "2026-07-28" : "2025-06-18";
    }
    if ((choice & 8) != 0) {
        request.method_header = "tools/call";
        request.name_header = "clip_notes_add";
    }
    if ((choice & 16) != 0) {
        request.method = mcp::HttpMethod::Delete;
    }
    const auto reply = run(io, protocol, std::move(request));
    if (reply.body) {
        (void)mcp::to_text(*reply.body);
    }
    return 0;
}
