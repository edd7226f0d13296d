// The agents that the page knows by name, so that it hears "agent.left" when one goes. Async
// workers: MCP sessions join and leave, tool calls touch, the server tick sweeps.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace norva {

class McpContext;

using SteadyTime = std::chrono::steady_clock::time_point;

// How long a name that tool calls keep alive stays after its last touch.
inline constexpr std::chrono::seconds AGENT_IDLE_EXPIRY{300};

class AgentRegistry {
public:
    // One more open MCP session under the name.
    void join(const std::string& name);

    // One session less. True when the name is gone with it, which the caller then announces.
    [[nodiscard]] bool leave(const std::string& name, SteadyTime now);

    // Keeps the name until `now` plus the idle expiry, or later when it already was.
    void touch(const std::string& name, SteadyTime now);

    // Takes out the names without a session whose expiry has come, in ascending order.
    [[nodiscard]] std::vector<std::string> sweep(SteadyTime now);

    bool knows(const std::string& name);

private:
    struct Entry {
        std::uint64_t open_sessions = 0;
        std::optional<SteadyTime> expiry;
    };

    static bool idle(const Entry& entry, SteadyTime now);

    std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
};

namespace agents {

// Logs the departure and queues "agent.left" for the page session and every control link.
void announce_left(McpContext& context, const std::string& name);

// For the server tick, about once a second: announces every name that the sweep takes out.
void sweep(McpContext& context, SteadyTime now);

}  // namespace agents
}  // namespace norva
