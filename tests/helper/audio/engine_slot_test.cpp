#include "helper/audio/engine_slot.hpp"

#include <gtest/gtest.h>

#include "tests/helper/audio/fake_engine.hpp"

namespace norva {
namespace {

TEST(EngineSlot, EveryInstalledEngineGetsANewerId) {
    auto state = std::make_shared<test::FakeEngineState>();
    EngineSlot slot;
    const auto first =
        slot.install(LiveEngine(test::make_fake_engine(state, 48000).control), 48000);
    const auto second =
        slot.install(LiveEngine(test::make_fake_engine(state, 44100).control), 44100);
    EXPECT_GT(second, first);

    auto guard = slot.lock();
    ASSERT_NE(guard.engine(), nullptr);
    EXPECT_EQ(guard.engine_id(), second);
    EXPECT_EQ(guard.output_rate(), 44100);
}

TEST(EngineSlot, KeepsOnlyTheFirstRefusalUntilItIsTaken) {
    auto state = std::make_shared<test::FakeEngineState>();
    state->epoch = 7;
    EngineSlot slot;
    EXPECT_EQ(slot.take_refusal(), std::nullopt) << "an empty slot has nothing to report";
    slot.install(LiveEngine(test::make_fake_engine(state, 48000).control), 48000);

    state->epoch = 9;  // The inbox moved on to a newer epoch before it refused.
    slot.lock().engine()->note_refusal({CodecError::Corrupt{}, 5'000'000'000});
    slot.lock().engine()->note_refusal({CodecError::EngineBusy{}, 3});

    // Corrupt is the error numbered 3, so the page sees its complement -4.
    EXPECT_EQ(slot.take_refusal(), (StreamRefusal{.code = -4, .at = 0xFFFF'FFFF, .epoch = 9}));
    EXPECT_EQ(slot.take_refusal(), std::nullopt);
}

TEST(EngineSlot, EpochsCompareAcrossTheWrap) {
    EXPECT_TRUE(epoch_is_newer(1, 0xFFFF));
    EXPECT_FALSE(epoch_is_newer(0xFFFF, 1));
    EXPECT_FALSE(epoch_is_newer(5, 5));
    EXPECT_FALSE(epoch_is_newer(0x8005, 5)) << "half the circle away is not newer";
}

TEST(EngineSlot, FollowsTheInboxEpochOnlyWithAnEmptyBacklog) {
    auto state = std::make_shared<test::FakeEngineState>();
    LiveEngine engine(test::make_fake_engine(state, 48000).control);
    state->epoch = 4;
    state->backlog = 10;
    engine.follow_inbox_epoch();
    EXPECT_EQ(engine.epoch(), 1);
    state->backlog = 0;
    engine.follow_inbox_epoch();
    EXPECT_EQ(engine.epoch(), 4) << "a reset may also take the inbox back to an older epoch";
}

TEST(OutputStatus, EstimatesLatencyOnlyAfterTheFirstCallback) {
    OutputStatus status;
    EXPECT_EQ(status.estimated_latency_ms(48000), std::nullopt);
    status.buffer_frames = 480;
    status.latency_us = 2500;
    EXPECT_DOUBLE_EQ(*status.estimated_latency_ms(48000), 12.5);
    status.clear();
    EXPECT_EQ(status.buffer_frames, 0U);
}

}  // namespace
}  // namespace norva
