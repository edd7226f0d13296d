// The table of waiting agent calls and the registry of agent names.

#include "helper/link/agent_calls.hpp"

#include <gtest/gtest.h>

#include "helper/mcp/agents.hpp"

namespace norva {
namespace {

struct RecordingWaiter : CallWaiter {
    std::optional<AgentResult> result;
    int closed = 0;
    void deliver(AgentResult delivered) override { result = std::move(delivered); }
    void close() override { ++closed; }
};

constexpr auto QUEUED = [] { return true; };

TEST(PendingCalls, OnlyTheLinkThatGotTheCallAnswersIt) {
    PendingCalls calls;
    const auto waiter = std::make_shared<RecordingWaiter>();
    auto registration = calls.register_call(7, 2, waiter, QUEUED);
    ASSERT_TRUE(registration);

    calls.deliver(3, 7, agent_result::Invalid{"from elsewhere"});
    EXPECT_FALSE(waiter->result);
    calls.deliver(2, 7, agent_result::Applied{{{"a", 1}}});
    ASSERT_TRUE(waiter->result);
    EXPECT_EQ(std::get<agent_result::Applied>(*waiter->result).output, (nlohmann::json{{"a", 1}}));

    // A second answer finds no call, and the registration's end closes nothing more.
    calls.deliver(2, 7, agent_result::Invalid{"again"});
    { auto ended = std::move(*registration); }
    EXPECT_EQ(waiter->closed, 0);
    EXPECT_EQ(calls.size(), 0u);
}

TEST(PendingCalls, AClosedQueueFailsTheCallAndLeavesNoRecord) {
    PendingCalls calls;
    const auto waiter = std::make_shared<RecordingWaiter>();
    const auto registration = calls.register_call(1, 1, waiter, [] { return false; });
    ASSERT_FALSE(registration);
    EXPECT_EQ(registration.error(), CallFailure::Gone);
    EXPECT_EQ(waiter->closed, 1);
    EXPECT_EQ(calls.size(), 0u);
}

TEST(PendingCalls, ALinkThatGoesFailsOnlyItsOwnCalls) {
    PendingCalls calls;
    const auto first = std::make_shared<RecordingWaiter>();
    const auto second = std::make_shared<RecordingWaiter>();
    const auto other = std::make_shared<RecordingWaiter>();
    auto a = calls.register_call(1, 5, first, QUEUED);
    auto b = calls.register_call(2, 5, second, QUEUED);
    auto c = calls.register_call(3, 6, other, QUEUED);
    calls.fail_link(5);
    EXPECT_EQ(first->closed + second->closed, 2);
    EXPECT_EQ(other->closed, 0);
    EXPECT_EQ(calls.size(), 1u);
}

TEST(PendingCalls, IdsCountFromOne) {
    PendingCalls calls;
    EXPECT_EQ(calls.next_id(), 1u);
    EXPECT_EQ(calls.next_id(), 2u);
}

using namespace std::chrono_literals;

TEST(AgentRegistry, ANameGoesWithItsLastSessionUnlessATouchKeepsIt) {
    AgentRegistry agents;
    const SteadyTime start{};
    agents.join("alpha");
    agents.join("alpha");
    EXPECT_FALSE(agents.leave("alpha", start));
    EXPECT_TRUE(agents.leave("alpha", start));

    agents.join("beta");
    agents.touch("beta", start);
    EXPECT_FALSE(agents.leave("beta", start + 10s));
    EXPECT_TRUE(agents.sweep(start + 299s).empty());
    EXPECT_EQ(agents.sweep(start + 300s), std::vector<std::string>{"beta"});
}

TEST(AgentRegistry, ATouchNeverMovesTheExpiryBack) {
    AgentRegistry agents;
    const SteadyTime start{};
    agents.touch("gamma", start + 100s);
    agents.touch("gamma", start);
    EXPECT_TRUE(agents.sweep(start + 399s).empty());
    agents.touch("beta", start);
    EXPECT_EQ(agents.sweep(start + 400s), (std::vector<std::string>{"beta", "gamma"}));
}

}  // namespace
}  // namespace norva
