// One task for each accepted connection: a look at its first bytes, then either the MCP endpoint
// over HTTP or the WebSocket handshake and one route.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "helper/server/head_crowd.hpp"

namespace norva::server {

class ServerState;

inline constexpr std::chrono::milliseconds PEEK_TIMEOUT{2000};

// The first bytes of a request, taken off nothing: at least the 13 that tell "/session" apart,
// or none when they did not come within `timeout`, the peer went or `place` was pushed out.
boost::asio::awaitable<std::string> peek_request(boost::asio::ip::tcp::socket& socket,
                                                 std::chrono::milliseconds timeout,
                                                 const HeadCrowd::Place& place = {});

boost::asio::awaitable<void> handle_connection(boost::asio::ip::tcp::socket socket,
                                               std::shared_ptr<ServerState> state);

}  // namespace norva::server
