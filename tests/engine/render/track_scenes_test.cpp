// Tracks in the situations that end or move their sound: seeks, removal, sidechains, automation
// and bypass. Everything is judged by what comes out of the render.

#include <gtest/gtest.h>

#include <cmath>

#include "engine/render/track_graph.hpp"
#include "tests/engine/render/track_harness.hpp"

namespace norva {
namespace {

using test::note;
using test::TrackHarness;

// Sounds its latest parameter value on every frame, so the frame of each change is heard.
class ParamProbe final : public DeviceProcessor {
public:
    static inline const DeviceDescriptor DESCRIPTOR{.kind = 9, .role = DeviceRole::Effect};
    static inline const DeviceDescriptor INSTRUMENT{.kind = 10, .role = DeviceRole::Instrument};

    explicit ParamProbe(DeviceRole role = DeviceRole::Effect)
        : descriptor_(role == DeviceRole::Instrument ? INSTRUMENT : DESCRIPTOR) {}

    const DeviceDescriptor& descriptor() const noexcept override { return descriptor_; }
    void process(const BlockContext&, std::span<const DeviceEvent> events,
                 DeviceIo io) noexcept override {
        std::size_t next = 0;
        for (std::size_t i = 0; i < io.left.size(); ++i) {
            for (; next < events.size() && events[next].frame <= i; ++next) {
                if (events[next].kind == DeviceEvent::Kind::ParamChange) {
                    value_ = events[next].value;
                }
            }
            io.left[i] = value_;
            io.right[i] = value_;
        }
    }
    void set_param(std::uint32_t, float value) noexcept override { value_ = value; }
    void reset() noexcept override {}

private:
    const DeviceDescriptor& descriptor_;
    float value_ = 0.0F;
};

// Plays its sidechain in place of its input.
class KeyedEcho final : public DeviceProcessor {
public:
    static inline const DeviceDescriptor DESCRIPTOR{
        .kind = 5, .role = DeviceRole::Effect, .takes_sidechain = true};

