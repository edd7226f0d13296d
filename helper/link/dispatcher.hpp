// Every text message of a page session: routed by kind to its handler, with the replies for the
// link that sent it. Runs on the session's connection task, one message at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "helper/link/client_message.hpp"
#include "helper/link/server_message.hpp"

namespace norva::server {

class ServerState;

std::vector<ServerMessage> dispatch_session_message(ServerState& state, std::uint64_t link,
                                                    Result<ClientMessage, DecodeFailure> decoded);

}  // namespace norva::server
