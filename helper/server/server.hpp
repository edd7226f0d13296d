// What start-up needs of the server: claim the loopback port, then run the server task and its
// connections on a pool of worker threads until shut-down.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "helper/app/port_claim.hpp"
#include "helper/server/state.hpp"

namespace norva::server {

struct ClaimError {
    bool in_use = false;  // Another program listens there: maybe a running helper.
    std::string text;
};

class ServerRuntime {
public:
    explicit ServerRuntime(unsigned worker_threads = 4);
    ~ServerRuntime();
    ServerRuntime(const ServerRuntime&) = delete;
    ServerRuntime& operator=(const ServerRuntime&) = delete;

    // Binds 127.0.0.1:<port> and listens. `reuse_address` lets a quick restart take a port whose
    // old connections still linger; set it only where the system does not share ports with it.
    Result<void, ClaimError> claim(std::uint16_t port, bool reuse_address);

    // Takes over a listener that start-up claimed.
    Result<void, ClaimError> adopt(ClaimedListener listener);

    // The port claimed, useful when 0 was asked for.
    [[nodiscard]] std::uint16_t port() const;

    // Spawns the server task on the claimed listener and starts the workers.
    void serve(const std::shared_ptr<ServerState>& state);

    // Stops the workers and drops every task, closing the listener and every connection.
    void shutdown();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace norva::server
