// The bodies of the four WebSocket routes, and the writers of the page session and control links.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "base/bytes.hpp"
#include "helper/link/server_message.hpp"
#include "helper/server/request_check.hpp"

namespace norva::server {

class ServerState;
class WebSocketLink;

boost::asio::awaitable<void> run_route(RouteKind route, std::shared_ptr<WebSocketLink> link,
                                       std::shared_ptr<ServerState> state);

// One binary message of the page session: the reply for the link, if any.
std::optional<ServerMessage> feed_engine(ServerState& state, std::uint64_t link, ByteView bytes);

}  // namespace norva::server
