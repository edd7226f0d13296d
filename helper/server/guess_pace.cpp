// Turns handed out at a steady rate with a small burst, the newest waiter first.

#include "helper/server/guess_pace.hpp"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/scope_exit.hpp"

namespace norva::server {

namespace asio = boost::asio;

// A waiter sleeps on its own timer, on its own strand; others wake it by cancelling that timer
// there. A wake that comes early or twice only makes it look again.
struct GuessPace::Waiter {
    explicit Waiter(const asio::any_io_executor& executor) : timer(executor) {}
    asio::steady_timer timer;
    bool pushed_out = false;  // under the mutex
};

GuessPace::GuessPace(std::size_t burst, Clock::duration interval, std::size_t waiters)
    : interval_(interval),
      burst_span_(interval * static_cast<long>(std::max<std::size_t>(burst, 1) - 1)),
      max_waiters_(std::max<std::size_t>(waiters, 1)) {}

GuessPace::~GuessPace() = default;

GuessPace::Clock::time_point GuessPace::next_turn() const {
    return busy_until_ - burst_span_;
}

void GuessPace::wake_next() {
    if (waiters_.empty()) {
        return;
    }
    auto next = waiters_.back();
    asio::post(next->timer.get_executor(), [next] { next->timer.cancel(); });
}

asio::awaitable<bool> GuessPace::take_turn(std::function<bool()> peer_gone) {
    auto me = std::make_shared<Waiter>(co_await asio::this_coro::executor);
    {
        const std::scoped_lock lock(mutex_);
        while (waiters_.size() >= max_waiters_) {
            auto oldest = waiters_.front();
            waiters_.pop_front();
            oldest->pushed_out = true;
            asio::post(oldest->timer.get_executor(), [oldest] { oldest->timer.cancel(); });
        }
        waiters_.push_back(me);
    }
    // A waiter whose link ends while it waits leaves the line, and the turn passes on.
    bool served = false;
    const ScopeExit leave([&] {
        if (served) {
            return;
        }
        const std::scoped_lock lock(mutex_);
        const bool was_next = !waiters_.empty() && waiters_.back() == me;
        std::erase(waiters_, me);
        if (was_next) {
            wake_next();
        }
    });
    for (;;) {
        const auto now = Clock::now();
        Clock::time_point wake_at = now + PAIRING_PEER_LOOK;
        {
            const std::scoped_lock lock(mutex_);
            if (me->pushed_out) {
                co_return false;
            }
            if (waiters_.back() == me) {
                if (next_turn() <= now) {
                    busy_until_ = std::max(busy_until_, now) + interval_;
                    waiters_.pop_back();
                    served = true;
                    wake_next();
                    co_return true;
                }
                wake_at = std::min(wake_at, next_turn());
            }
        }
        // Set and awaited within this handler, so a wake posted to the strand finds it waiting.
        me->timer.expires_at(wake_at);
        co_await me->timer.async_wait(asio::as_tuple(asio::use_awaitable));
        if (peer_gone && peer_gone()) {
            co_return false;
        }
    }
}

void GuessPace::give_back() {
    const std::scoped_lock lock(mutex_);
    busy_until_ -= interval_;
    wake_next();
}

}  // namespace norva::server
