// The transport's segments, tick mapping and loop wraps, and the meter and key maps.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/time/key_map.hpp"
#include "engine/time/meter_map.hpp"
#include "engine/time/transport.hpp"

namespace norva {
namespace {

std::vector<Segment> step(TransportClock& clock, const TransportRequests& requests,
                          std::uint64_t frames) {
    SegmentList list(frames + 2);
    clock.begin_step(requests, frames);
    clock.collect(list);
    std::vector<Segment> result(list.segments().begin(), list.segments().end());
    clock.advance();
    return result;
}

TransportRequests play_from(Tick tick) {
    return {.play = true, .locate = tick};
}
TransportRequests keep_playing() {
    return {.play = true};
}

TEST(Transport, StoppedClockGivesNoSegmentsButCountsFrames) {
    TransportClock clock(48000.0);
    EXPECT_TRUE(step(clock, {.locate = 960}, 512).empty());
    EXPECT_EQ(clock.step_start(), 512u);
    EXPECT_EQ(clock.start_tick(), 960.0);
    EXPECT_FALSE(clock.playing());
}

TEST(Transport, PlayingStepsCoverContiguousTicks) {
    TransportClock clock(48000.0);
    auto first = step(clock, play_from(0), 2048);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].frames, 2048u);
    EXPECT_EQ(first[0].start_tick, 0);
    EXPECT_EQ(first[0].end_tick, 82);  // 2048 / 25 = 81.92, rounded up
    EXPECT_EQ(first[0].samples_per_tick, 25.0);

    auto second = step(clock, keep_playing(), 2048);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].start_tick, 82);
    EXPECT_EQ(second[0].anchor_tick, 0.0);
    EXPECT_EQ(second[0].anchor_frame, -2048.0);
    EXPECT_EQ(second[0].frame_of(82), 2);  // tick 82 is sample 2050
}

TEST(Transport, LoopWrapsOnTheExactFrame) {
    TransportClock clock(48000.0);
    TransportRequests requests = play_from(0);
    requests.loop = {true, 0, 960};
    std::vector<Segment> segments;
    // 24000 samples = 960 ticks: the wrap falls in the 12th step of 2048 frames, at frame 1472.
    for (int index = 0; index < 12; ++index) {
        segments = step(clock, requests, 2048);
        requests.locate.reset();
    }
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].frames, 1472u);
    EXPECT_EQ(segments[0].end_tick, 960);
    EXPECT_EQ(segments[1].start, 1472u);
    EXPECT_EQ(segments[1].start_tick, 0);
    EXPECT_EQ(segments[1].frame_of(0), 1472u);
    EXPECT_EQ(segments[1].end_tick, 24);  // 576 / 25 = 23.04, rounded up
}

TEST(Transport, StartTickAfterAWrapIsTheLoopMappingTakenBack) {
    TransportClock clock(48000.0);
    TransportRequests requests = play_from(0);
    requests.loop = {true, 0, 960};
    SegmentList list(2050);
    for (int index = 0; index < 11; ++index) {
        step(clock, requests, 2048);
        requests.locate.reset();
    }
    clock.begin_step(requests, 2048);
    clock.collect(list);
    EXPECT_EQ(clock.step_start(), 22528u);
    EXPECT_DOUBLE_EQ(clock.start_tick(), (22528.0 - 24000.0) / 25.0);
    clock.advance();
}

TEST(Transport, LoopsThatCannotWrapPlayOn) {
    struct Case {
        const char* name;
        double tempo;
        LoopRegion loop;
        Tick from;
    };
    // At 6000 BPM a tick is half a sample, so a one-tick loop is shorter than a sample.
    for (const Case& test : {Case{"shorter than a sample", 6000.0, {true, 0, 1}, 0},
                             Case{"started beyond its end", 120.0, {true, 0, 960}, 1000}}) {
        SCOPED_TRACE(test.name);
        TransportClock clock(48000.0);
        TransportRequests requests = play_from(test.from);
        requests.tempo = test.tempo;
        requests.loop = test.loop;
        const auto segments = step(clock, requests, 2048);
        ASSERT_EQ(segments.size(), 1u);
        EXPECT_EQ(segments[0].start_tick, test.from);
    }
}

TEST(Transport, LocateBeforeTheLoopEndReenablesWrapping) {
    TransportClock clock(48000.0);
    TransportRequests requests = play_from(1000);
    requests.loop = {true, 0, 960};
    step(clock, requests, 512);
    requests.locate = 950;  // 10 ticks = 250 samples before the end
    const auto segments = step(clock, requests, 512);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].frames, 250u);
    EXPECT_EQ(segments[1].start_tick, 0);
}

