// The server's clock: every 33 ms the newest status report and any latched stream refusal go to
// the page session; every 30th tick the pairing code, the MIDI inputs, idle agents and the update
// status are looked at.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <vector>

namespace norva::server {

class ServerState;

boost::asio::awaitable<void> tick(std::shared_ptr<ServerState> state);

// One tick's status step: the report's bytes when they are new and no earlier frame is in flight.
class StatusForwarder {
public:
    void forward(ServerState& state);

private:
    std::optional<std::uint32_t> last_sequence_;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace norva::server
