// The MCP endpoint on the helper's listener: the HTTP side of agents. Async workers: one task per
// connection, the MCP sessions shared between them.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "helper/mcp/context.hpp"

namespace norva {

struct McpSettings {
    // How long a tool call waits for the page.
    std::chrono::milliseconds call_timeout{60'000};
    // How long an MCP session lives without a request.
    std::chrono::milliseconds session_idle{300'000};
    // How long the head of a request may take once its first byte has come, and how long its body
    // or its answer may go without a byte moving.
    std::chrono::milliseconds request_timeout{10'000};
};

class McpServer;

class McpEndpoint {
public:
    // Sessions expire on a timer of `executor`.
    McpEndpoint(const boost::asio::any_io_executor& executor, std::weak_ptr<McpContext> context,
                McpSettings settings = {});
    ~McpEndpoint();
    McpEndpoint(const McpEndpoint&) = delete;
    McpEndpoint& operator=(const McpEndpoint&) = delete;

    // Serves every request of a connection whose first request line names "/mcp", until it
    // closes. `already_read` holds the bytes that were taken off the socket before; a peek takes
    // none.
    boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket,
                                       std::string already_read);

private:
    std::shared_ptr<McpServer> server_;
};

}  // namespace norva
