// A link's outgoing queue past its limit: what waits is let go and the link is to end.

#include "helper/server/link_queue.hpp"

#include <gtest/gtest.h>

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

TEST(LinkQueue, EventsCountByWhatTheyHold) {
    const std::size_t record = held_bytes(LinkEvent{CloseRequest{}});
    EXPECT_EQ(held_bytes(LinkEvent{Bytes(1000)}), record + 1000);
    EXPECT_EQ(held_bytes(LinkEvent{PreparedText{std::string(5000, 'x')}}), record + 5000);
    EXPECT_GE(held_bytes(LinkEvent{ServerMessage{Error{"a.b", std::string(3000, 'x')}}}),
              record + 3000);
}

}  // namespace
}  // namespace norva::server
