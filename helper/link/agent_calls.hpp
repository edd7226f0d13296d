// The agent calls that wait for the page's answer, keyed by call id. Async workers: the MCP
// handler registers and removes calls; the link dispatchers deliver answers and fail the calls of a
// link that went away.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <variant>

#include "base/result.hpp"
#include "helper/link/agent_result.hpp"

namespace norva {

using CallId = std::uint64_t;
using LinkId = std::uint64_t;

// Why an agent call got no answer from the page.
enum class CallFailure { Absent, Gone, Timeout };

// The receiving end of one call, made by the relay that waits for it. Both operations may run on
// any thread, and only the first of them counts.
class CallWaiter {
public:
    virtual ~CallWaiter() = default;
    virtual void deliver(AgentResult result) = 0;
    // No answer will come: the link went away or the call was removed.
    virtual void close() = 0;
};

class PendingCalls;

// A registered call. Dropping it removes the call, however the wait ended.
class [[nodiscard]] CallRegistration {
public:
    CallRegistration(PendingCalls& calls, CallId id) : calls_(&calls), id_(id) {}
    CallRegistration(CallRegistration&& other) noexcept
        : calls_(std::exchange(other.calls_, nullptr)), id_(other.id_) {}
    CallRegistration& operator=(CallRegistration&&) = delete;
    ~CallRegistration();

    CallId id() const { return id_; }

private:
    PendingCalls* calls_;
    CallId id_;
};

class PendingCalls {
public:
    // 1 for the first call of the run; never the same twice.
    CallId next_id() { return next_id_.fetch_add(1, std::memory_order_relaxed); }

    // Records the call, then runs `queue`, which puts its "agent.call" on the link and is false
    // when the link's queue is closed: the record then goes again and the call fails as Gone. The
    // caller holds the lock that guards the link, so the link cannot go away in between. A record
    // with the same id is replaced and its waiter closed.
    Result<CallRegistration, CallFailure> register_call(CallId id, LinkId link,
                                                        std::shared_ptr<CallWaiter> waiter,
                                                        const std::function<bool()>& queue);

    // An "agent.result" that came on `link`. Only the link that the call went to may answer it;
    // any other answer is logged and dropped.
    void deliver(LinkId link, CallId id, AgentResult result);

    // Closes the waiter of a call that is still recorded.
    void remove(CallId id);

    // The link closed or was replaced: each of its calls learns at once that no answer comes.
    void fail_link(LinkId link);

    std::size_t size();

private:
    struct Entry {
        LinkId link;
        std::shared_ptr<CallWaiter> waiter;
    };

    std::atomic<CallId> next_id_{1};
    std::mutex mutex_;  // "calls lock"; nothing that holds it takes another lock
    std::unordered_map<CallId, Entry> calls_;
};

}  // namespace norva
