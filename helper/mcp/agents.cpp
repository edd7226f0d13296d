#include "helper/mcp/agents.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "base/text.hpp"
#include "helper/link/server_message.hpp"
#include "helper/mcp/context.hpp"

namespace norva {

bool AgentRegistry::idle(const Entry& entry, SteadyTime now) {
    return entry.open_sessions == 0 && (!entry.expiry || *entry.expiry <= now);
}

void AgentRegistry::join(const std::string& name) {
    const std::scoped_lock lock(mutex_);
    ++entries_[name].open_sessions;
}

bool AgentRegistry::leave(const std::string& name, SteadyTime now) {
    const std::scoped_lock lock(mutex_);
    const auto found = entries_.find(name);
    if (found == entries_.end()) {
        return false;
    }
    auto& entry = found->second;
    entry.open_sessions -= std::min<std::uint64_t>(entry.open_sessions, 1);
    if (!idle(entry, now)) {
        return false;
    }
    entries_.erase(found);
    return true;
}

void AgentRegistry::touch(const std::string& name, SteadyTime now) {
    const std::scoped_lock lock(mutex_);
    auto& expiry = entries_[name].expiry;
    const SteadyTime until = now + AGENT_IDLE_EXPIRY;
    if (!expiry || *expiry < until) {
        expiry = until;
    }
}

std::vector<std::string> AgentRegistry::sweep(SteadyTime now) {
    std::vector<std::string> gone;
    {
        const std::scoped_lock lock(mutex_);
        std::erase_if(entries_, [&](const auto& entry) {
            if (!idle(entry.second, now)) {
                return false;
            }
            gone.push_back(entry.first);
            return true;
        });
    }
    std::sort(gone.begin(), gone.end());
    return gone;
}

bool AgentRegistry::knows(const std::string& name) {
    const std::scoped_lock lock(mutex_);
    return entries_.contains(name);
}

namespace agents {

void announce_left(McpContext& context, const std::string& name) {
    log_line(concat("agent ", name, " left"));
    context.queue_on_every_link(serialize_message(ServerMessage{server::AgentLeft{name}}));
}

void sweep(McpContext& context, SteadyTime now) {
    for (const auto& name : context.agents().sweep(now)) {
        announce_left(context, name);
    }
}

}  // namespace agents
}  // namespace norva