    explicit KeyedEcho(std::uint32_t source) : source_(source) {}
    const DeviceDescriptor& descriptor() const noexcept override { return DESCRIPTOR; }
    void process(const BlockContext&, std::span<const DeviceEvent>, DeviceIo io) noexcept override {
        std::fill(io.left.begin(), io.left.end(), 0.5F);
    }
    void process_with_sidechain(const BlockContext&, std::span<const DeviceEvent>, DeviceIo io,
                                SidechainInput sidechain) noexcept override {
        for (std::size_t i = 0; i < io.left.size(); ++i) {
            io.left[i] = i < sidechain.left.size() ? sidechain.left[i] : 0.0F;
            io.right[i] = i < sidechain.right.size() ? sidechain.right[i] : 0.0F;
        }
    }
    void set_param(std::uint32_t, float) noexcept override {}
    void reset() noexcept override {}
    std::optional<std::uint32_t> sidechain() const noexcept override { return source_; }

private:
    std::uint32_t source_;
};

void add_lane(TrackHarness& harness, LaneIndex id, TrackIndex owner, LaneTarget target,
              std::vector<WirePoint> points) {
    if (!harness.song->lanes.has_page(id)) {
        PageGrowth<Lane> growth{.page = std::make_unique<Page<Lane>>()};
        growth.table.emplace(page_of(id) + 1);
        harness.song->lanes.adopt(id, growth);
    }
    auto lane = std::make_unique<Lane>();
    lane->target = target;
    lane->points = std::move(points);
    lane->owner = owner;
    *harness.song->lanes.slot(id) = std::move(lane);
    harness.graph.mark_lanes_changed();
}

TEST(TrackScenes, SeekEndsTheSoundingNotesWithoutStartingThoseUnderway) {
    TrackHarness harness;
    test::ClickInstrument& instrument = harness.add_track(0);
    harness.put_clip(1, {note(0, 1000), note(2000, 3000)}, 3840);
    harness.place(0, 1, 0, 3840);
    harness.settle();
    harness.play();
    harness.steps(std::vector<std::size_t>(3, 1000));
    EXPECT_EQ(instrument.sounding, 1u);
    // Into the middle of the second note: the first is released, the second never starts.
    harness.play(3000);
    harness.steps(std::vector<std::size_t>(3, 1000));
    EXPECT_EQ(instrument.sounding, 0u);
    EXPECT_EQ(harness.sounding_frames(), (std::vector<std::size_t>{0}));
}

TEST(TrackScenes, RemovedTrackReleasesItsNotesAndGoesBackOnceSilent) {
    TrackHarness harness;
    test::ClickInstrument& instrument = harness.add_track(2);
    harness.put_clip(1, {note(0, 3000)}, 3840);
    harness.place(2, 1, 0, 3840);
    harness.settle();
    harness.play();
    harness.step(1000);
    ASSERT_EQ(instrument.sounding, 1u);

    harness.buried = harness.song->tracks[2].release();
    harness.graph.mark_graph_changed();
    harness.step(128);
    EXPECT_EQ(instrument.sounding, 0u);
    EXPECT_FALSE(harness.song->clips.find(1)->playing);
    harness.steps(std::vector<std::size_t>(4, 128));
    EXPECT_EQ(harness.buried, nullptr);
    EXPECT_TRUE(harness.removed.consumer.pop().has_value());
}

TEST(TrackScenes, SidechainSourceRendersFirstAndKeysEvenWhenMuted) {
    TrackHarness harness;
    harness.add_track(9);
    harness.track(9).mute = true;
    auto listener = Track::create(TrackKind::Midi, 1);
    listener->chain[0] = test::slot_of(std::make_unique<KeyedEcho>(9));
    harness.song->tracks[5] = std::move(listener);
    harness.graph.mark_graph_changed();
    harness.put_clip(1, {note(100, 10), note(500, 10)}, 3840);
    harness.place(9, 1, 0, 3840);
    harness.settle();
    harness.play();
    harness.steps(std::vector<std::size_t>(10, 1500));
    // Only the listener is heard, on the source's frames of the same step.
    EXPECT_EQ(harness.sounding_frames(), (std::vector<std::size_t>{2500, 12500}));
}

TEST(TrackScenes, SidechainOrderPutsSourcesBeforeListenersAndBreaksCycles) {
    struct Case {
        std::vector<std::pair<TrackIndex, TrackIndex>> listens;  // listener, source
        std::vector<TrackIndex> order;
    };
    for (const Case& c : {Case{{{5, 9}}, {9}}, Case{{{3, 7}, {7, 1}}, {1, 7}},
                          Case{{{2, 4}, {4, 2}}, {4, 2}}, Case{{{6, 6}}, {}}}) {
        auto song = SongState::create();
        for (const auto& [listener, source] : c.listens) {
            for (TrackIndex index : {listener, source}) {
                if (song->tracks[index] == nullptr) {
                    song->tracks[index] = Track::create(TrackKind::Midi, 1);
                }
            }
            Track& track = *song->tracks[listener];
            const auto free = std::find(track.chain.begin(), track.chain.end(), nullptr);
            *free = test::slot_of(std::make_unique<KeyedEcho>(source));
        }
        SidechainBank bank;
        bank.rebuild_order(*song);
        EXPECT_EQ(std::vector<TrackIndex>(bank.order().begin(), bank.order().end()), c.order);
    }
}

TEST(TrackScenes, StepLaneChangesItsParameterOnThePointsFrame) {
    TrackHarness harness;
    auto track = Track::create(TrackKind::Midi, 1);
    track->chain[0] = test::slot_of(std::make_unique<ParamProbe>());
    harness.song->tracks[0] = std::move(track);
    add_lane(harness, 3, 0, {.kind = LaneTargetKind::DeviceParam, .slot = 0, .param = 1},
             {{0, 0.25F, 0}, {961, 0.75F, 0}});
    // Stopped, the lane sets the value at the playhead.
    harness.step(512);
    EXPECT_FLOAT_EQ(harness.heard_left[511], 0.25F);
    harness.heard_left.clear();
    harness.play();
    harness.steps(std::vector<std::size_t>{1000, 2048, 17, 2048, 2048, 2048, 2048, 2048, 2048, 2048,
                                           2048, 2048, 2048, 2048});
    EXPECT_FLOAT_EQ(harness.heard_left[961 * 25 - 1], 0.25F);
    EXPECT_FLOAT_EQ(harness.heard_left[961 * 25], 0.75F);
}

TEST(TrackScenes, VolumeLaneFollowsTheFaderLaw) {
    TrackHarness harness;
    harness.add_track(0);
    harness.put_clip(1, {note(0, 10), note(1920, 10)}, 3840);
    harness.place(0, 1, 0, 3840);
    add_lane(harness, 0, 0, {.kind = LaneTargetKind::Volume}, {{0, 0.0F, 1}, {3840, -96.0F, 1}});
    harness.settle();
    harness.play();
    harness.steps(std::vector<std::size_t>(30, 2048));
    ASSERT_EQ(harness.sounding_frames(), (std::vector<std::size_t>{0, 48000}));
    EXPECT_NEAR(harness.heard_left[0], 1.0F, 1e-6F);
    // Halfway from 0 dB to -96 dB on the fader is -21 dB.
    EXPECT_NEAR(20.0F * std::log10(harness.heard_left[48000]), -21.0F, 1e-3F);
}

TEST(TrackScenes, BypassedEffectWithLatencyKeepsDelaying) {
    TrackHarness harness;
    harness.add_track(0);
    harness.track(0).chain[1] = test::slot_of(std::make_unique<test::LatentEffect>(200));
    harness.put_clip(1, {note(100, 10), note(1100, 10)}, 3840);
    harness.place(0, 1, 0, 3840);
    harness.settle();
    harness.play();
    harness.steps(std::vector<std::size_t>(5, 2048));
    harness.track(0).chain[1]->enabled = false;
    harness.steps(std::vector<std::size_t>(12, 2048));
    // The effect fades out over the ramp, long before the second note, which keeps its delay.
    EXPECT_EQ(harness.sounding_frames(), (std::vector<std::size_t>{2500 + 200, 27500 + 200}));
    EXPECT_FLOAT_EQ(harness.heard_left[27700], 1.0F);
}

}  // namespace
}  // namespace norva

