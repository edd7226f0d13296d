// What the MCP layer needs of the server's shared state. The server implements it; the MCP layer
// holds it weakly, so that it never keeps the server alive.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "helper/link/agent_calls.hpp"
#include "helper/mcp/agents.hpp"
#include "helper/server/head_crowd.hpp"
#include "platform/path.hpp"

namespace norva {

// Queues one JSON text message on a link's writer; false when the writer has ended.
using QueueText = std::function<bool(std::string text)>;

class McpContext {
public:
    // The listener's port, which the Host header must name.
    virtual std::uint16_t port() const = 0;
    // Holds the file "mcp-token", read again for every request.
    virtual platform::Path data_folder() const = 0;

    // The listener's connections that are still sending a request head.
    virtual HeadCrowd& unfinished_heads() = 0;

    virtual PendingCalls& pending_calls() = 0;
    virtual AgentRegistry& agents() = 0;

    // Runs `use` with the link that takes agent calls now, while holding the lock that guards it:
    // the page session once announced (under "session lock"), else the newest control link (under
    // "controls lock"; the two locks never together). False, without running `use`, when there is
    // neither.
    virtual bool with_agent_call_link(const std::function<void(LinkId, const QueueText&)>& use) = 0;

    // Queues the text on the announced page session, then on every control link, each under its
    // lock; closed queues are skipped.
    virtual void queue_on_every_link(const std::string& text) = 0;

protected:
    ~McpContext() = default;
};

}  // namespace norva
