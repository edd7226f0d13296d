// Tracks as heard: notes on their exact frames through uneven steps, tempo changes and loops,
// tracks of different latencies lined up, and launches on the grid.

#include "engine/render/track_graph.hpp"

#include <gtest/gtest.h>

#include "tests/engine/render/track_harness.hpp"
#include "tests/support/allocation_trap.hpp"

namespace norva {
namespace {

using test::note;
using test::TrackHarness;

TEST(TrackGraph, NotesStartOnTheirFrameWhateverTheStepSizes) {
    // 120 BPM at 48000 Hz: 25 frames a tick.
    for (const std::vector<std::size_t>& sizes :
         {std::vector<std::size_t>(30, 2048),
          std::vector<std::size_t>{1,    127,  2048, 33,   999,  2048, 5,    2048, 2048, 2048, 2048,
                                   2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048,
                                   2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048}}) {
        TrackHarness harness;
        harness.add_track(0);
        harness.put_clip(7, {note(0, 100), note(480, 100), note(1000, 100)}, 1920);
        harness.place(0, 7, 0, 1920);
        harness.settle();
        harness.play();
        harness.steps(sizes);
        EXPECT_EQ(harness.sounding_frames(), (std::vector<std::size_t>{0, 12000, 25000}));
    }
}

TEST(TrackGraph, PlacementLongerThanItsClipRepeatsItAndOffsetShiftsIt) {
    TrackHarness harness;
    harness.add_track(0);
    harness.put_clip(3, {note(0, 100), note(240, 100)}, 480);
    // Plays clip ticks 240.. from song tick 960, repeating every 480 ticks.
    harness.place(0, 3, 960, 960, 240);
    harness.settle();
    harness.play();
    harness.steps(std::vector<std::size_t>(30, 2048));
    EXPECT_EQ(harness.sounding_frames(),
              (std::vector<std::size_t>{960 * 25, 1200 * 25, 1440 * 25, 1680 * 25}));
}

TEST(TrackGraph, LoopWrapsPlayTheNotesAgainOnTheirFrames) {
    TrackHarness harness;
    harness.add_track(0);
    harness.put_clip(1, {note(0, 100), note(900, 100)}, 3840);
    harness.place(0, 1, 0, 3840);
    harness.song->loop = {true, 0, 960};
    harness.settle();
    harness.play();
    harness.steps(std::vector<std::size_t>(40, 1500));
    // Each pass of 960 ticks is 24000 frames.
    EXPECT_EQ(harness.sounding_frames(), (std::vector<std::size_t>{0, 22500, 24000, 46500, 48000}));
}

TEST(TrackGraph, TempoChangeKeepsLaterNotesOnTheNewTempo) {
    TrackHarness harness;
    harness.add_track(0);
    harness.put_clip(1, {note(0, 10), note(960, 10), note(1920, 10)}, 3840);
    harness.place(0, 1, 0, 3840);
    harness.settle();
    harness.play();
    harness.steps(std::vector<std::size_t>(6, 2000));  // 12000 frames: tick 480 at 120 BPM.
    harness.song->tempo = 60.0;                        // 50 frames a tick from here.
    harness.steps(std::vector<std::size_t>(60, 2000));
    EXPECT_EQ(harness.sounding_frames(),
              (std::vector<std::size_t>{0, 12000 + 480 * 50, 12000 + 1440 * 50}));
}

TEST(TrackGraph, StopReleasesEveryClipNote) {
    TrackHarness harness;
    test::ClickInstrument& instrument = harness.add_track(0);
    harness.put_clip(1, {note(0, 3000), note(10, 3000)}, 3840);
    harness.place(0, 1, 0, 3840);
    harness.settle();
    harness.play();
    harness.steps(std::vector<std::size_t>(4, 1000));
    EXPECT_EQ(instrument.sounding, 2u);
    harness.song->play_requested = false;
    harness.step(256);
    EXPECT_EQ(instrument.sounding, 0u);
    EXPECT_FALSE(harness.song->clips.find(1)->playing);
}

TEST(TrackGraph, TracksOfDifferentLatenciesLineUpToTheSample) {
    TrackHarness harness;
    harness.add_track(0);
    harness.add_track(1);
    harness.track(1).chain[1] = test::slot_of(std::make_unique<test::LatentEffect>(300));
    harness.put_clip(1, {note(100, 10, 127)}, 3840);
    harness.put_clip(2, {note(100, 10, 127)}, 3840);
    harness.place(0, 1, 0, 3840);
    harness.place(1, 2, 0, 3840);
    harness.settle();
    harness.play();
    harness.steps(std::vector<std::size_t>{777, 2048, 1, 2048, 2048});
    // Both clicks arrive together, 300 frames after the note's frame.
    EXPECT_EQ(harness.sounding_frames(), (std::vector<std::size_t>{2500 + 300}));
    EXPECT_FLOAT_EQ(harness.heard_left[2800], 2.0F);
    EXPECT_EQ(harness.graph.latency().longest_track_delay, 300u);
}

// A bypassed device whose latency changes while its track plays: its dry line and the track's
// compensation trade the delay, lengthening it in one step and shortening it a ramp at a time,
// so that the click train through it comes out whole, every click once and on its frame, also
// once the device is heard again; meanwhile a device removed further down hands over its delay
// too.
TEST(TrackGraph, BypassedDeviceLatencyChangesLoseAndRepeatNoFrame) {
    TrackHarness harness;
    harness.add_track(0);
    harness.add_track(1);
    auto variable = std::make_unique<test::LatentEffect>(0, 1000);
    test::LatentEffect& device = *variable;
    harness.track(0).chain[1] = test::slot_of(std::move(variable));
    harness.track(0).chain[1]->enabled = false;
    harness.track(0).chain[1]->level = 0.0F;
    // What follows the device hears the frames it jumps over, in order, before the next ones.
    harness.track(0).chain[2] = test::slot_of(std::make_unique<test::LatentEffect>(50));
    // The silent track sets the song's longest delay.
    harness.track(1).chain[1] = test::slot_of(std::make_unique<test::LatentEffect>(1200));
    harness.place_click_train(0, 1, 7);
    harness.track(0).chain[3] = test::slot_of(std::make_unique<test::LatentEffect>(300));
    harness.settle();
    harness.play();
    harness.steps(std::vector<std::size_t>{2048});
    harness.remove_latent_device(0, 3);

    // After each change the device is switched on and bypassed again: heard or not, it lines up.
    const std::vector<std::size_t> sizes{333, 64, 1000, 17, 512, 256, 700, 129, 31};
    const std::vector<std::uint32_t> latencies{64, 1000, 0, 500, 437, 999, 1, 0};
    ChainSlot& slot = *harness.track(0).chain[1];
    for (const std::uint32_t latency : latencies) {
        device.set_latency(latency);
        harness.steps(sizes);
        slot.enabled = true;
        harness.steps(sizes);
        slot.enabled = false;
        harness.steps(sizes);
        ASSERT_EQ(harness.graph.latency().longest_track_delay, 1200u);
    }
    EXPECT_EQ(harness.track(0).render.delay.current, 1200u - 50);
    EXPECT_FALSE(harness.track(0).chain[1]->compensation->taken_over);
    EXPECT_EQ(harness.track(0).tails.count, 0u);

    const std::vector<std::size_t> expected = harness.click_train_frames(7, 1200);
    ASSERT_EQ(harness.sounding_frames(), expected);
    for (const std::size_t frame : expected) {
        EXPECT_FLOAT_EQ(harness.heard_left[frame], 1.0F) << frame;
    }
}

TEST(TrackGraph, LaunchedClipStartsOnTheNextBar) {
    TrackHarness harness;
    harness.add_track(0);
    harness.put_clip(4, {note(0, 10), note(480, 10)}, 960);
    harness.track(0).launch_slots[2] = 4;
    harness.settle();
    harness.play();
    harness.steps(std::vector<std::size_t>(5, 1000));
    // Asked for at tick 200 with bar quantize in 4/4: the clip starts at tick 3840.
    harness.track(0).launch.request = LaunchRequest::Launch;
    harness.track(0).launch.request_scene = 2;
    harness.steps(std::vector<std::size_t>(60, 1777));
    const std::vector<std::size_t> frames = harness.sounding_frames();
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[0], 3840u * 25);
    EXPECT_EQ(frames[1], (3840u + 480) * 25);
}

TEST(TrackGraph, RenderingAllocatesNothing) {
    TrackHarness harness;
    harness.add_track(0);
    harness.add_track(1);
    harness.track(1).chain[1] = test::slot_of(std::make_unique<test::LatentEffect>(64));
    harness.put_clip(1, {note(0, 100), note(480, 100)}, 960);
    harness.place(0, 1, 0, 3840);
    harness.place(1, 1, 0, 3840);
    harness.add_audio_track(2, 2, 0, std::vector<float>(30'000, 0.25F), 44100, true);
    harness.song->loop = {true, 0, 960};
    harness.settle();
    harness.play();
    harness.step(2048);
    harness.heard_left.reserve(1 << 20);
    harness.heard_right.reserve(1 << 20);
    // The harness's own output vectors allocate; the graph's calls must not.
    std::vector<float> left(2048);
    std::vector<float> right(2048);
    const std::size_t calls = test::count_heap_calls([&] {
        for (int i = 0; i < 40; ++i) {
            TransportRequests requests{.tempo = 120.0, .play = true, .loop = {true, 0, 960}};
            harness.clock.begin_step(requests, 2048);
            harness.clock.collect(harness.segments);
            const BlockTimeline timeline = harness.clock.timeline(harness.segments.segments());
            const BlockContext context{
                .tick = timeline.start_tick, .playing = true, .frames = 2048};
            std::fill(left.begin(), left.end(), 0.0F);
            std::fill(right.begin(), right.end(), 0.0F);
            const TrackStep step{timeline, context, {}, harness.ramp, left, right};
            harness.graph.update_latency(*harness.song);
            harness.graph.render_tracks(*harness.song, step, harness.removed.producer);
            harness.graph.render_master(*harness.song, harness.master, step,
                                        harness.removed.producer);
            harness.clock.advance();
        }
    });
    EXPECT_EQ(calls, 0u);
}

}  // namespace
}  // namespace norva

namespace norva {
namespace {

TEST(TrackGraph, LaunchTickFallsOnTheGridOfTheMeterInForce) {
    TimeSignatureTable three_four;
    three_four.entries[0] = {7680, {3, 4}};
    three_four.count = 1;
    const MeterMap plain(nullptr, {4, 4});
    const MeterMap changing(&three_four, {4, 4});
    struct Case {
        Tick tick;
        Quantize quantize;
        const MeterMap* meter;
        std::optional<Tick> expected;
    };
    for (const Case& c :
         {Case{4000, Quantize::Bar, &plain, 7680}, Case{4000, Quantize::Bars4, &plain, 15'360},
          Case{4000, Quantize::Bars4, &changing, 7680},
          Case{8000, Quantize::Bar, &changing, 10'560}, Case{250, Quantize::Sixteenth, &plain, 480},
          Case{4000, Quantize::Beat, &plain, 4800}, Case{3840, Quantize::Bar, &plain, 3840},
          Case{4001, Quantize::None, &plain, 4001},
          Case{std::numeric_limits<Tick>::max() - 5, Quantize::Bar, &plain, std::nullopt}}) {
        EXPECT_EQ(launch_tick(c.tick, c.quantize, *c.meter), c.expected) << c.tick;
    }
}

}  // namespace
}  // namespace norva