namespace norva {
namespace {

TEST(TrackScenes, LiveNotesSoundOnTheFirstFrameOfTheBlock) {
    TrackHarness harness;
    test::ClickInstrument& instrument = harness.add_track(1);
    harness.add_track(2);
    harness.settle();
    harness.live.push_back(
        {.kind = LiveEvent::Kind::NoteOn, .note = 64, .velocity = 127, .track = 1});
    harness.step(256);
    EXPECT_EQ(harness.sounding_frames(), (std::vector<std::size_t>{0}));
    EXPECT_EQ(instrument.sounding, 1u);
    harness.live.push_back({.kind = LiveEvent::Kind::NoteOff, .note = 64, .track = 1});
    harness.step(256);
    EXPECT_EQ(instrument.sounding, 0u);
}

// All-sound-off ends in the step in which a device's latency change was still being absorbed:
// what the track owed for that change goes with everything else, and the next note is heard whole.
TEST(TrackScenes, AllSoundOffDropsTheLatencySettlingStillOwed) {
    TrackHarness harness;
    harness.add_track(1);
    harness.settle();
    harness.track(1).render.rerender = {.shrink = 300, .slot = 0};
    harness.track(1).render.held_latency = 300;
    harness.graph.silence_everything(*harness.song);
    EXPECT_EQ(harness.track(1).render.held_latency, 0U);
    harness.live.push_back(
        {.kind = LiveEvent::Kind::NoteOn, .note = 64, .velocity = 127, .track = 1});
    harness.step(512);
    EXPECT_EQ(harness.sounding_frames(), (std::vector<std::size_t>{0}));
}

// Keeps the parameter changes it is given, as events in its blocks or as calls between them.
class ParamRecorder final : public DeviceProcessor {
public:
    static inline const DeviceDescriptor DESCRIPTOR{.kind = 11, .role = DeviceRole::Effect};