TEST(Transport, TempoChangeKeepsThePositionContinuous) {
    TransportClock clock(48000.0);
    step(clock, play_from(0), 1000);  // 40 ticks
    TransportRequests faster = keep_playing();
    faster.tempo = 240.0;
    const auto segments = step(clock, faster, 1000);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].anchor_tick, 40.0);
    EXPECT_EQ(segments[0].samples_per_tick, 12.5);
    EXPECT_EQ(segments[0].end_tick, 120);
    ASSERT_TRUE(clock.previous_mapping());
    EXPECT_EQ(clock.previous_mapping()->samples_per_tick, 25.0);
}

TEST(Transport, StopKeepsThePositionAndPlayResumesThere) {
    TransportClock clock(48000.0);
    step(clock, play_from(0), 1010);  // 40.4 ticks
    step(clock, {}, 100);
    EXPECT_DOUBLE_EQ(clock.stopped_position(), 40.4);
    const auto segments = step(clock, keep_playing(), 100);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].start_tick, 41);
    EXPECT_DOUBLE_EQ(segments[0].anchor_tick, 40.4);
}

TEST(Transport, NonsenseTempoFallsBackToOneSamplePerTick) {
    for (double tempo : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        TransportClock clock(48000.0);
        TransportRequests requests = play_from(std::numeric_limits<Tick>::max() - 10);
        requests.tempo = tempo;
        const auto segments = step(clock, requests, 64);
        ASSERT_EQ(segments.size(), 1u);
        EXPECT_EQ(segments[0].samples_per_tick, 1.0);
        EXPECT_EQ(segments[0].end_tick, std::numeric_limits<Tick>::max());
    }
}

TEST(MeterMap, BarsFollowTheChanges) {
    TimeSignatureTable table;
    table.entries[0] = {3840, {3, 4}};
    table.entries[1] = {6720, {4, 4}};
    table.count = 2;
    const MeterMap map(&table, {4, 4});
    EXPECT_EQ(map.bar_index(6720), 2);
    EXPECT_EQ(map.bar_index(6719), 1);
    EXPECT_EQ(map.bar_index(-1), -1);
    EXPECT_EQ(map.bar_tick(0), 0);
    EXPECT_EQ(map.bar_tick(1), 3840);
    EXPECT_EQ(map.bar_tick(2), 6720);
    EXPECT_EQ(map.bar_tick(3), 10560);
    EXPECT_EQ(map.bar_tick(-1), -3840);
    EXPECT_EQ(map.bar_start(6000), 3840);
    EXPECT_EQ(map.bar_start(-1), -3840);
    EXPECT_EQ(map.meter_at(5000).meter, (TimeSignature{3, 4}));
    EXPECT_EQ(map.next_change_after(3840), 6720);
    EXPECT_EQ(map.bar_tick(std::numeric_limits<std::int64_t>::max()),
              std::numeric_limits<Tick>::min());
}

TEST(MeterMap, PartialBarBeforeAChangeCountsAsABar) {
    TimeSignatureTable table;
    table.entries[0] = {1000, {3, 4}};
    table.count = 1;
    const MeterMap map(&table, {4, 4});
    EXPECT_EQ(map.bar_index(1000), 1);
    EXPECT_EQ(map.bar_tick(1), 1000);
    EXPECT_EQ(map.bar_tick(2), 3880);
}

TEST(KeyMap, AtMostEightChangesReachTheDevices) {
    KeyChangeTable table;
    table.count = 10;
    for (std::size_t index = 0; index < table.count; ++index) {
        table.entries[index] = {static_cast<Tick>(index * 10),
                                static_cast<std::uint16_t>(index + 1)};
    }
    const KeyMap map(&table, 0x0AB5);
    const Segment segment{
        .frames = 2500, .start_tick = 5, .end_tick = 100, .samples_per_tick = 25.0};
    BlockContext context;
    map.fill_key_track(context, 5.0, {&segment, 1});
    EXPECT_EQ(context.key, 1);
    ASSERT_EQ(context.key_change_count, 8);
    EXPECT_EQ(context.key_changes[0].frame, 250u);  // tick 10
    EXPECT_EQ(context.key_changes[0].key, 2);
    EXPECT_EQ(context.key_changes[7].key, 9);
    EXPECT_EQ(map.key_at(-1.0), 0x0AB5);
}

TEST(KeyMap, WithoutATableTheSongKeyHolds) {
    const KeyMap map(nullptr, 0x0AB5);
    const Segment segment{.frames = 100, .end_tick = 4};
    BlockContext context;
    map.fill_key_track(context, 0.0, {&segment, 1});
    EXPECT_EQ(context.key, 0x0AB5);
    EXPECT_EQ(context.key_change_count, 0);
}

}  // namespace
}  // namespace norva
