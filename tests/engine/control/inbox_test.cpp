// The intake of frame buffers: the reader's routing and error policy, the byte backlog, and the
// counters the status report shows.
#include "engine/control/inbox.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/engine/control/inbox_harness.hpp"

namespace norva {
namespace {

using test::frames;
using test::InboxHarness;

Bytes concat_bytes(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

TEST(Inbox, AResetOpensTheEpochForTheFramesAfterIt) {
    InboxHarness h;
    const Bytes early = frames(1, {msg::SetKey{.key = 5}});
    const Bytes song = frames(1, {msg::Reset{.epoch = 1}, msg::SetKey{.key = 0x1FFF}});

    ASSERT_TRUE(h.inbox->feed(concat_bytes({early, song})));

    EXPECT_EQ(h.inbox->epoch(), 1);
    EXPECT_EQ(h.inbox->skipped_frames(), 1U);  // The key before the reset was of a later epoch.
    auto taken = h.take_commands();
    ASSERT_EQ(taken.size(), 2U);
    const auto& reset = std::get<rt::Reset>(taken[0].body);
    EXPECT_EQ(reset.song->epoch, 1);
    EXPECT_EQ(std::get<rt::SetKey>(taken[1].body).key, 0x0FFF);
    EXPECT_EQ(h.counters->epoch.load(), 1U);
    EXPECT_EQ(h.counters->skipped_frames.load(), 1U);
}

TEST(Inbox, ResetEpochsWrapAndOnlyNewerOnesAreTaken) {
    struct Case {
        std::uint16_t current;
        std::uint16_t reset;
        bool taken;
    };
    for (const Case c :
         {Case{65535, 0, true}, Case{5, 5, false}, Case{5, 32773, false}, Case{5, 32772, true}}) {
        InboxHarness h;
        if (c.current != 0) {
            ASSERT_TRUE(h.inbox->feed(frames(0, {msg::Reset{.epoch = c.current}})));
        }
        ASSERT_TRUE(h.inbox->feed(frames(0, {msg::Reset{.epoch = c.reset}})));
        EXPECT_EQ(h.inbox->epoch(), c.taken ? c.reset : c.current) << c.current << " " << c.reset;
    }
}

// Written out by hand, so that the encoder and the reader cannot share a mistake.
TEST(Inbox, ReadsHandWrittenFramesAndSkipsOnlyTheDamagedOne) {
    InboxHarness h;
    const Bytes bytes = {// set_key 0x0123, epoch 0: payload u16 and 2 bytes of padding.
                         0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
                         0x00, 0x00, 0x00, 0x00, 0x23, 0x01, 0x00, 0x00,
                         // set_key with a payload one byte too long.
                         0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,
                         0x01, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00,
                         // kind 7 does not exist: passed over by its length.
                         0x01, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                         0x02, 0x00, 0x00, 0x00, 0xAA, 0x00, 0x00, 0x00,
                         // set_key 0x0456, the last frame, without its padding.
                         0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
                         0x03, 0x00, 0x00, 0x00, 0x56, 0x04};

    ASSERT_TRUE(h.inbox->feed(bytes));

    const auto keys = h.take<rt::SetKey>(h.take_commands());
    ASSERT_EQ(keys.size(), 2U);
    EXPECT_EQ(keys[0].key, 0x0123);
    EXPECT_EQ(keys[1].key, 0x0456);
    EXPECT_EQ(h.inbox->skipped_frames(), 2U);
}

TEST(Inbox, ABrokenStreamStopsAtTheFrameWithItsOffset) {
    struct Case {
        Bytes tail;
        std::uint32_t code;
    };
    const Bytes good = frames(0, {msg::SetKey{.key = 1}});
    Bytes too_large = {0x01, 0, 0x04, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0};
    Bytes version = {0x02, 0, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Bytes corrupt = {0x01, 0, 0x04, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    Bytes short_header = {0x01, 0, 0x04, 0, 0, 0, 0, 0, 0, 0};
    for (const auto& [tail, code] :
         {Case{too_large, 4}, Case{version, 1}, Case{corrupt, 3}, Case{short_header, 0}}) {
        InboxHarness h;
        auto fed = h.inbox->feed(concat_bytes({good, tail}));
        ASSERT_FALSE(fed);
        EXPECT_EQ(fed.error().cause.code(), code);
        EXPECT_EQ(fed.error().offset, good.size());
        EXPECT_EQ(h.take_commands().size(), 1U);  // The frame before took effect.
    }
}

TEST(Inbox, AStaleFrameIsSkippedEvenWhenItsPayloadIsCut) {
    InboxHarness h;
    Bytes stale = frames(9, {msg::SetKey{.key = 1}});
    stale.resize(17);  // Header and one byte of its payload.
    ASSERT_TRUE(h.inbox->feed(stale));
    EXPECT_EQ(h.inbox->skipped_frames(), 1U);
}

// A dropped note-off would leave its note sounding: the tracks of what a full ring drops get a
// release of their live notes (of all their notes, where that release was dropped), behind
// everything queued before the drop and ahead of what follows.
TEST(Inbox, AFullLiveRingOwesTheTracksOfWhatItDroppedARelease) {
    InboxHarness h;
    ASSERT_TRUE(h.inbox->feed(frames(0, {msg::AddTrack{.track = 2}, msg::AddTrack{.track = 5}})));
    std::vector<EngineMessage> notes(LIVE_EVENT_RING_CAPACITY - 1,
                                     msg::NoteOn{.track = 2, .note = 60, .velocity = 100});
    notes.emplace_back(msg::NoteOn{.track = 5, .note = 61, .velocity = 100});
    notes.emplace_back(msg::AllNotesOff{.track = 5});
    notes.emplace_back(msg::NoteOff{.track = 2, .note = 60});
    ASSERT_TRUE(h.inbox->feed(frames(0, notes)));

    EXPECT_EQ(h.live_overflow->load(), 2U);
    EXPECT_EQ(h.counters->live_overflow.load(), 2U);
    EXPECT_EQ(h.inbox->skipped_frames(), 0U);
    EXPECT_EQ(h.take_commands().size(), 2U);  // Only the tracks: notes bypass the commands.
    const auto first = h.live.pop();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind, LiveEvent::Kind::NoteOn);
    EXPECT_EQ(first->note, 60);
    EXPECT_EQ(first->velocity, 100);
    EXPECT_EQ(first->track, 2U);

    // With one place free, the release cannot be queued whole: what comes now is dropped too.
    ASSERT_TRUE(h.inbox->feed(frames(0, {msg::NoteOn{.track = 2, .note = 62, .velocity = 9}})));
    EXPECT_EQ(h.live_overflow->load(), 3U);
    std::vector<LiveEvent> rest;
    while (auto event = h.live.pop()) {
        rest.push_back(*event);
    }
    ASSERT_EQ(rest.size(), LIVE_EVENT_RING_CAPACITY);
    EXPECT_EQ(rest.back().kind, LiveEvent::Kind::LiveNotesOff);
    EXPECT_EQ(rest.back().track, 2U);
    EXPECT_EQ(rest[rest.size() - 2].kind, LiveEvent::Kind::NoteOn);
    EXPECT_EQ(rest[rest.size() - 2].track, 5U);

    // The upkeep queues the rest of what is owed, before any later note.
    ASSERT_TRUE(h.inbox->upkeep());
    ASSERT_TRUE(h.inbox->feed(frames(0, {msg::NoteOn{.track = 2, .note = 63, .velocity = 9}})));
    const auto released = h.live.pop();
    ASSERT_TRUE(released);
    EXPECT_EQ(released->kind, LiveEvent::Kind::AllNotesOff);
    EXPECT_EQ(released->track, 5U);
    const auto next = h.live.pop();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->note, 63);
    EXPECT_FALSE(h.live.pop());
    EXPECT_EQ(h.live_overflow->load(), 3U);
}

// The audio side takes nothing until the end: 10,000 edits wait in the ring, the queue and the
// backlog, and arrive in order once it catches up.
TEST(Inbox, AStalledAudioSideFillsTheBacklogThatUpkeepDrainsInOrder) {
    InboxHarness h;
    std::vector<EngineMessage> edits;
    for (std::uint16_t i = 0; i < 10'000; ++i) {
        edits.emplace_back(msg::SetKey{.key = static_cast<std::uint16_t>(i % 4096)});
    }
    const Bytes bytes = frames(0, edits);
    ASSERT_TRUE(h.inbox->feed(bytes));
    EXPECT_EQ(h.inbox->pending_commands(), CommandQueue::PENDING_LIMIT);
    EXPECT_GT(h.inbox->backlog_bytes(), 0U);

    // A live note fed now waits behind the edits: one order for all frames.
    ASSERT_TRUE(h.inbox->feed(frames(0, {msg::AllNotesOff{.track = 0}})));
    EXPECT_FALSE(h.live.pop());

    std::size_t received = 0;
    for (int pass = 0; pass < 10 && received < edits.size(); ++pass) {
        for (auto& command : h.take_commands()) {
            ASSERT_EQ(std::get<rt::SetKey>(command.body).key, received % 4096);
            ++received;
        }
        ASSERT_TRUE(h.inbox->upkeep());
    }
    for (auto& command : h.take_commands()) {
        ASSERT_EQ(std::get<rt::SetKey>(command.body).key, received % 4096);
        ++received;
    }
    EXPECT_EQ(received, edits.size());
    EXPECT_EQ(h.inbox->backlog_bytes(), 0U);
    EXPECT_TRUE(h.live.pop());
}

// Fills the ring and the queue with edits the audio side has not taken, and leaves `extra` in the
// backlog.
void stall(InboxHarness& h, std::size_t extra) {
    std::vector<EngineMessage> edits(2 * CommandQueue::PENDING_LIMIT + 1 + extra, msg::SetKey{});
    ASSERT_TRUE(h.inbox->feed(frames(0, edits)));
    ASSERT_GT(h.inbox->backlog_bytes(), 0U);
}

TEST(Inbox, OnlyAResetTheReaderTakesDiscardsTheBacklog) {
    InboxHarness h;
    stall(h, 10);
    const std::size_t waiting = h.inbox->backlog_bytes();

    // Epoch 0 is not newer than 0: this reset will be skipped, so the backlog stays.
    ASSERT_TRUE(h.inbox->feed(frames(0, {msg::Reset{.epoch = 0}})));
    EXPECT_GT(h.inbox->backlog_bytes(), waiting);

    // Too short to be a frame.
    const Bytes fragment = {0x01, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(h.inbox->feed(fragment));
    EXPECT_GT(h.inbox->backlog_bytes(), waiting);

    ASSERT_TRUE(h.inbox->feed(frames(0, {msg::Reset{.epoch = 1}, msg::SetKey{.key = 3}})));
    h.take_commands();
    for (int pass = 0; pass < 4; ++pass) {
        ASSERT_TRUE(h.inbox->upkeep());
        h.take_commands();
    }
    EXPECT_EQ(h.inbox->epoch(), 1);
    EXPECT_EQ(h.inbox->backlog_bytes(), 0U);
}

TEST(Inbox, AQueuedBufferReportsItsFirstErrorAtItsOwnOffset) {
    InboxHarness h;
    stall(h, 0);
    const Bytes good = frames(0, {msg::SetKey{.key = 1}, msg::SetKey{.key = 2}});
    Bytes broken = good;
    broken.push_back(0x02);  // A header that breaks off.
    ASSERT_TRUE(h.inbox->feed(broken));
    ASSERT_TRUE(h.inbox->feed(frames(0, {msg::SetKey{.key = 3}})));

    h.take_commands();
    std::optional<StreamError> first;
    for (int pass = 0; pass < 6 && !first; ++pass) {
        if (auto kept = h.inbox->upkeep(); !kept) {
            first = kept.error();
        }
        h.take_commands();
    }
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->cause.is<CodecError::Truncated>());
    EXPECT_EQ(first->offset, good.size());
}

TEST(Inbox, AFullBacklogRefusesABufferThatWouldPassItsLimit) {
    InboxHarness h;
    stall(h, 0);
    // The buffer being read does not count: what waits behind it may reach the limit.
    const Bytes small(1024, 0);
    ASSERT_TRUE(h.inbox->feed(small));
    const Bytes large(EngineInbox::BACKLOG_LIMIT - 1023, 0);
    auto refused = h.inbox->feed(large);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().cause.is<CodecError::EngineBusy>());
    EXPECT_LT(h.inbox->backlog_bytes(), EngineInbox::BACKLOG_LIMIT);
}

}  // namespace
}  // namespace norva