    const DeviceDescriptor& descriptor() const noexcept override { return DESCRIPTOR; }
    void process(const BlockContext& context, std::span<const DeviceEvent> events,
                 DeviceIo) noexcept override {
        for (const DeviceEvent& event : events) {
            if (event.kind == DeviceEvent::Kind::ParamChange) {
                heard.push_back({frames + event.frame, event.value});
            }
        }
        frames += context.frames;
    }
    void set_param(std::uint32_t, float value) noexcept override { set.push_back(value); }
    void reset() noexcept override {}

    struct Change {
        std::uint64_t frame;
        float value;
    };
    std::uint64_t frames = 0;
    std::vector<Change> heard;
    std::vector<float> set;
};

// While a device's lengthened delay plays frames again, the devices after it render none of them;
// a lane change for them in a piece that has no frames left for them comes again in a later piece,
// whether the transport plays or was moved while stopped.
TEST(TrackScenes, ChangesForDevicesWithNoFramesLeftComeAgainLater) {
    for (const bool playing : {true, false}) {
        SCOPED_TRACE(playing ? "playing" : "stopped");
        TrackHarness harness;
        harness.add_track(0);
        auto recorder = std::make_unique<ParamRecorder>();
        ParamRecorder& effect = *recorder;
        harness.track(0).chain[1] = test::slot_of(std::move(recorder));
        add_lane(harness, 0, 0, {.kind = LaneTargetKind::DeviceParam, .slot = 1, .param = 2},
                 {{0, 0.5F, 0}});
        harness.settle();
        effect.heard.clear();
        harness.track(0).render.rerender = {.shrink = 300, .slot = 0};
        const std::uint64_t start = effect.frames;
        if (playing) {
            harness.play();
        } else {
            harness.song->pending_locate = 960;
        }
        harness.steps(std::vector<std::size_t>(2, 256));
        // The first step has no frames for the effect; the second renders it from frame 44 on.
        EXPECT_TRUE(effect.set.empty());
        ASSERT_EQ(effect.heard.size(), 1U);
        EXPECT_EQ(effect.heard[0].frame, start);
        EXPECT_EQ(effect.heard[0].value, 0.5F);
    }
}

TEST(TrackScenes, EveryPieceTellsItsDevicesItsOwnTickAndLength) {
    TrackHarness harness;
    test::ClickInstrument& instrument = harness.add_track(0);
    instrument.record = true;
    harness.put_clip(1, {note(0, 10), note(100, 10)}, 3840);
    harness.place(0, 1, 0, 3840);
    harness.settle();
    instrument.contexts.clear();
    harness.play();
    // The loop ends at tick 64, frame 1600, inside the step: two pieces, the second from the
    // loop's start.
    harness.song->loop = {true, 0, 64};
    harness.step(2048);
    ASSERT_EQ(instrument.contexts.size(), 2u);
    EXPECT_EQ(instrument.contexts[0].frames, 1600u);
    EXPECT_DOUBLE_EQ(instrument.contexts[0].tick, 0.0);
    EXPECT_EQ(instrument.contexts[1].frames, 448u);
    EXPECT_DOUBLE_EQ(instrument.contexts[1].tick, 0.0);
}

TEST(TrackScenes, RemovedDeviceFadesOutAndGoesBack) {
    TrackHarness harness;
    harness.add_track(0);
    auto tail = test::slot_of(std::make_unique<ParamProbe>());
    tail->processor->set_param(1, 0.5F);
    tail->enabled = false;
    tail->state = TailState::Removed;
    tail->slot_key = 1;
    harness.track(0).tails.slots[0] = std::move(tail);
    harness.track(0).tails.count = 1;
    harness.settle();
    // The fade of R frames happened in the settling step; the next step hands it back.
    harness.step(64);
    EXPECT_EQ(harness.track(0).tails.count, 0u);
    const std::optional<RemovedObject> back = harness.removed.consumer.pop();
    ASSERT_TRUE(back);
    EXPECT_TRUE(std::holds_alternative<std::unique_ptr<ChainSlot>>(back->object));
}

TEST(TrackScenes, StopTrackSilencesTheLaunchedClipOnTheGridAndBackToArrangementResumes) {
    TrackHarness harness;
    test::ClickInstrument& instrument = harness.add_track(0);
    harness.put_clip(4, {note(0, 3840)}, 3840);
    harness.put_clip(5, {note(0, 10), note(960, 10), note(1920, 10), note(2880, 10)}, 3840);
    harness.place(0, 5, 0, 3840 * 4);
    harness.track(0).launch_slots[0] = 4;
    harness.song->launch_quantize = Quantize::Beat;
    harness.settle();
    harness.play();
    harness.track(0).launch.request = LaunchRequest::Launch;
    harness.track(0).launch.request_scene = 0;
    harness.steps(std::vector<std::size_t>(10, 1200));  // to tick 480
    EXPECT_EQ(instrument.sounding, 1u);
    harness.track(0).launch.request = LaunchRequest::Stop;
    harness.steps(std::vector<std::size_t>(11, 1200));  // past tick 960, the next beat
    EXPECT_EQ(instrument.sounding, 0u);
    // Only the launched clip's note at tick 0 was heard: the arrangement stays silent meanwhile.
    EXPECT_EQ(harness.sounding_frames(), (std::vector<std::size_t>{0}));

    harness.track(0).launch.request = LaunchRequest::None;
    harness.track(0).launch.back_to_arrangement = true;
    harness.steps(std::vector<std::size_t>(20, 1200));  // past tick 1920
    EXPECT_EQ(harness.sounding_frames(), (std::vector<std::size_t>{0, 1920 * 25}));
}

}  // namespace
}  // namespace norva

