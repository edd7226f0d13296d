// One task for each accepted connection: a look at its first bytes, then either the MCP endpoint
// over HTTP or the WebSocket handshake and one route.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace norva::server {

class ServerState;

boost::asio::awaitable<void> handle_connection(boost::asio::ip::tcp::socket socket,
                                               std::shared_ptr<ServerState> state);

}  // namespace norva::server
