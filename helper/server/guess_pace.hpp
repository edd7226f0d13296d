// The pace of pairing-code checks for the helper as a whole: a few at once, then one every
// interval, however many links ask. Pairing links on any worker wait here for their turn.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include <boost/asio/awaitable.hpp>

namespace norva::server {

// Wrong codes answered a second, in all: at 5 a second an 8-digit code that lives 600 s meets
// 3,000 guesses, a chance of 3 in 100,000 for whoever makes them.
inline constexpr std::chrono::milliseconds PAIRING_CHECK_INTERVAL{200};
inline constexpr std::size_t PAIRING_CHECK_BURST = 5;
// Codes that may wait at once, each holding its link: past that the longest waiting is let go.
inline constexpr std::size_t PAIRING_CHECK_WAITERS = 64;
// How often a waiting code looks whether its peer is still there.
inline constexpr std::chrono::milliseconds PAIRING_PEER_LOOK{500};

class GuessPace {
public:
    using Clock = std::chrono::steady_clock;

    GuessPace(std::size_t burst, Clock::duration interval,
              std::size_t waiters = PAIRING_CHECK_WAITERS);
    ~GuessPace();
    GuessPace(const GuessPace&) = delete;
    GuessPace& operator=(const GuessPace&) = delete;

    // True when the caller may check one code. The newest waiter goes first: once a crowd of
    // guessers stops, the code a user types then is checked at once, not after all the crowd
    // left waiting. False when the caller was let go instead: `peer_gone` said so while it
    // waited, or newer waiters pushed it out of a full line. The caller's executor must run one
    // handler at a time (a strand).
    boost::asio::awaitable<bool> take_turn(std::function<bool()> peer_gone = {});

    // A turn that was not used, because its peer had gone, goes to the next waiter.
    void give_back();

private:
    struct Waiter;
    // Under the mutex: wakes the waiter whose turn is next.
    void wake_next();
    // Under the mutex: when the next turn may be taken.
    [[nodiscard]] Clock::time_point next_turn() const;

    const Clock::duration interval_;
    const Clock::duration burst_span_;  // (burst - 1) intervals
    const std::size_t max_waiters_;
    std::mutex mutex_;
    Clock::time_point busy_until_;  // when every turn handed out so far would have been paid for
    std::deque<std::shared_ptr<Waiter>> waiters_;  // oldest first
};

}  // namespace norva::server
