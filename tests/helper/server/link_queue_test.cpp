// A link's outgoing queue past its limit: what waits is let go and the link is to end.

#include "helper/server/link_queue.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace norva::server {
namespace {

TEST(LinkQueue, WhatWaitsPastTheLimitIsDroppedAndTheLinkEndsOnce) {
    const LinkEvent answer{ServerMessage{Error{"protocol.invalid", "a short text"}}};
    const std::size_t each = held_bytes(answer);
    auto queue = std::make_shared<LinkQueue>(10 * each);
    const LinkSender sender(queue);
    int overflows = 0;
    queue->set_overflow_hook([&] { ++overflows; });

    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(sender.send(answer)) << i;
    }
    ASSERT_TRUE(queue->try_pop());
    EXPECT_TRUE(sender.send(answer)) << "a taken event leaves room";
    EXPECT_FALSE(queue->overflowed());

    EXPECT_FALSE(sender.send(answer));
    EXPECT_TRUE(queue->overflowed());
    EXPECT_FALSE(queue->try_pop()) << "what waited is let go";
    EXPECT_FALSE(sender.send(answer));
    EXPECT_EQ(overflows, 1);
}

// A flood of MIDI reports fills their own bound and no further: the newest are left out and
// counted, the link stays, and every other event still finds its room.
TEST(LinkQueue, ReportsOfMidiPastTheirBoundAreLeftOutAndTheLinkStays) {
    const LinkEvent report{ServerMessage{MidiMessage{Bytes{0x90, 60, 100}, true}}};
    const LinkEvent answer{ServerMessage{Error{"protocol.invalid", "a short text"}}};
    const std::size_t each = held_bytes(report);
    auto queue = std::make_shared<LinkQueue>(10 * each + held_bytes(answer), 4 * each);
    const LinkSender sender(queue);
    int overflows = 0;
    queue->set_overflow_hook([&] { ++overflows; });

    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(sender.send(report)) << i;
    }
    EXPECT_TRUE(sender.send(answer));
    EXPECT_FALSE(queue->overflowed());
    EXPECT_EQ(queue->take_left_out_reports(), 996u);
    EXPECT_EQ(queue->take_left_out_reports(), 0u);

    // What waits comes in order: the four oldest reports, then the answer; a taken report leaves
    // room for the next.
    ASSERT_TRUE(queue->try_pop());
    EXPECT_TRUE(sender.send(report));
    EXPECT_EQ(queue->take_left_out_reports(), 0u);
    std::vector<bool> are_reports;
    while (auto event = queue->try_pop()) {
        are_reports.push_back(std::holds_alternative<MidiMessage>(std::get<ServerMessage>(*event)));
    }
    EXPECT_EQ(are_reports, (std::vector<bool>{true, true, true, false, true}));
    EXPECT_EQ(overflows, 0);
}

TEST(LinkQueue, EventsCountByWhatTheyHold) {
    const std::size_t record = held_bytes(LinkEvent{CloseRequest{}});
    EXPECT_EQ(held_bytes(LinkEvent{Bytes(1000)}), record + 1000);
    EXPECT_EQ(held_bytes(LinkEvent{PreparedText{std::string(5000, 'x')}}), record + 5000);
    EXPECT_GE(held_bytes(LinkEvent{ServerMessage{Error{"a.b", std::string(3000, 'x')}}}),
              record + 3000);
}

}  // namespace
}  // namespace norva::server
