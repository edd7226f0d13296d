// Moving the engine to another output rate: every device comes again, built for the new rate with
// what was recorded of it; nothing changes when that cannot be done.
#include <gtest/gtest.h>

#include "engine/control/inbox.hpp"
#include "engine/msg/device_kind.hpp"
#include "tests/engine/control/inbox_harness.hpp"

namespace norva {
namespace {

using test::frames;
using test::InboxHarness;

void song_with_devices(InboxHarness& h) {
    ASSERT_TRUE(h.inbox->feed(frames(
        0, {msg::AddTrack{.track = 0},
            msg::InsertDevice{.track = 0, .slot = 0, .kind = DeviceKind::OscSynth},
            msg::InsertDevice{.track = 0, .slot = 2, .kind = DeviceKind::Compressor},
            msg::SetDeviceBypass{.track = 0, .slot = 2, .enabled = false},
            msg::InsertDevice{.track = MASTER_TRACK, .slot = 1, .kind = DeviceKind::Filter}})));
    h.take_commands();
}

TEST(RateChange, RebuildsEveryDeviceAndThenMovesTheRenderer) {
    InboxHarness h;
    song_with_devices(h);
    ASSERT_TRUE(h.inbox->change_rate(44100));

    auto taken = h.take_commands();
    ASSERT_EQ(taken.size(), 4U);
    const auto& synth = std::get<rt::SwapDevice>(taken[0].body);
    const auto& compressor = std::get<rt::SwapDevice>(taken[1].body);
    const auto& filter = std::get<rt::SwapDevice>(taken[2].body);
    EXPECT_EQ(synth.owner, 0U);
    EXPECT_EQ(synth.index, 0);
    EXPECT_TRUE(synth.slot->enabled);
    EXPECT_EQ(compressor.index, 2);
    EXPECT_FALSE(compressor.slot->enabled);
    EXPECT_NE(compressor.slot->compensation, nullptr);
    EXPECT_EQ(filter.owner, MASTER_TRACK);
    EXPECT_EQ(filter.index, 1);
    EXPECT_EQ(std::get<rt::SetSampleRate>(taken[3].body).sample_rate, 44100.0F);
    EXPECT_EQ(h.inbox->sample_rate(), 44100.0F);
    EXPECT_EQ(h.inbox->epoch(), 0);
    EXPECT_EQ(h.inbox->tracks(), std::vector<TrackIndex>{0});
}

TEST(RateChange, FailsWithoutChangeOutsideTheRangeOrWithoutRoomInTheRing) {
    InboxHarness h;
    song_with_devices(h);
    for (const std::uint32_t rate : {7999U, 192001U}) {
        auto refused = h.inbox->change_rate(rate);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().is<CodecError::LimitExceeded>());
    }
    // Leave room for fewer than the three devices and the rate.
    std::vector<EngineMessage> edits(COMMAND_RING_CAPACITY - 3, msg::SetKey{});
    ASSERT_TRUE(h.inbox->feed(frames(0, edits)));
    auto busy = h.inbox->change_rate(96000);
    ASSERT_FALSE(busy);
    EXPECT_TRUE(busy.error().is<CodecError::EngineBusy>());
    EXPECT_EQ(h.inbox->sample_rate(), 48000.0F);
    EXPECT_EQ(h.take_commands().size(), edits.size());

    ASSERT_TRUE(h.inbox->change_rate(96000));
    EXPECT_EQ(h.take_commands().size(), 4U);
}

}  // namespace
}  // namespace norva
