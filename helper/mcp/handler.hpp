// The helper's answers to the three MCP requests that it handles itself: initialize, tools/list
// and tools/call. One handler per MCP session, or per request of a client without a session. Async
// workers; the requests of one session may run at once.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "helper/mcp/cancel_signal.hpp"
#include "helper/mcp/context.hpp"

namespace norva::mcp {

// A JSON-RPC error that a request ends in.
struct RpcError {
    int code;
    std::string message;
    std::optional<nlohmann::json> data;
};

inline constexpr int INVALID_PARAMS = -32602;

using RpcResult = Result<nlohmann::json, RpcError>;

// The agent of an initialized session, counted in the registry while it lives.
class AgentSession {
public:
    AgentSession(std::string name, std::weak_ptr<McpContext> context);
    ~AgentSession();
    AgentSession(const AgentSession&) = delete;
    AgentSession& operator=(const AgentSession&) = delete;

    const std::string& name() const { return name_; }

private:
    std::string name_;
    std::weak_ptr<McpContext> context_;
};

class McpHandler {
public:
    McpHandler(std::weak_ptr<McpContext> context, std::chrono::milliseconds call_timeout);

    // Keeps the client's name for later calls, and joins it as this session's agent unless one
    // joined already.
    void initialize(const std::optional<std::string>& client_name);

    const nlohmann::json& list_tools() const;

    // The tool's result, also for every failure of the page; an error only for a tool name that
    // is not known and for arguments that name the command themselves. Nothing when cancelled.
    boost::asio::awaitable<std::optional<RpcResult>> call_tool(
        std::string tool_name, std::optional<nlohmann::json> arguments, CancelSignal& cancel);

    // The name that tools/call sends with the session's calls: from the last initialize.
    std::string caller_name();
    // A client that declares itself on every request, rather than at initialize.
    void set_caller(const std::optional<std::string>& client_name);

private:
    struct Caller {
        std::string name;
        // Whether the call touches the name: it is not the one that this session joined.
        bool touched = false;
    };

    void join_agent(const std::string& name);
    Caller begin_call(McpContext& context);
    void end_call(McpContext& context, const Caller& caller);

    std::weak_ptr<McpContext> context_;
    std::chrono::milliseconds call_timeout_;
    std::mutex mutex_;
    std::optional<std::string> client_name_;
    std::unique_ptr<AgentSession> agent_;
};

}  // namespace norva::mcp
