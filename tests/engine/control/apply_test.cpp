// The control-side apply, seen through the commands that reach the audio side and the counters:
// table growth, device chains, lists in chunks and their normal form.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/control/inbox.hpp"
#include "engine/control/note_schedule.hpp"
#include "engine/devices/registry.hpp"
#include "engine/msg/device_kind.hpp"
#include "tests/engine/control/inbox_harness.hpp"
#include "tests/support/allocation_trap.hpp"

namespace norva {
namespace {

using test::frames;
using test::InboxHarness;

constexpr auto FILTER = DeviceKind::Filter;
constexpr auto COMPRESSOR = DeviceKind::Compressor;
constexpr auto SYNTH = DeviceKind::OscSynth;

// Feeds the messages under epoch 0 and returns what reached the audio side.
std::vector<RtCommand> apply(InboxHarness& h, std::vector<EngineMessage> messages) {
    EXPECT_TRUE(h.inbox->feed(frames(0, std::move(messages))));
    return h.take_commands();
}

TEST(Apply, TablesGrowByDoublingUpToTheirLimits) {
    struct Case {
        std::uint32_t index;
        std::size_t grown;  // 0: no growth.
    };
    for (const Case c : {Case{15, 0}, Case{16, 32}, Case{4095, 4096}}) {
        InboxHarness h;
        auto taken = h.take<rt::AddTrack>(apply(h, {msg::AddTrack{.track = c.index}}));
        ASSERT_EQ(taken.size(), 1U);
        EXPECT_EQ(taken[0].growth ? taken[0].growth->size() : 0, c.grown) << c.index;
        EXPECT_EQ(taken[0].track->chain.size(), 4U);
        EXPECT_EQ(taken[0].track->launch_slots.size(), 8U);
        EXPECT_EQ(h.inbox->tracks(), std::vector<TrackIndex>{c.index});
    }
    for (const Case c : {Case{3, 0}, Case{4, 8}, Case{1023, 1024}}) {
        InboxHarness h;
        auto taken = h.take<rt::InsertDevice>(
            apply(h, {msg::AddTrack{.track = 0},
                      msg::InsertDevice{
                          .track = 0, .slot = static_cast<SlotIndex>(c.index), .kind = FILTER}}));
        ASSERT_EQ(taken.size(), 1U);
        EXPECT_EQ(taken[0].growth ? taken[0].growth->size() : 0, c.grown) << c.index;
        EXPECT_EQ(h.inbox->song().track(0)->devices.size(), std::max<std::size_t>(4, c.grown));
    }
}

TEST(Apply, PagesAreMadeForClipAndLaneIds) {
    InboxHarness h;
    auto clips = h.take<rt::SetClip>(
        apply(h, {msg::SetMidiClip{.clip = 4096, .length = 960}, msg::SetMidiClip{.clip = 4097}}));
    ASSERT_EQ(clips.size(), 2U);
    ASSERT_TRUE(clips[0].growth && clips[0].growth->table && clips[0].growth->page);
    EXPECT_EQ(clips[0].growth->table->size(), 8U);
    EXPECT_EQ(clips[1].growth, nullptr);  // The page is there already.
    EXPECT_EQ(h.inbox->song().clip_pages, (std::vector<std::uint8_t>{0, 0, 0, 0, 1, 0, 0, 0}));

    auto lanes = h.take<rt::SetAutomationLane>(apply(
        h, {msg::SetAutomationLane{
               .lane = 65535, .owner = MASTER_TRACK, .target = {.kind = LaneTargetKind::Volume}}}));
    ASSERT_EQ(lanes.size(), 1U);
    EXPECT_EQ(lanes[0].growth->table->size(), 64U);

    // Removing a clip in a page never made sends nothing.
    EXPECT_TRUE(apply(h, {msg::RemoveClip{.clip = 9000}}).empty());
    EXPECT_EQ(apply(h, {msg::RemoveClip{.clip = 4097}}).size(), 1U);
}

TEST(Apply, MissingTargetsAndRefusedDevicesAreSkippedAndChangeNothing) {
    InboxHarness h;
    apply(h, {msg::AddTrack{.track = 1}});
    const std::vector<EngineMessage> refused = {
        msg::RemoveTrack{.track = 2},
        msg::SetTrackMix{.track = 3},
        msg::InsertDevice{.track = MASTER_TRACK, .slot = 0, .kind = SYNTH},
        msg::InsertDevice{.track = 1, .slot = 0, .kind = DeviceKind{19}},
        msg::InsertDevice{.track = 1, .slot = 0, .kind = DeviceKind{0}},
        msg::RemoveDevice{.track = 1, .slot = 0},
        msg::SetDeviceParam{.track = 1, .slot = 5},
        msg::SetTrackPlacements{.track = 7},
        msg::SetAutomationLane{.lane = 1, .owner = 2},
        msg::SetLaunchSlot{.track = 0},
        msg::SelectTrack{.track = 9},
    };
    EXPECT_TRUE(apply(h, refused).empty());
    EXPECT_EQ(h.inbox->skipped_frames(), refused.size());
    EXPECT_EQ(h.inbox->tracks(), std::vector<TrackIndex>{1});
    EXPECT_EQ(h.inbox->song().track(1)->device(0), nullptr);

    // These need no target.
    EXPECT_EQ(apply(h, {msg::SelectTrack{}, msg::LaunchScene{.scene = 3}, msg::StopAll{},
                        msg::Play{.tick = 5}, msg::SetKeyChanges{}})
                  .size(),
              5U);
}

TEST(Apply, ParametersAreRecordedConformedButSentAsGiven) {
    InboxHarness h;
    constexpr std::uint32_t CUTOFF = 1;
    auto inserted = apply(
        h, {msg::AddTrack{.track = 0},
            msg::InsertDevice{
                .track = 0, .slot = 0, .kind = FILTER, .params = {{CUTOFF, 500}, {CUTOFF, 50'000}}},
            msg::SetDeviceParam{.track = 0, .slot = 0, .param = CUTOFF, .value = 1.0F},
            msg::SetDeviceParam{.track = 0, .slot = 0, .param = 999, .value = 3}});
    const auto params = h.take<rt::SetDeviceParam>(std::move(inserted));
    ASSERT_EQ(params.size(), 2U);
    EXPECT_EQ(params[0].value, 1.0F);
    const DeviceEntry* entry =
        h.inbox->song().track(0)->devices[0] ? &*h.inbox->song().track(0)->devices[0] : nullptr;
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->params.size(), 1U);
    EXPECT_EQ(entry->params[0].value, 20.0F);  // The cutoff's lowest value.
}

TEST(Apply, RecordParamClampsAndStepsFromTheMinimum) {
    const std::array params{ParamDescriptor{.id = 1, .min = 0, .max = 1, .step = 0.25},
                            ParamDescriptor{.id = 2, .min = 0, .max = 1, .step = 0.4}};
    const DeviceDescriptor descriptor{.params = params};
    struct Case {
        std::uint32_t id;
        float value;
        float stored;
    };
    for (const Case c : {Case{1, 0.6F, 0.5F}, Case{1, 0.9F, 1.0F}, Case{1, 0.625F, 0.75F},
                         Case{2, 1.0F, 1.0F}, Case{2, 0.9F, 0.8F}, Case{2, -3.0F, 0.0F}}) {
        DeviceEntry entry{.descriptor = &descriptor};
        entry.params.reserve(2);
        entry.record_param(c.id, c.value);
        entry.record_param(c.id, std::numeric_limits<float>::quiet_NaN());
        entry.record_param(7, 0.5F);
        ASSERT_EQ(entry.params.size(), 1U);
        EXPECT_EQ(entry.params[0].value, c.stored) << c.id << " " << c.value;
    }
}

TEST(Apply, AnEffectMovedIntoTheSlotACompensatedDeviceLeftIsBuiltAfresh) {
    InboxHarness h;
    apply(h, {msg::AddTrack{.track = 0}, msg::InsertDevice{.track = 0, .slot = 1, .kind = FILTER},
              msg::InsertDevice{.track = 0, .slot = 2, .kind = COMPRESSOR},
              msg::InsertDevice{.track = 0, .slot = 3, .kind = FILTER}});
    ASSERT_TRUE(h.inbox->song().track(0)->devices[2]->compensated);
    apply(h, {msg::RemoveDevice{.track = 0, .slot = 2}});
    EXPECT_EQ(h.inbox->song().track(0)->compensated_slots, std::vector<SlotIndex>{2});

    // From 3 down into 2: the filter is not compensated, so it moves as it is.
    auto down = h.take<rt::MoveDevice>(apply(h, {msg::MoveDevice{.track = 0, .from = 3, .to = 2}}));
    ASSERT_EQ(down.size(), 1U);
    EXPECT_EQ(down[0].replacement, nullptr);
    EXPECT_TRUE(h.inbox->song().track(0)->compensated_slots.empty());

    apply(h, {msg::InsertDevice{.track = 0, .slot = 4, .kind = COMPRESSOR},
              msg::RemoveDevice{.track = 0, .slot = 4}});
    auto up = h.take<rt::MoveDevice>(apply(h, {msg::MoveDevice{.track = 0, .from = 1, .to = 4}}));
    ASSERT_EQ(up.size(), 1U);
    EXPECT_NE(up[0].replacement, nullptr);

    // Only effects move, only into empty slots; a move onto itself is nothing.
    apply(h, {msg::InsertDevice{.track = 0, .slot = 0, .kind = SYNTH}});
    const auto skipped = h.inbox->skipped_frames();
    EXPECT_TRUE(apply(h, {msg::MoveDevice{.track = 0, .from = 0, .to = 6},
                          msg::MoveDevice{.track = 0, .from = 2, .to = 4},
                          msg::MoveDevice{.track = 0, .from = 2, .to = 2}})
                    .empty());
    EXPECT_EQ(h.inbox->skipped_frames(), skipped + 2);
}

TEST(Apply, ATrackNamingItselfAsSidechainIsSentOffAndKeepsTheSource) {
    InboxHarness h;
    auto sent = h.take<rt::SetDeviceSidechain>(apply(
        h, {msg::AddTrack{.track = 0}, msg::InsertDevice{.track = 0, .slot = 0, .kind = COMPRESSOR},
            msg::SetDeviceSidechain{.track = 0, .slot = 0, .source = 0},
            msg::SetDeviceSidechain{.track = 0, .slot = 0, .source = 4096}}));
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_FALSE(sent[0].source.has_value());
    const auto& entry = *h.inbox->song().track(0)->devices[0];
    EXPECT_FALSE(entry.sidechain_on);
    EXPECT_EQ(entry.sidechain_source, 0U);
    EXPECT_EQ(h.inbox->skipped_frames(), 1U);
}

msg::SetMidiClip notes_chunk(std::uint32_t first, std::uint32_t total, std::size_t count) {
    msg::SetMidiClip clip{.clip = 3, .length = 960};
    clip.notes.first = first;
    clip.notes.total = total;
    for (std::size_t i = 0; i < count; ++i) {
        clip.notes.items.push_back(
            {.start = static_cast<Tick>(first + i), .length = 1, .pitch = 60});
    }
    return clip;
}

TEST(Apply, ChunkedListsApplyOnlyWhenComplete) {
    InboxHarness h;
    auto clips =
        h.take<rt::SetClip>(apply(h, {notes_chunk(0, 2500, 1000), notes_chunk(1000, 2500, 1000),
                                      notes_chunk(2000, 2500, 500)}));
    ASSERT_EQ(clips.size(), 1U);
    EXPECT_EQ(clips[0].clip->schedule->words[0], 2500U);
    EXPECT_EQ(h.inbox->skipped_frames(), 0U);

    // The middle chunk lost: the staging is dropped at the third, and counted once.
    EXPECT_TRUE(apply(h, {notes_chunk(0, 2500, 1000), notes_chunk(2000, 2500, 500)}).empty());
    EXPECT_EQ(h.inbox->skipped_frames(), 1U);
    // A first chunk sent again restarts it, also counted.
    EXPECT_TRUE(apply(h, {notes_chunk(0, 2500, 1000), notes_chunk(0, 2500, 1000)}).empty());
    EXPECT_EQ(h.inbox->skipped_frames(), 2U);
    EXPECT_EQ(apply(h, {notes_chunk(1000, 2500, 1500)}).size(), 1U);
}

std::optional<std::uint64_t> out_of_memory_bytes(const Result<void, StreamError>& fed) {
    if (fed || !fed.error().cause.is<CodecError::OutOfMemory>()) {
        return std::nullopt;
    }
    return std::get<CodecError::OutOfMemory>(fed.error().cause.reason()).bytes;
}

// The notes' schedule is made before the staging hands its notes over: when it cannot be, the
// chunk is refused with its size and the staging waits for it as before.
TEST(Apply, ACompletingChunkWithoutMemoryLeavesItsStaging) {
    InboxHarness h;
    EXPECT_TRUE(apply(h, {notes_chunk(0, 2500, 1000)}).empty());
    const std::size_t schedule_bytes = schedule_words(2500) * 4;
    test::refuse_heap_request_of(schedule_bytes);
    EXPECT_EQ(out_of_memory_bytes(h.inbox->feed(frames(0, {notes_chunk(1000, 2500, 1500)}))),
              schedule_bytes);
    EXPECT_EQ(test::take_refused_request(), schedule_bytes);

    auto clips = h.take<rt::SetClip>(apply(h, {notes_chunk(1000, 2500, 1500)}));
    ASSERT_EQ(clips.size(), 1U);
    EXPECT_EQ(clips[0].clip->schedule->words.size(), schedule_words(2500));
    EXPECT_EQ(h.inbox->skipped_frames(), 0U);
}

// Whichever request of a message's apply fails, the message is refused as out of memory with a
// size, at least that of the request when the apply asks for no more than one thing at a time.
TEST(Apply, EveryRequestThatFailsIsReportedWithItsSize) {
    const auto messages = [] {
        msg::SetTrackPlacements placements{.track = 0};
        placements.placements = ListChunk<WirePlacement>::whole(
            {{.id = 1, .clip = 2, .start = 0, .unit = SpanUnit::Frames, .length = 100}});
        msg::SetAutomationLane lane{
            .lane = 2000, .owner = 0, .target = {.kind = LaneTargetKind::Volume}};
        lane.points = ListChunk<WirePoint>::whole({{.tick = 0, .value = 0.5F}});
        std::vector<EngineMessage> list{
            msg::AddTrack{.track = 40},
            msg::InsertDevice{.track = 0, .slot = 6, .kind = COMPRESSOR},
            notes_chunk(0, 3, 3),
            msg::SetAudioClip{.clip = 5000, .source = 1, .frames = 100},
            msg::AddAudioSource{.source = 300, .sample_rate = 48000, .channels = 2, .frames = 9},
            std::move(lane),
            std::move(placements),
            msg::SetLaunchSlot{.track = 0, .scene = 100, .clip = 2},
            msg::Reset{.epoch = 1},
        };
        return list;
    };
    for (std::size_t index = 0; index < messages().size(); ++index) {
        std::size_t refusals = 0;
        for (std::size_t nth = 1;; ++nth) {
            InboxHarness h;
            EXPECT_EQ(apply(h, {msg::AddTrack{.track = 0}}).size(), 1U);
            const Bytes bytes = frames(0, {std::move(messages()[index])});
            test::refuse_heap_request(nth);
            const auto fed = h.inbox->feed(bytes);
            test::refuse_heap_request(0);
            const std::optional<std::size_t> refused = test::take_refused_request();
            if (!refused) {
                EXPECT_TRUE(fed);
                break;
            }
            ++refusals;
            const auto reported = out_of_memory_bytes(fed);
            ASSERT_TRUE(reported.has_value()) << "message " << index << ", request " << nth;
            EXPECT_NE(*reported, 0U)
                << "message " << index << ", request " << nth << " of " << *refused << " bytes";
        }
        EXPECT_GT(refusals, 0U) << "message " << index;
    }
}

TEST(Apply, AChunkReservesRoomOnlyForWhatHasArrived) {
    InboxHarness h;
    std::vector<EngineMessage> openings;
    for (std::uint32_t lane = 0; lane < 200; ++lane) {
        msg::SetAutomationLane opening{
            .lane = lane, .owner = MASTER_TRACK, .target = {.kind = LaneTargetKind::Pan}};
        opening.points.total = 16'777'216;
        opening.points.items.push_back({.tick = 0, .value = 0.5F});
        openings.emplace_back(std::move(opening));
    }
    const Bytes bytes = frames(0, std::move(openings));
    bool fed = false;
    const std::size_t allocated =
        test::count_heap_bytes([&] { fed = h.inbox->feed(bytes).has_value(); });
    ASSERT_TRUE(fed);
    // Reserving each announced list would take 200 x 16 Mi points.
    EXPECT_LT(allocated, std::size_t{16} << 20);
    EXPECT_TRUE(h.take_commands().empty());
}

TEST(Apply, NotesCompileIntoStartsLengthsPackedValuesAndOrderedEvents) {
    InboxHarness h;
    msg::SetMidiClip clip{.clip = 0, .length = 100};
    clip.notes = ListChunk<WireNote>::whole({
        {.start = 0,
         .length = 10,
         .pitch = 127,
         .velocity = 90,
         .cents = -50,
         .chance = 100,
         .repeat = 16},
        {.start = 0,
         .length = 5,
         .pitch = 61,
         .velocity = 1,
         .cents = 3,
         .chance = 50,
         .repeat = 1},
        {.start = 5, .length = -4, .pitch = 62},
    });
    auto clips = h.take<rt::SetClip>(apply(h, {std::move(clip)}));
    ASSERT_EQ(clips.size(), 1U);
    const auto& words = clips[0].clip->schedule->words;
    ASSERT_EQ(words.size(), 6 * 3 + 1 + 1U);
    EXPECT_EQ(words[3], 10U);
    EXPECT_EQ(words[4], 127U | 90U << 7 | 14U << 14 | 100U << 21 | 15U << 28);
    EXPECT_EQ(words[8], 61U | 1U << 7 | 67U << 14 | 50U << 21);
    EXPECT_EQ(words[11], 1U);  // A negative length plays for one tick.
    // At tick 5 the second note ends before the third starts; the first ends at 10.
    const std::vector<std::uint32_t> events(words.begin() + 13, words.begin() + 19);
    EXPECT_EQ(events, (std::vector<std::uint32_t>{1, 3, 2, 5, 4, 0}));
    EXPECT_EQ(words[19], 0U);
}

TEST(Apply, PlacementsAndPointsAreSentInTheirNormalForm) {
    InboxHarness h;
    apply(h, {msg::AddTrack{.track = 0}});
    msg::SetTrackPlacements placements{.track = 0};
    placements.placements = ListChunk<WirePlacement>::whole({
        {.id = 7, .start = 100, .length = 10},
        {.id = 9, .start = 50, .offset = static_cast<std::uint64_t>(-5), .length = 10},
        {.id = 3, .start = 100, .length = 10},
        {.id = 4, .start = 0, .length = 0},
        {.id = 5, .start = 0, .length = static_cast<std::uint64_t>(-1)},
        {.id = 6, .start = 1, .unit = SpanUnit::Frames, .length = std::uint64_t{1} << 63},
    });
    auto taken = apply(h, {std::move(placements)});
    const auto sent = h.take<rt::SetTrackPlacements>(std::move(taken));
    ASSERT_EQ(sent.size(), 1U);
    std::vector<std::uint32_t> ids;
    for (const auto& p : sent[0].placements) {
        ids.push_back(p.id);
    }
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{6, 9, 3, 7}));
    EXPECT_EQ(sent[0].placements[1].offset, 0U);
}

TEST(Apply, LanePointsAreSortedWithOnePointATick) {
    InboxHarness h;
    msg::SetAutomationLane lane{
        .lane = 2, .owner = MASTER_TRACK, .target = {.kind = LaneTargetKind::Volume}};
    lane.points = ListChunk<WirePoint>::whole({{.tick = 0, .value = 1},
                                               {.tick = 10, .value = 2},
                                               {.tick = 10, .value = 3},
                                               {.tick = 5, .value = 4}});
    auto lanes = h.take<rt::SetAutomationLane>(apply(h, {std::move(lane)}));
    ASSERT_EQ(lanes.size(), 1U);
    std::vector<std::pair<Tick, float>> points;
    for (const auto& p : lanes[0].lane->points) {
        points.emplace_back(p.tick, p.value);
    }
    EXPECT_EQ(points, (std::vector<std::pair<Tick, float>>{{0, 1}, {5, 4}, {10, 2}}));
}

TEST(Apply, AnAudioSourceReachesTheAudioSideWithUsableFigures) {
    InboxHarness h;
    auto sources = h.take<rt::AddAudioSource>(apply(
        h, {msg::AddAudioSource{.source = 40, .sample_rate = 0, .channels = 200, .frames = 9}}));
    ASSERT_EQ(sources.size(), 1U);
    EXPECT_EQ(sources[0].source->channels, 64);
    EXPECT_EQ(sources[0].source->sample_rate, 1U);
    EXPECT_EQ(sources[0].growth->size(), 64U);
    EXPECT_TRUE(h.inbox->sources().has_source(40));
    EXPECT_TRUE(apply(h, {msg::RemoveAudioSource{.source = 64}}).empty());
}

TEST(Apply, AResetStartsAnEmptyMirrorAndDropsStagedLists) {
    InboxHarness h;
    apply(h, {msg::AddTrack{.track = 20}, notes_chunk(0, 10, 5)});
    auto taken = apply(h, {msg::Reset{.epoch = 1}});
    ASSERT_EQ(taken.size(), 1U);
    EXPECT_EQ(std::get<rt::Reset>(taken[0].body).song->tracks.size(), 16U);
    EXPECT_TRUE(h.inbox->tracks().empty());
    EXPECT_EQ(h.inbox->song().tracks.size(), 16U);
    // The staged notes are gone: their second chunk no longer follows on.
    EXPECT_TRUE(h.inbox->feed(frames(1, {notes_chunk(5, 10, 5)})));
    EXPECT_EQ(h.inbox->skipped_frames(), 1U);
}

}  // namespace
}  // namespace norva