namespace norva {
namespace {

TEST(TrackScenes, MasterEffectChangesWaitForTheDelayedTracks) {
    TrackHarness harness;
    harness.add_track(0);
    harness.track(0).chain[1] = test::slot_of(std::make_unique<test::LatentEffect>(1000));
    harness.song->master_chain[0] = test::slot_of(std::make_unique<ParamProbe>());
    add_lane(harness, 0, MASTER_TRACK, {.kind = LaneTargetKind::DeviceParam, .slot = 0, .param = 1},
             {{0, 0.25F, 0}, {961, 0.75F, 0}});
    harness.settle();
    harness.play();
    harness.steps(std::vector<std::size_t>(100, 256));
    // The master hears the tracks 1000 frames late, and the change to its effect comes as late.
    EXPECT_FLOAT_EQ(harness.heard_left[961 * 25 + 999], 0.25F);
    EXPECT_FLOAT_EQ(harness.heard_left[961 * 25 + 1000], 0.75F);
}

// A master lane whose change found the routed list full sends it again in a later piece. The
// instrument's changes go out at once, behind the effect's, held back by the tracks' delay, that
// come due in the same piece and fill the list.
TEST(TrackScenes, MasterLaneSendsAgainWhatTheRoutedListDropped) {
    constexpr std::uint32_t DELAY = 75;
    constexpr LaneIndex EFFECT_LANES = 1100;
    TrackHarness harness;
    harness.add_track(0);
    harness.track(0).chain[1] = test::slot_of(std::make_unique<test::LatentEffect>(DELAY));
    auto probe = std::make_unique<ParamProbe>(DeviceRole::Instrument);
    harness.song->master_chain[0] = test::slot_of(std::move(probe));
    harness.song->master_chain[1] = test::slot_of(std::make_unique<test::LatentEffect>(0));
    for (LaneIndex lane = 0; lane < EFFECT_LANES; ++lane) {
        add_lane(harness, lane, MASTER_TRACK,
                 {.kind = LaneTargetKind::DeviceParam, .slot = 1, .param = lane}, {{0, 1.0F, 0}});
    }
    // Tick 3 lies on frame 75, where the effect's first changes come due.
    add_lane(harness, EFFECT_LANES, MASTER_TRACK,
             {.kind = LaneTargetKind::DeviceParam, .slot = 0, .param = 1},
             {{0, 0.25F, 0}, {3, 0.75F, 0}});
    harness.settle();
    harness.play();
    harness.steps(std::vector<std::size_t>(4, 256));
    EXPECT_FLOAT_EQ(harness.heard_left[DELAY - 1], 0.25F);
    EXPECT_FLOAT_EQ(harness.heard_left[256], 0.75F);
    EXPECT_FLOAT_EQ(harness.heard_left.back(), 0.75F);
}

}  // namespace
}  // namespace norva

