#include "helper/link/agent_calls.hpp"

#include <vector>

#include "base/log.hpp"
#include "base/text.hpp"

namespace norva {

CallRegistration::~CallRegistration() {
    if (calls_ != nullptr) {
        calls_->remove(id_);
    }
}

Result<CallRegistration, CallFailure> PendingCalls::register_call(
    CallId id, LinkId link, std::shared_ptr<CallWaiter> waiter,
    const std::function<bool()>& queue) {
    std::shared_ptr<CallWaiter> replaced;
    {
        const std::scoped_lock lock(mutex_);
        auto& entry = calls_[id];
        replaced = std::exchange(entry.waiter, std::move(waiter));
        entry.link = link;
    }
    if (replaced) {
        replaced->close();
    }
    // Recorded before it is queued, so that no answer can come too early to find its call.
    if (!queue()) {
        remove(id);
        return fail(CallFailure::Gone);
    }
    return CallRegistration(*this, id);
}

void PendingCalls::deliver(LinkId link, CallId id, AgentResult result) {
    std::shared_ptr<CallWaiter> waiter;
    bool from_other_link = false;
    {
        const std::scoped_lock lock(mutex_);
        if (const auto found = calls_.find(id); found != calls_.end()) {
            from_other_link = found->second.link != link;
            if (!from_other_link) {
                waiter = std::move(found->second.waiter);
                calls_.erase(found);
            }
        }
    }
    if (waiter) {
        waiter->deliver(std::move(result));
    } else if (from_other_link) {
        // The call keeps waiting for the link that it went to.
        log_line(concat("ignored an agent result from another link (call ", id, ")"));
    } else {
        log_line(concat("ignored an agent result for no waiting call (call ", id, ")"));
    }
}

void PendingCalls::remove(CallId id) {
    std::shared_ptr<CallWaiter> waiter;
    {
        const std::scoped_lock lock(mutex_);
        const auto found = calls_.find(id);
        if (found == calls_.end()) {
            return;
        }
        waiter = std::move(found->second.waiter);
        calls_.erase(found);
    }
    waiter->close();
}

void PendingCalls::fail_link(LinkId link) {
    std::vector<std::shared_ptr<CallWaiter>> failed;
    {
        const std::scoped_lock lock(mutex_);
        std::erase_if(calls_, [&](auto& entry) {
            if (entry.second.link != link) {
                return false;
            }
            failed.push_back(std::move(entry.second.waiter));
            return true;
        });
    }
    for (const auto& waiter : failed) {
        waiter->close();
    }
}

std::size_t PendingCalls::size() {
    const std::scoped_lock lock(mutex_);
    return calls_.size();
}

}  // namespace norva
