// JSON-RPC over HTTP for MCP: sessions of the dated protocol versions, stateless requests of the
// newest one, and the dispatch of each message to the handler. Async workers; sessions are shared
// by every connection.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "helper/mcp/cancel_signal.hpp"
#include "helper/mcp/context.hpp"
#include "helper/mcp/endpoint.hpp"

namespace norva::mcp {

enum class HttpMethod { Post, Delete, Other };

// What the protocol reads of one accepted HTTP request.
struct McpRequest {
    HttpMethod method = HttpMethod::Post;
    std::optional<std::string> session_id;
    std::optional<std::string> protocol_version;
    std::optional<std::string> method_header;
    std::optional<std::string> name_header;
    std::string body;
};

struct McpReply {
    unsigned status = 200;
    // Sent as JSON; nothing gives an empty body.
    std::optional<nlohmann::json> body;
    std::optional<std::string> session_id;
};

// The versions of the session era that initialize echoes; any other gets the first.
inline constexpr std::string_view SESSION_VERSIONS[] = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                        "2024-11-05"};

class McpProtocol {
public:
    McpProtocol(std::weak_ptr<McpContext> context, McpSettings settings);
    ~McpProtocol();
    McpProtocol(const McpProtocol&) = delete;
    McpProtocol& operator=(const McpProtocol&) = delete;

    // `closed` fires when the connection that asked goes away, and may fire once it was answered.
    boost::asio::awaitable<McpReply> handle(McpRequest request,
                                            std::shared_ptr<CancelSignal> closed);

    // Ends the sessions that have had no request for the idle time and run none.
    void expire_sessions(std::chrono::steady_clock::time_point now);
    std::size_t session_count();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace norva::mcp