namespace norva {
namespace {

using test::InboxHarness;

std::size_t output_capacity_of(InboxHarness& h, std::vector<EngineMessage> messages) {
    auto inserted = h.take<rt::InsertDevice>(apply(h, std::move(messages)));
    EXPECT_FALSE(inserted.empty());
    if (inserted.empty() || inserted.back().slot->output_events == nullptr) {
        return 0;
    }
    return inserted.back().slot->output_events->capacity();
}

TEST(Apply, MidiEffectsGetOutputBuffersSizedFromWhatReachesThem) {
    struct Case {
        DeviceKind kind;
        std::size_t capacity;
    };
    for (const Case c : {Case{DeviceKind::Stack, 65'536}, Case{DeviceKind::Trim, 10'375},
                         Case{DeviceKind::Lattice, 10'247}, Case{DeviceKind::Scatter, 10'247},
                         Case{DeviceKind::Swing, 21'005}, Case{DeviceKind::Cascade, 8'325},
                         Case{DeviceKind::OscSynth, 0}, Case{DeviceKind::Filter, 0}}) {
        if (device::kind_entry(static_cast<std::uint32_t>(c.kind)) == nullptr) {
            continue;
        }
        InboxHarness h;
        EXPECT_EQ(output_capacity_of(h, {msg::AddTrack{.track = 0},
                                         msg::InsertDevice{.track = 0, .slot = 0, .kind = c.kind}}),
                  c.capacity)
            << static_cast<int>(c.kind);
    }

    // Two full buffers ahead use up the budget: a third gets the floor of 4096.
    InboxHarness h;
    apply(h, {msg::AddTrack{.track = 0},
              msg::InsertDevice{.track = 0, .slot = 0, .kind = DeviceKind::Stack},
              msg::InsertDevice{.track = 0, .slot = 1, .kind = DeviceKind::Stack}});
    EXPECT_EQ(
        output_capacity_of(h, {msg::InsertDevice{.track = 0, .slot = 2, .kind = DeviceKind::Trim}}),
        4096U);
    // A MIDI effect on the master is refused.
    EXPECT_TRUE(
        apply(h, {msg::InsertDevice{.track = MASTER_TRACK, .slot = 0, .kind = DeviceKind::Stack}})
            .empty());
}

}  // namespace
}  // namespace norva

namespace norva {
namespace {

TEST(Apply, ALoopTurnedOffKeepsItsEnds) {
    test::InboxHarness h;
    // set_loop, off, from 50 to 10, as a page may send it.
    const Bytes off = {0x01, 0, 83, 0, 0, 0, 0, 0, 17, 0, 0, 0, 0, 0, 0, 0, 0,
                       50,   0, 0,  0, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(h.inbox->feed(off));
    const auto loops = h.take<rt::SetLoop>(h.take_commands());
    ASSERT_EQ(loops.size(), 1U);
    EXPECT_FALSE(loops[0].on);
    EXPECT_EQ(loops[0].start, 50);
    EXPECT_EQ(loops[0].end, 10);
}

}  // namespace
}  // namespace norva
