#include "helper/mcp/relay.hpp"

#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>

#include "helper/link/server_message.hpp"

namespace norva::mcp {
namespace {

namespace asio = boost::asio;
constexpr auto AS_TUPLE = asio::experimental::as_tuple(asio::use_awaitable);

struct WaitGone {};
struct WaitTimeout {};
struct WaitCancelled {};
using WaitEnd = std::variant<AgentResult, WaitGone, WaitTimeout, WaitCancelled>;

// Whatever ends the wait first: the page's answer, the end of its link, the deadline or the
// cancellation. Later ends find the channel full, or nobody receiving, and change nothing.
class ChannelWaiter final : public CallWaiter, public std::enable_shared_from_this<ChannelWaiter> {
public:
    explicit ChannelWaiter(const asio::any_io_executor& executor) : channel_(executor, 1) {}

    void deliver(AgentResult result) override { end(std::move(result)); }
    void close() override { end(WaitGone{}); }
    void end(WaitEnd how) {
        if (!abandoned_.load()) {
            channel_.try_send(boost::system::error_code{}, std::move(how));
        }
    }
    // The wait is over, or its task is being destroyed with the runtime: nothing may reach the
    // channel any more.
    void abandon() { abandoned_.store(true); }

    auto async_receive(auto token) { return channel_.async_receive(std::move(token)); }

private:
    std::atomic<bool> abandoned_{false};
    asio::experimental::concurrent_channel<void(boost::system::error_code, WaitEnd)> channel_;
};

}  // namespace

std::string agent_call_text(CallId id, const std::string& agent, const nlohmann::json& command) {
    return serialize_message(ServerMessage{server::AgentCall{id, agent, command}});
}

namespace {

struct Registered {
    Registered(CallRegistration call, std::shared_ptr<ChannelWaiter> call_waiter)
        : registration(std::move(call)), waiter(std::move(call_waiter)) {}
    Registered(Registered&&) = default;
    // Before the registration goes, which closes the waiter.
    ~Registered() {
        if (waiter) {
            waiter->abandon();
        }
    }

    CallRegistration registration;
    std::shared_ptr<ChannelWaiter> waiter;
};

// The registration on the link that takes calls now, or why there is none.
std::variant<CallFailure, Registered> send_call(McpContext& context, const std::string& agent,
                                                const nlohmann::json& command,
                                                const asio::any_io_executor& executor) {
    PendingCalls& calls = context.pending_calls();
    const CallId id = calls.next_id();
    auto waiter = std::make_shared<ChannelWaiter>(executor);
    const std::string text = agent_call_text(id, agent, command);

    std::optional<Result<CallRegistration, CallFailure>> registration;
    const bool linked = context.with_agent_call_link([&](LinkId link, const QueueText& queue) {
        registration.emplace(calls.register_call(id, link, waiter, [&] { return queue(text); }));
    });
    if (!linked || !registration) {
        return CallFailure::Absent;
    }
    if (!*registration) {
        return registration->error();
    }
    return Registered{std::move(**registration), std::move(waiter)};
}

void arm(Registered& call, asio::steady_timer& deadline, CancelSignal& cancel) {
    deadline.async_wait([weak = std::weak_ptr(call.waiter)](boost::system::error_code error) {
        if (const auto strong = weak.lock(); strong && !error) {
            strong->end(WaitTimeout{});
        }
    });
    cancel.subscribe([weak = std::weak_ptr(call.waiter)] {
        if (const auto strong = weak.lock()) {
            strong->end(WaitCancelled{});
        }
    });
}

std::optional<CallOutcome> outcome_of(boost::system::error_code error, WaitEnd ended) {
    if (auto* result = std::get_if<AgentResult>(&ended); result && !error) {
        return CallOutcome(std::move(*result));
    }
    if (std::holds_alternative<WaitTimeout>(ended)) {
        return CallOutcome(CallFailure::Timeout);
    }
    if (std::holds_alternative<WaitCancelled>(ended)) {
        return std::nullopt;
    }
    return CallOutcome(CallFailure::Gone);
}

}  // namespace

asio::awaitable<std::optional<CallOutcome>> call_agent(McpContext& context, std::string agent,
                                                       nlohmann::json command,
                                                       std::chrono::milliseconds timeout,
                                                       CancelSignal& cancel) {
    const auto executor = co_await asio::this_coro::executor;
    auto sent = send_call(context, agent, command, executor);
    if (auto* failure = std::get_if<CallFailure>(&sent)) {
        co_return CallOutcome(*failure);
    }
    auto& call = std::get<Registered>(sent);
    asio::steady_timer deadline(executor, timeout);
    arm(call, deadline, cancel);
    auto [error, ended] = co_await call.waiter->async_receive(AS_TUPLE);
    deadline.cancel();
    // The registration goes with `sent`, so a late answer finds nothing.
    co_return outcome_of(error, std::move(ended));
}

}  // namespace norva::mcp
