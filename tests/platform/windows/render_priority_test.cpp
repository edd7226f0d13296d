// The render thread's priority, with the system's scheduler and with one that is missing.
#include "platform/windows/render_priority.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace norva::platform {
namespace {

TEST(RenderPriority, TakesTheSchedulersTaskElseATimeCriticalPriorityAndGivesItBack) {
    std::thread([] {
        const HANDLE thread = GetCurrentThread();
        const int before = GetThreadPriority(thread);
        {
            const RenderThreadPriority raised;
            EXPECT_EQ(raised.priority(), RenderPriority::ProAudio) << raised.description();
            EXPECT_EQ(raised.description(),
                      "audio render thread: Pro Audio in the multimedia class scheduler");
        }
        EXPECT_EQ(GetThreadPriority(thread), before);
        {
            const RenderThreadPriority raised(L"no-such-scheduler.dll");
            EXPECT_EQ(raised.priority(), RenderPriority::TimeCritical);
            EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_TIME_CRITICAL);
            EXPECT_TRUE(raised.description().starts_with(
                "audio render thread: time-critical priority (no multimedia class scheduler: "))
                << raised.description();
        }
        EXPECT_EQ(GetThreadPriority(thread), before);
    }).join();
}

}  // namespace
}  // namespace norva::platform
