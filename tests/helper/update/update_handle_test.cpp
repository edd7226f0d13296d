// What the rest of the helper does through the update handle: the page's check when one is due,
// the exit-time wait for a running cycle, and a disabled handle.

#include "helper/update/update_handle.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "base/clock.hpp"

namespace norva {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Whether a cycle was asked for: the thread's wait then ends at once instead of at its deadline.
bool check_was_asked(UpdateControl& control) {
    const auto start = Clock::now();
    (void)control.next_request(300ms);
    return Clock::now() - start < 250ms;
}

TEST(UpdateHandle, APageAsksForACheckOnlyTenMinutesAfterTheLastCycle) {
    struct Case {
        const char* name;
        UpdateState state;
        // Seconds before now at which the last cycle ended; none for a cycle that never ended.
        std::optional<std::uint64_t> ended_ago;
        bool asks;
    };
    using namespace update_state;
    const Case cases[] = {
        {"no cycle has ended", UpToDate{"1.0.0"}, std::nullopt, false},
        {"a recent cycle", UpToDate{"1.0.0"}, 590, false},
        {"a cycle ten minutes ago", UpToDate{"1.0.0"}, 600, true},
        {"a failed cycle long ago", Failed{}, 7200, true},
        {"while checking", Checking{}, 7200, false},
        {"while downloading", Downloading{"1.2.0", 40}, 7200, false},
    };
    for (const Case& c : cases) {
        auto control = std::make_shared<UpdateControl>(c.state);
        if (c.ended_ago) {
            control->set_last_check(unix_seconds() - *c.ended_ago);
        }
        updater::request_check_if_due(UpdateView{control, "1.0.0"});
        EXPECT_EQ(check_was_asked(*control), c.asks) << c.name;
    }
}

TEST(UpdateHandle, TheExitWaitsForACycleThatIsDueOrRunning) {
    using namespace update_state;
    const auto view_in = [](UpdateState state) {
        return UpdateView{std::make_shared<UpdateControl>(std::move(state)), "1.0.0"};
    };
    // Before its first cycle the thread counts as busy.
    EXPECT_FALSE(updater::wait_until_idle(view_in(Idle{}), 0s));
    EXPECT_FALSE(updater::wait_until_idle(view_in(Checking{}), 0s));
    for (UpdateState settled :
         {UpdateState(UpToDate{"1.0.0"}), UpdateState(Ready{"1.2.0"}), UpdateState(Failed{})}) {
        EXPECT_TRUE(updater::wait_until_idle(view_in(settled), 0s));
    }

    const UpdateView downloading = view_in(Downloading{"1.2.0", 0});
    auto start = Clock::now();
    EXPECT_FALSE(updater::wait_until_idle(downloading, 1s));
    EXPECT_GE(Clock::now() - start, 1s);

    std::thread cycle([&] {
        std::this_thread::sleep_for(200ms);
        downloading.control->set_state(Ready{"1.2.0"});
    });
    start = Clock::now();
    EXPECT_TRUE(updater::wait_until_idle(downloading, 5s));
    EXPECT_LT(Clock::now() - start, 2s);
    cycle.join();
}

TEST(UpdateHandle, ADisabledHandleKeepsItsReasonAndNeverWaits) {
    const UpdateHandle handle = UpdateHandle::disabled("not installed: no install.json");
    const UpdateState state = updater::status_snapshot(handle.view);
    ASSERT_TRUE(std::holds_alternative<update_state::Disabled>(state));
    EXPECT_EQ(std::get<update_state::Disabled>(state).reason, "not installed: no install.json");
    EXPECT_FALSE(handle.backend);
    EXPECT_FALSE(handle.view.current_version);
    EXPECT_TRUE(handle.view.control->stopping());
    EXPECT_TRUE(updater::wait_until_idle(handle.view, 0s));
    updater::request_check_if_due(handle.view);
    EXPECT_EQ(updater::status_snapshot(handle.view).index(), state.index());
}

}  // namespace
}  // namespace norva
