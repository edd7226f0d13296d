// The pace of pairing checks: a burst, then one an interval for all callers together; the newest
// first; turns given back or left by a waiter that goes pass on at once.

#include "helper/server/guess_pace.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

namespace norva::server {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class Workers {
public:
    Workers() {
        for (int i = 0; i < 3; ++i) {
            threads_.emplace_back([this] { io.run(); });
        }
    }
    ~Workers() {
        guard_.reset();
        for (auto& thread : threads_) {
            thread.join();
        }
    }

    // Takes a turn on a strand of its own and notes when it came, or -1 when it was let go.
    void take(GuessPace& pace, std::atomic<Clock::rep>& came,
              std::function<bool()> peer_gone = {}) {
        asio::co_spawn(
            asio::make_strand(io),
            [&pace, &came, peer_gone]() -> asio::awaitable<void> {
                const bool taken = co_await pace.take_turn(peer_gone);
                came = taken ? Clock::now().time_since_epoch().count() : -1;
            },
            asio::detached);
    }

    asio::io_context io;

private:
    asio::executor_work_guard<asio::io_context::executor_type> guard_{io.get_executor()};
    std::vector<std::thread> threads_;
};

Clock::duration since(Clock::time_point start, const std::atomic<Clock::rep>& came) {
    return Clock::time_point(Clock::duration(came.load())) - start;
}

void wait_for(const std::atomic<Clock::rep>& came, Clock::duration limit = 5s) {
    const auto end = Clock::now() + limit;
    while (came == 0 && Clock::now() < end) {
        std::this_thread::sleep_for(1ms);
    }
}

TEST(GuessPace, ABurstThenOneTurnAnIntervalForAllCallers) {
    GuessPace pace(3, 40ms);
    Workers workers;
    std::vector<std::atomic<Clock::rep>> came(9);
    const auto start = Clock::now();
    for (auto& slot : came) {
        workers.take(pace, slot);
    }
    for (auto& slot : came) {
        wait_for(slot);
    }
    std::vector<Clock::duration> times;
    for (auto& slot : came) {
        times.push_back(since(start, slot));
    }
    std::ranges::sort(times);
    // No turn comes early. On a busy machine any wake can be late, so lateness is judged by its
    // median; a turn that missed its wake would wait for the look at a gone peer, 500 ms.
    std::vector<Clock::duration> late;
    for (std::size_t i = 0; i < times.size(); ++i) {
        const auto earliest = 40ms * static_cast<int>(i < 3 ? 0 : i - 2);
        EXPECT_GE(times[i], earliest - 2ms) << "turn " << i;
        EXPECT_LT(times[i], earliest + 250ms) << "turn " << i;
        late.push_back(times[i] - earliest);
    }
    std::ranges::sort(late);
    EXPECT_LT(late[late.size() / 2], 30ms) << "the median turn's lateness";
}

TEST(GuessPace, TheNewestWaiterGoesFirst) {
    GuessPace pace(1, 100ms);
    Workers workers;
    std::atomic<Clock::rep> first{0}, older{0}, newer{0};
    workers.take(pace, first);
    wait_for(first);
    workers.take(pace, older);
    std::this_thread::sleep_for(20ms);
    workers.take(pace, newer);
    wait_for(older);
    wait_for(newer);
    EXPECT_LT(newer.load(), older.load());
}

TEST(GuessPace, ATurnGivenBackGoesToTheNextAtOnce) {
    GuessPace pace(1, 10s);
    Workers workers;
    std::atomic<Clock::rep> first{0}, next{0};
    workers.take(pace, first);
    wait_for(first);
    const auto start = Clock::now();
    workers.take(pace, next);
    std::this_thread::sleep_for(20ms);
    pace.give_back();
    wait_for(next);
    ASSERT_NE(next, 0);
    EXPECT_LT(since(start, next), 1s);
}

TEST(GuessPace, AWaiterThatGoesPassesItsPlaceOn) {
    // Long enough that the newest waiter's one look comes before the next turn is due, even on a
    // machine that holds this thread back for a good part of it.
    GuessPace pace(1, 1s);
    Workers workers;
    std::atomic<Clock::rep> first{0}, older{0}, gone{0};
    workers.take(pace, first);
    wait_for(first);
    workers.take(pace, older);
    {
        // The newest waiter's runtime ends while it waits, as at shut-down.
        asio::io_context ending;
        asio::co_spawn(
            ending,
            [&]() -> asio::awaitable<void> {
                co_await pace.take_turn();
                gone = 1;
            },
            asio::detached);
        std::this_thread::sleep_for(20ms);
        ending.poll();
    }
    wait_for(older, 3s);
    EXPECT_NE(older, 0);
    EXPECT_EQ(gone, 0);
}

TEST(GuessPace, AWaiterWhosePeerWentIsLetGo) {
    GuessPace pace(1, 10s);
    Workers workers;
    std::atomic<Clock::rep> first{0}, waiting{0};
    std::atomic<bool> gone{false};
    workers.take(pace, first);
    wait_for(first);
    workers.take(pace, waiting, [&gone] { return gone.load(); });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(waiting, 0);
    gone = true;
    wait_for(waiting, 2s);
    EXPECT_EQ(waiting, -1);
}

TEST(GuessPace, AFullLineLetsTheLongestWaitingGo) {
    GuessPace pace(1, 10s, 2);
    Workers workers;
    std::atomic<Clock::rep> first{0}, oldest{0}, older{0}, newest{0};
    workers.take(pace, first);
    wait_for(first);
    workers.take(pace, oldest);
    std::this_thread::sleep_for(20ms);
    workers.take(pace, older);
    std::this_thread::sleep_for(20ms);
    workers.take(pace, newest);
    wait_for(oldest, 1s);
    EXPECT_EQ(oldest, -1);
    EXPECT_EQ(older, 0);
    EXPECT_EQ(newest, 0);
    pace.give_back();
    wait_for(newest, 1s);
    EXPECT_GT(newest, 0);
    pace.give_back();
    wait_for(older, 1s);
    EXPECT_GT(older, 0);
}

}  // namespace
}  // namespace norva::server