namespace norva {
namespace {

TEST(TrackScenes, VolumeChangeMeetsTheFramesThatALatentChainDelays) {
    TrackHarness harness;
    harness.add_track(0);
    harness.track(0).chain[1] = test::slot_of(std::make_unique<test::LatentEffect>(300));
    harness.put_clip(1, {note(99, 1), note(120, 1)}, 3840);
    harness.place(0, 1, 0, 3840);
    add_lane(harness, 0, 0, {.kind = LaneTargetKind::Volume}, {{0, 0.0F, 0}, {100, -6.0206F, 0}});
    harness.settle();
    harness.play();
    harness.steps(std::vector<std::size_t>{1000, 1000, 1000, 1000});
    ASSERT_EQ(harness.sounding_frames(), (std::vector<std::size_t>{2775, 3300}));
    // The note just before the change is heard at full volume, though it leaves the chain after.
    EXPECT_FLOAT_EQ(harness.heard_left[2775], 1.0F);
    EXPECT_NEAR(harness.heard_left[3300], 0.5F, 1e-4F);
}

}  // namespace
}  // namespace norva

namespace norva {
namespace {

TEST(TrackScenes, MasterVolumeChangeMeetsTheFramesThatItsOwnLatentDeviceDelays) {
    TrackHarness harness;
    harness.add_track(0);
    harness.song->master_chain[0] = test::slot_of(std::make_unique<test::LatentEffect>(300));
    harness.put_clip(1, {note(99, 1), note(120, 1)}, 3840);
    harness.place(0, 1, 0, 3840);
    add_lane(harness, 0, MASTER_TRACK, {.kind = LaneTargetKind::Volume},
             {{0, 0.0F, 0}, {100, -6.0206F, 0}});
    harness.settle();
    harness.play();
    harness.steps(std::vector<std::size_t>{1000, 1000, 1000, 1000});
    ASSERT_EQ(harness.sounding_frames(), (std::vector<std::size_t>{2775, 3300}));
    EXPECT_FLOAT_EQ(harness.heard_left[2775], 1.0F);
    EXPECT_NEAR(harness.heard_left[3300], 0.5F, 1e-4F);
}

TEST(TrackScenes, ManualVolumeWinsOverTheLaneUntilItsNextPoint) {
    TrackHarness harness;
    harness.add_track(0);
    harness.put_clip(1, {note(960, 10), note(2000, 10)}, 3840);
    harness.place(0, 1, 0, 3840);
    add_lane(harness, 0, 0, {.kind = LaneTargetKind::Volume}, {{0, 0.0F, 0}, {1920, -12.0F, 0}});
    harness.settle();
    harness.play();
    harness.steps(std::vector<std::size_t>(6, 2000));  // to tick 480
    // A fader move: the lane is held and the message's volume applies.
    harness.song->lanes.find(0)->state = LaneState::OverrideRequested;
    harness.track(0).volume = 0.5F;
    harness.steps(std::vector<std::size_t>(24, 2000));
    ASSERT_EQ(harness.sounding_frames(), (std::vector<std::size_t>{24'000, 50'000}));
    EXPECT_FLOAT_EQ(harness.heard_left[24'000], 0.5F);
    // Past the lane's next point it follows the lane again.
    EXPECT_NEAR(harness.heard_left[50'000], std::pow(10.0F, -12.0F / 20.0F), 1e-5F);
}

}  // namespace
}  // namespace norva

namespace norva {
namespace {

TEST(TrackScenes, RemovedLatentEffectMovesNothingInTimeAndGoesWhenItsTrackFallsSilent) {
    TrackHarness harness;
    harness.add_track(0);
    harness.track(0).chain[1] = test::slot_of(std::make_unique<test::LatentEffect>(300));
    harness.put_clip(1, {note(100, 10), note(1100, 10)}, 3840);
    harness.place(0, 1, 0, 3840);
    harness.settle();
    harness.play();
    harness.steps(std::vector<std::size_t>(5, 2048));

    // Removed as the audio-thread apply removes a device with latency that may still sound.
    harness.remove_latent_device(0, 1);
    harness.steps(std::vector<std::size_t>(1, 100));
    EXPECT_EQ(harness.sounding_frames(), (std::vector<std::size_t>{2500 + 300}));
    EXPECT_FLOAT_EQ(harness.heard_left[2800], 1.0F);
    EXPECT_EQ(harness.track(0).tails.count, 1u);

    // When the track falls silent before it has taken the delay over, the delay goes at once,
    // and the device with it.
    harness.track(0).mute = true;
    harness.steps(std::vector<std::size_t>(4, 2048));
    EXPECT_EQ(harness.track(0).tails.count, 0u);
    EXPECT_TRUE(harness.removed.consumer.pop().has_value());
}

}  // namespace
}  // namespace norva

namespace norva {
namespace {

// A removed device with latency on a track that stays heard: once its own sound has faded, the
// track takes its delay over a ramp at a time, rendering again the frames its line jumps over,
// so that the click train comes out whole, and the device goes while the track still plays.
TEST(TrackScenes, RemovedLatentEffectHandsItsDelayToTheTrackWhileHeard) {
    TrackHarness harness;
    harness.add_track(0);
    harness.add_track(1);
    harness.track(0).chain[1] = test::slot_of(std::make_unique<test::LatentEffect>(500));
    // What follows the device hears the frames it jumps over, in order, before the next ones.
    harness.track(0).chain[2] = test::slot_of(std::make_unique<test::LatentEffect>(50));
    // The silent track sets the song's longest delay.
    harness.track(1).chain[1] = test::slot_of(std::make_unique<test::LatentEffect>(1200));
    harness.place_click_train(0, 1, 7);
    harness.settle();
    harness.play();
    const std::vector<std::size_t> sizes{333, 64, 1000, 17, 512, 256, 700, 129, 31};
    harness.steps(sizes);

    harness.remove_latent_device(0, 1);
    for (int round = 0; round < 4; ++round) {
        harness.steps(sizes);
        ASSERT_EQ(harness.graph.latency().longest_track_delay, 1200u);
    }
    EXPECT_EQ(harness.track(0).tails.count, 0u);
    EXPECT_TRUE(harness.removed.consumer.pop().has_value());
    EXPECT_EQ(harness.track(0).render.delay.current, 1200u - 50);

    const std::vector<std::size_t> expected = harness.click_train_frames(7, 1200);
    ASSERT_EQ(harness.sounding_frames(), expected);
    for (const std::size_t frame : expected) {
        EXPECT_FLOAT_EQ(harness.heard_left[frame], 1.0F) << frame;
    }
}

}  // namespace
}  // namespace norva
