// Edits of a playing song on the audio side: devices inserted, removed and moved, clips replaced
// and removed while they sound, and clip notes on their frames across blocks, tempo, loops,
// stops and seeks.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "tests/engine/render/renderer_rig.hpp"

namespace norva {
namespace {

using namespace render_test;

// Doubles what passes through it.
class DoubleEffect final : public DeviceProcessor {
public:
    static inline const DeviceDescriptor DESCRIPTOR{.kind = 902, .role = DeviceRole::Effect};

    const DeviceDescriptor& descriptor() const noexcept override { return DESCRIPTOR; }
    void process(const BlockContext&, std::span<const DeviceEvent>, DeviceIo io) noexcept override {
        for (std::size_t i = 0; i < io.left.size(); ++i) {
            io.left[i] *= 2.0F;
            io.right[i] *= 2.0F;
        }
    }
    void set_param(std::uint32_t, float) noexcept override {}
    void reset() noexcept override {}
};

std::unique_ptr<ChainSlot> doubler() {
    auto slot = std::make_unique<ChainSlot>();
    slot->processor = std::make_unique<DoubleEffect>();
    return slot;
}

TEST(Renderer, OnlyNoteTakingDevicesSilenceTheNotesOfTheirTrack) {
    Rig rig;
    HoldInstrument* device = rig.add_instrument_track(0);
    rig.play(note_on(0));
    rig.cycle(512);
    rig.send(rt::InsertDevice{0, doubler(), std::nullopt, 1});
    rig.cycle(512);
    EXPECT_EQ(device->held_, 1u);
    EXPECT_FLOAT_EQ(rig.renderer->left()[511], 0.5F);

    auto other = std::make_unique<ChainSlot>();
    other->processor = std::make_unique<HoldInstrument>(0.1F);
    rig.send(rt::InsertDevice{0, std::move(other), std::nullopt, 2});
    rig.cycle(512);
    EXPECT_EQ(device->held_, 0u);
}

TEST(Renderer, ARemovedEffectRingsOutBeforeItGoesBack) {
    Rig rig;
    rig.add_instrument_track(0);
    rig.send(rt::InsertDevice{0, doubler(), std::nullopt, 1});
    rig.play(note_on(0));
    rig.cycle(512);
    rig.send(rt::RemoveDevice{1, 0});
    rig.renderer->apply_commands();
    EXPECT_FALSE(rig.retired.pop());  // kept on the track's tail list
    rig.renderer->render(128);
    EXPECT_FALSE(rig.removed.pop());
    rig.renderer->render(128);  // 256 frames: past the 240-frame ramp
    EXPECT_TRUE(rig.removed.pop());

    // Without sound there is nothing to ring out: the device goes back at once.
    rig.send(rt::InsertDevice{0, doubler(), std::nullopt, 1});
    rig.play(note_off(0));
    rig.send(rt::SetTrackMix{true, 0, 1.0F, 0.0F});
    for (int i = 0; i < 4; ++i) {
        rig.cycle(512);
    }
    rig.send(rt::RemoveDevice{1, 0});
    rig.renderer->apply_commands();
    EXPECT_TRUE(rig.retired.pop());
}

TEST(Renderer, DeviceEditsOnMissingTargetsChangeNothing) {
    Rig rig;
    HoldInstrument* device = rig.add_instrument_track(0, 0.25F);
    rig.send(rt::InsertDevice{0, doubler(), std::nullopt, 1});
    rig.send(rt::MoveDevice{0, 1, 0, std::nullopt, nullptr});  // onto an occupied slot
    rig.send(rt::SetDeviceParam{3, 0, 0, 0.9F});               // an empty slot
    rig.send(rt::SetDeviceBypass{false, 2, 0});
    rig.send(rt::InsertDevice{7, doubler(), std::nullopt, 0});  // no such track
    rig.play(note_on(0));
    rig.cycle(512);
    rig.cycle(512);
    EXPECT_EQ(device->held_, 1u);
    EXPECT_FLOAT_EQ(rig.renderer->left()[511], 0.5F);
}

// Remembers the last parameter change it was given.
class ParamSpy final : public DeviceProcessor {
public:
    static inline const DeviceDescriptor DESCRIPTOR{.kind = 903, .role = DeviceRole::Effect};

    const DeviceDescriptor& descriptor() const noexcept override { return DESCRIPTOR; }
    void process(const BlockContext&, std::span<const DeviceEvent> events,
                 DeviceIo) noexcept override {
        for (const DeviceEvent& event : events) {
            if (event.kind == DeviceEvent::Kind::ParamChange) {
                set_param(event.id, event.value);
            }
        }
    }
    void set_param(std::uint32_t id, float value) noexcept override {
        last_param = id;
        last_value = value;
    }
    void reset() noexcept override {}

    std::uint32_t last_param = 0;
    float last_value = 0.0F;
};

std::unique_ptr<ChainSlot> spy(ParamSpy** out, bool compensated) {
    auto slot = std::make_unique<ChainSlot>();
    auto device = std::make_unique<ParamSpy>();
    *out = device.get();
    slot->processor = std::move(device);
    if (compensated) {
        slot->compensation = std::make_unique<CompensationState>();
    }
    return slot;
}

TEST(Renderer, ARemovedDevicesDelayedEventsGoOnToTheirTarget) {
    for (const bool heir : {false, true}) {
        Rig rig;
        rig.send(rt::AddTrack{Track::create(TrackKind::Midi, 0), std::nullopt, 0});
        ParamSpy* first = nullptr;
        ParamSpy* middle = nullptr;
        ParamSpy* target = nullptr;
        auto removed = spy(&first, true);
        // 100 frames ago an event for slot 2 was due in 50 frames' time.
        auto& ring = removed->compensation->events;
        ring.clock += 100;
        ring.entries[0] = {
            .due_frame = ring.clock - 50, .param = 3, .value = 0.7F, .slot = 2, .cancelled = false};
        ring.count = 1;
        auto heir_slot = spy(&middle, heir);
        CompensationState* heir_state = heir_slot->compensation.get();
        // Inserting at a slot cancels what waits for the slot's earlier device, so the event's
        // target comes first.
        rig.send(rt::InsertDevice{0, spy(&target, false), std::nullopt, 2});
        rig.send(rt::InsertDevice{0, std::move(heir_slot), std::nullopt, 1});
        rig.send(rt::InsertDevice{0, std::move(removed), std::nullopt, 0});
        rig.send(rt::RemoveDevice{0, 0});
        rig.renderer->apply_commands();
        if (heir) {
            // It waits in the next compensated device's ring, as old as it was.
            ASSERT_EQ(heir_state->events.count, 1u);
            EXPECT_EQ(heir_state->events.entries[0].slot, 2u);
            EXPECT_EQ(heir_state->events.entries[0].due_frame, heir_state->events.clock - 50);
            EXPECT_EQ(target->last_param, 0u);
        } else {
            EXPECT_EQ(target->last_param, 3u);
            EXPECT_FLOAT_EQ(target->last_value, 0.7F);
        }
    }
}

// A removed device's waiting changes that the next compensated device has no room for are
// applied at once, and the lanes of every slot they reached send their values again.
TEST(Renderer, ChangesAppliedAtOnceOnARemovalReArmTheLanesOfEverySlotTheyReach) {
    Rig rig;
    rig.send(rt::AddTrack{Track::create(TrackKind::Midi, 0), std::nullopt, 0});
    ParamSpy* first = nullptr;
    ParamSpy* middle = nullptr;
    ParamSpy* third = nullptr;
    ParamSpy* fourth = nullptr;
    auto removed = spy(&first, true);
    auto heir = spy(&middle, true);
    CompensationState& removed_state = *removed->compensation;
    CompensationState& heir_state = *heir->compensation;
    rig.send(rt::InsertDevice{0, spy(&third, false), std::nullopt, 2});
    rig.send(rt::InsertDevice{0, spy(&fourth, false), std::nullopt, 3});
    rig.send(rt::InsertDevice{0, std::move(heir), std::nullopt, 1});
    rig.send(rt::InsertDevice{0, std::move(removed), std::nullopt, 0});
    auto lane = std::make_unique<Lane>();
    lane->target = {.kind = LaneTargetKind::DeviceParam, .slot = 3, .param = 7};
    lane->points = {{.tick = 0, .value = 0.25F}};
    auto pages = std::make_unique<PageGrowth<Lane>>();
    pages->page = std::make_unique<Page<Lane>>();
    rig.send(rt::SetAutomationLane{std::move(lane), std::move(pages), 0});
    rig.cycle(128);
    ASSERT_EQ(fourth->last_param, 7u);

    // The heir's ring is full of other changes; 64 changes for slot 2 and then one for slot 3 wait
    // in the removed device.
    heir_state.events.count = 0;
    while (!heir_state.events.full()) {
        heir_state.events.push({heir_state.events.clock + 10'000, 99, 0.0F, 2, false});
    }
    removed_state.events.count = 0;
    for (std::uint32_t i = 0; i < 64; ++i) {
        removed_state.events.push({removed_state.events.clock + 10'000, 5, 0.5F, 2, false});
    }
    removed_state.events.push({removed_state.events.clock + 10'000, 8, 0.5F, 3, false});
    rig.send(rt::RemoveDevice{0, 0});
    rig.renderer->apply_commands();
    EXPECT_EQ(fourth->last_param, 8u);
    rig.cycle(128);
    EXPECT_EQ(fourth->last_param, 7u);
}

TEST(Renderer, ReplacingAPlayingClipKeepsTheNotesItStillHas) {
    Rig rig;
    HoldInstrument* device = rig.add_instrument_track(0);
    place_clip(rig, {{0, 7680, 60}, {0, 7680, 64}});
    rig.send(rt::Play{0});
    rig.cycle(512);
    ASSERT_EQ(device->held_, 2u);

    // The note of pitch 64 keeps sounding at another index; the one of pitch 60 is gone.
    rig.send(rt::SetClip{midi_clip({{0, 7680, 64}, {0, 960, 50}}), nullptr, 5});
    rig.cycle(512);
    EXPECT_EQ(device->held_, 1u);
    ASSERT_EQ(device->released_count_, 1u);
    EXPECT_EQ(device->released_[0], 129u);  // the plain voice of note 0

    rig.send(rt::RemoveClip{5});
    rig.cycle(512);
    EXPECT_EQ(device->held_, 0u);
    EXPECT_EQ(device->released_count_, 2u);
    EXPECT_EQ(device->released_[1], 130u);  // now note 0, under the voice it had
}

// A sounding note found again at another index keeps sounding, even when another note ends just
// where it starts.
TEST(Renderer, ANoteThatMovedIsFoundPastTheNotesEndingAtItsStart) {
    Rig rig;
    HoldInstrument* device = rig.add_instrument_track(0);
    place_clip(rig, {{0, 480, 60}, {480, 7200, 64}});
    rig.send(rt::Play{0});
    for (int block = 0; block < 32; ++block) {
        rig.cycle(512);
    }
    ASSERT_EQ(device->held_, 1u);
    ASSERT_EQ(device->released_count_, 1u);

    rig.send(rt::SetClip{midi_clip({{0, 100, 50}, {0, 480, 60}, {480, 7200, 64}}), nullptr, 5});
    rig.cycle(512);
    EXPECT_EQ(device->held_, 1u);
    EXPECT_EQ(device->released_count_, 1u);
}

// Plays one clip from the arrangement and returns the left output, rendered in the given block
// sizes, in turn, until `frames` frames are done.
std::vector<float> play_clip(std::vector<TestNote> notes, std::vector<std::size_t> blocks,
                             std::size_t frames, std::vector<RtCommand::Body> song = {}) {
    Rig rig;
    rig.add_instrument_track(0);
    place_clip(rig, std::move(notes));
    for (auto& body : song) {
        rig.send(std::move(body));
    }
    rig.send(rt::Play{0});
    std::vector<float> out;
    for (std::size_t index = 0; out.size() < frames; ++index) {
        const std::size_t n = rig.cycle(blocks[index % blocks.size()]);
        out.insert(out.end(), rig.renderer->left().begin(), rig.renderer->left().begin() + n);
    }
    out.resize(frames);
    return out;
}

std::vector<std::size_t> onsets_of(const std::vector<float>& out) {
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] != 0.0F && (i == 0 || out[i - 1] == 0.0F)) {
            found.push_back(i);
        }
    }
    return found;
}

TEST(Renderer, ClipNotesStartOnTheirFrameWhateverTheBlockSizes) {
    // At 120 BPM a tick is 25 frames: ticks 960, 1000 and 2001 are frames 24000, 25000, 50025.
    const std::vector<TestNote> notes{{960, 20, 60}, {1000, 40, 62}, {2001, 10, 64}};
    const auto even = play_clip(notes, {512}, 60000);
    EXPECT_EQ(onsets_of(even), (std::vector<std::size_t>{24000, 25000, 50025}));
    const auto uneven = play_clip(notes, {1, 700, 2048, 3, 333, 1500}, 60000);
    EXPECT_EQ(uneven, even);
}

TEST(Renderer, ClipNotesFollowTempoChangesAndLoops) {
    // 240 BPM from the start: 12.5 frames a tick; the loop [0, 1920) wraps at frame 24000.
    const auto out = play_clip({{960, 20, 60}}, {512, 97}, 50000, [] {
        std::vector<RtCommand::Body> song;
        song.emplace_back(rt::SetTransport{Quantize::Bar, {4, 4}, 240.0});
        song.emplace_back(rt::SetLoop{true, 0, 1920});
        return song;
    }());
    EXPECT_EQ(onsets_of(out), (std::vector<std::size_t>{12000, 36000}));
}

TEST(Renderer, StopAndSeekEndEveryClipNote) {
    Rig rig;
    HoldInstrument* device = rig.add_instrument_track(0);
    place_clip(rig, {{0, 7680, 60}});
    rig.send(rt::Play{0});
    rig.cycle(512);
    ASSERT_EQ(device->held_, 1u);
    rig.send(rt::Stop{});
    rig.cycle(512);
    EXPECT_EQ(device->held_, 0u);

    rig.send(rt::Play{0});
    rig.cycle(512);
    ASSERT_EQ(device->held_, 1u);
    const std::size_t released = device->released_count_;
    rig.send(rt::Seek{7000});
    rig.cycle(512);
    EXPECT_EQ(device->released_count_, released + 1);
    EXPECT_EQ(device->held_, 0u);
}

TEST(Renderer, ATrackThatLeavesTheSongNoLongerPlaysItsClip) {
    Rig rig;
    rig.add_instrument_track(0);
    place_clip(rig, {{0, 7680, 60}});
    rig.send(rt::Play{0});
    rig.cycle(512);
    const Clip* clip = rig.renderer->song().clips.find(5);
    ASSERT_TRUE(clip->playing);
    rig.send(rt::RemoveTrack{0});
    rig.renderer->apply_commands();
    EXPECT_FALSE(clip->playing);
}

TEST(Renderer, StoppingReleasesALaunchedClipsNotesAndKeepsItLaunched) {
    Rig rig;
    HoldInstrument* device = rig.add_instrument_track(0);
    auto clip = midi_clip({{0, 3840, 60}});
    clip->looping = true;
    clip->loop_end = 3840;
    clip->length = 3840;
    auto growth = std::make_unique<PageGrowth<Clip>>();
    growth->page = std::make_unique<Page<Clip>>();
    rig.send(rt::SetClip{std::move(clip), std::move(growth), 5});
    rig.send(rt::SetLaunchSlot{0, 0, std::nullopt, 5});
    rig.send(rt::Launch{rt::LaunchOp::LaunchClip, 0, 0});
    rig.send(rt::Play{0});
    for (int i = 0; i < 4; ++i) {
        rig.cycle(512);
    }
    const Track& track = *rig.renderer->song().tracks[0];
    ASSERT_TRUE(track.launch.session.has_value());
    ASSERT_EQ(device->held_, 1u);

    rig.send(rt::Stop{});
    rig.cycle(512);
    EXPECT_EQ(device->held_, 0u);
    ASSERT_TRUE(track.launch.session.has_value());
    EXPECT_EQ(track.launch.session->clip, 5u);
}

TEST(Renderer, CommandsWithoutATargetHandBackWhatTheyCarry) {
    Rig rig;
    rig.send(rt::AddTrack{Track::create(TrackKind::Midi, 7), std::nullopt, 0});
    rig.renderer->apply_commands();
    auto stream = std::make_shared<StreamBuffer>(16, 2);
    struct Case {
        const char* name;
        RtCommand::Body body;
        std::size_t kind;  // of the record handed back
    };
    std::vector<Case> cases;
    cases.push_back({"a track beyond the table",
                     rt::AddTrack{Track::create(TrackKind::Midi, 0), std::nullopt, 100}, 1});
    cases.push_back({"a source beyond the table",
                     rt::AddAudioSource{std::make_unique<SourceRecord>(), std::nullopt, 100}, 5});
    cases.push_back(
        {"chunk slot 16", rt::SetSourceChunk{16, 0, std::make_unique<LoadedChunk>()}, 6});
    cases.push_back({"a stale stream generation", rt::SetTrackStream{0, 0, 6, stream}, 7});
    cases.push_back({"placements for a missing track", rt::SetTrackPlacements{{}, 9}, 8});
    cases.push_back({"a clip without its page", rt::SetClip{midi_clip({}), nullptr, 4096}, 3});
    for (auto& test : cases) {
        rig.send(std::move(test.body));
        rig.renderer->apply_commands();
        const auto back = rig.retired.pop();
        ASSERT_TRUE(back) << test.name;
        EXPECT_EQ(back->body.index(), test.kind) << test.name;
        EXPECT_FALSE(rig.retired.pop()) << test.name;
    }
    EXPECT_EQ(rig.renderer->song().tracks[0]->streams[0], nullptr);
    EXPECT_EQ(stream.use_count(), 1);  // the reference that went in came back and was dropped

    // Clearing key changes that were never set hands back nothing.
    rig.send(rt::SetKeyChanges{nullptr});
    rig.renderer->apply_commands();
    EXPECT_FALSE(rig.retired.pop());
}

TEST(Renderer, LaunchOperationsRequestPerTrack) {
    Rig rig;
    for (TrackIndex index = 0; index < 3; ++index) {
        rig.send(rt::AddTrack{Track::create(TrackKind::Midi, 0), std::nullopt, index});
    }
    rig.send(rt::SetLaunchSlot{1, 0, std::nullopt, 9});    // only track 0 has scene 1
    rig.send(rt::Launch{rt::LaunchOp::LaunchClip, 4, 2});  // track 2 becomes active
    rig.send(rt::Launch{rt::LaunchOp::LaunchScene, 1, 0});
    rig.send(rt::Launch{rt::LaunchOp::LaunchClip, 0, 7});  // no such track: nothing
    rig.renderer->apply_commands();
    const auto& tracks = rig.renderer->song().tracks;
    const auto launch = [&](TrackIndex index) { return tracks[index]->launch; };
    EXPECT_EQ(launch(0).request, LaunchRequest::Launch);
    EXPECT_EQ(launch(0).request_scene, 1);
    EXPECT_EQ(launch(1).request, LaunchRequest::None);  // idle, and no clip in the scene
    EXPECT_EQ(launch(2).request, LaunchRequest::Stop);  // active, and no clip in the scene

    rig.send(rt::Launch{rt::LaunchOp::BackToArrangement, 0, 0});
    rig.renderer->apply_commands();
    for (TrackIndex index : {0U, 2U}) {
        EXPECT_EQ(launch(index).request, LaunchRequest::None);
        EXPECT_TRUE(launch(index).back_to_arrangement);
    }
    EXPECT_FALSE(launch(1).back_to_arrangement);

    rig.send(rt::Launch{rt::LaunchOp::StopAll, 0, 0});
    rig.renderer->apply_commands();
    EXPECT_EQ(launch(0).request, LaunchRequest::Stop);
    EXPECT_EQ(launch(1).request, LaunchRequest::None);
}

std::unique_ptr<Lane> mixer_lane(LaneTargetKind kind, float value, TrackIndex owner = 0) {
    auto lane = std::make_unique<Lane>();
    lane->owner = owner;
    lane->target = {.kind = kind};
    lane->points = {{.tick = 0, .value = value}};
    return lane;
}

// A lane whose values move from `from` to `to` over the first bar, in a straight line.
std::unique_ptr<Lane> moving_lane(LaneTargetKind kind, float from, float to, TrackIndex owner = 0) {
    auto lane = mixer_lane(kind, from, owner);
    lane->points = {{.tick = 0, .value = from, .shape = 1}, {.tick = 3840, .value = to}};
    return lane;
}

// Installs a lane at `id`, with the page it needs when it is the first there.
void set_lane(Rig& rig, std::unique_ptr<Lane> lane, LaneIndex id = 0) {
    auto pages = std::make_unique<PageGrowth<Lane>>();
    pages->page = std::make_unique<Page<Lane>>();
    rig.send(rt::SetAutomationLane{std::move(lane), std::move(pages), id});
}

// The largest second difference of both channels over blocks of 128 frames, from a held note
// under a playing lane (or none), through `edit` after the fourth block and `later` a block after
// it, to 16 blocks later.
float largest_bend(std::unique_ptr<Lane> first, const std::function<void(Rig&)>& edit,
                   std::vector<float>* output = nullptr,
                   const std::function<void(Rig&)>& later = {}) {
    Rig rig;
    rig.add_instrument_track(0, 0.2F);
    if (first != nullptr) {
        set_lane(rig, std::move(first));
    }
    rig.send(rt::Play{0});
    rig.play(note_on(0));
    for (int block = 0; block < 4; ++block) {  // The track's fade-in passes.
        rig.cycle(128);
    }
    std::vector<float> left;
    std::vector<float> right;
    for (int block = 0; block < 16; ++block) {
        if (block == 1) {
            edit(rig);
        }
        if (block == 2 && later) {
            later(rig);
        }
        rig.cycle(128);
        left.insert(left.end(), rig.renderer->left().begin(), rig.renderer->left().begin() + 128);
        right.insert(right.end(), rig.renderer->right().begin(),
                     rig.renderer->right().begin() + 128);
    }
    float largest = 0.0F;
    for (const auto* channel : {&left, &right}) {
        for (std::size_t i = 1; i + 1 < channel->size(); ++i) {
            largest = std::max(
                largest, std::abs((*channel)[i + 1] - 2.0F * (*channel)[i] + (*channel)[i - 1]));
        }
    }
    if (output != nullptr) {
        *output = left;
        output->insert(output->end(), right.begin(), right.end());
    }
    return largest;
}

float largest_bend(LaneTargetKind kind, float value, const std::function<void(Rig&)>& edit,
                   std::vector<float>* output = nullptr, TrackIndex owner = 0) {
    return largest_bend(mixer_lane(kind, value, owner), edit, output);
}

// A gain that jumps by half under a level of 0.2 bends the output by 0.1 in one frame; over the
// ramp of 240 frames it bends by 0.1 / 240 at each end.
TEST(Renderer, AMixerLaneReplacedOrRemovedWhileItPlaysGlides) {
    struct Case {
        const char* name;
        LaneTargetKind kind;
        float first;
        std::function<void(Rig&)> edit;
        TrackIndex owner = 0;
    };
    const auto replace = [](LaneTargetKind kind, float value, TrackIndex owner = 0) {
        return [=](Rig& rig) {
            rig.send(rt::SetAutomationLane{mixer_lane(kind, value, owner), nullptr, 0});
        };
    };
    const auto under_tempo_change = [&](Rig& rig) {
        rig.send(rt::SetTransport{.tempo = 77.0});
        replace(LaneTargetKind::Volume, -6.0F)(rig);
    };
    const auto under_fader_move = [&](Rig& rig) {
        rig.send(rt::SetVolumePan{.owner = 0, .volume = 1.0F});
        replace(LaneTargetKind::Volume, -12.0F)(rig);
    };
    const auto remove = [](Rig& rig) { rig.send(rt::RemoveAutomationLane{0}); };
    const std::vector<Case> cases{
        {"volume replaced", LaneTargetKind::Volume, 0.0F, replace(LaneTargetKind::Volume, -6.0F)},
        {"volume removed", LaneTargetKind::Volume, -6.0F, remove},
        {"pan replaced", LaneTargetKind::Pan, 0.0F, replace(LaneTargetKind::Pan, 1.0F)},
        {"pan removed", LaneTargetKind::Pan, -1.0F, remove},
        {"volume replaced by pan", LaneTargetKind::Volume, -6.0F,
         replace(LaneTargetKind::Pan, 1.0F)},
        {"volume replaced under a tempo change", LaneTargetKind::Volume, 0.0F, under_tempo_change},
        {"volume replaced as the fader moves", LaneTargetKind::Volume, -6.0F, under_fader_move},
        {"master volume replaced", LaneTargetKind::Volume, 0.0F,
         replace(LaneTargetKind::Volume, -6.0F, MASTER_TRACK), MASTER_TRACK},
    };
    for (const Case& c : cases) {
        const float bend = largest_bend(c.kind, c.first, c.edit, nullptr, c.owner);
        RecordProperty(c.name, std::to_string(bend));
        EXPECT_LT(bend, 0.002F) << c.name;
    }
}

// Whatever lane arrives, flat or moving, where there was none or another, once or twice within
// the ramp, the gain moves from where it is over at least the ramp of 240 frames. From 0 dB to
// -40 dB under a level of 0.2 the output falls by 0.198: by 0.198 / 240 a frame over the ramp, but
// by 0.003 over 64 frames, the most a ramp event alone would take.
TEST(Renderer, AMixerLaneThatMovesOrArrivesWhileItPlaysGlides) {
    using Kind = LaneTargetKind;
    const auto replace = [](std::function<std::unique_ptr<Lane>()> lane) {
        return [=](Rig& rig) { set_lane(rig, lane()); };
    };
    const auto volume_loud = [] { return moving_lane(Kind::Volume, 0.0F, -6.0F); };
    const auto volume_quiet = [] { return moving_lane(Kind::Volume, -40.0F, -30.0F); };
    const auto pan_moving = [] { return moving_lane(Kind::Pan, 1.0F, 0.5F); };
    const auto volume_flat = [] { return mixer_lane(Kind::Volume, 0.0F); };
    struct Case {
        const char* name;
        std::function<std::unique_ptr<Lane>()> first;
        std::function<void(Rig&)> edit;
        // A block after `edit`, within its ramp.
        std::function<void(Rig&)> later = {};
    };
    const std::vector<Case> cases{
        {"flat volume replaced by a moving one", volume_flat, replace(volume_quiet)},
        {"moving volume replaced by another", volume_loud, replace(volume_quiet)},
        {"flat pan replaced by a moving one", [] { return mixer_lane(Kind::Pan, -1.0F); },
         replace(pan_moving)},
        {"moving volume added", nullptr, replace(volume_quiet)},
        {"flat volume added", nullptr, replace(volume_flat)},
        {"moving pan added", nullptr, replace(pan_moving)},
        {"moving volume removed", volume_quiet,
         [](Rig& rig) { rig.send(rt::RemoveAutomationLane{0}); }},
        {"volume replaced twice", volume_flat, replace(volume_quiet), replace(volume_loud)},
        {"volume added, then replaced", nullptr, replace(volume_flat), replace(volume_quiet)},
    };
    for (const Case& c : cases) {
        const float bend = largest_bend(c.first ? c.first() : nullptr, c.edit, nullptr, c.later);
        RecordProperty(c.name, std::to_string(bend));
        EXPECT_LT(bend, 0.002F) << c.name;
    }
}

// A lane replaced by one of the same points plays on exactly as if nothing had happened.
TEST(Renderer, AMixerLaneReplacedByItsEqualPlaysOnUnchanged) {
    std::vector<float> kept;
    std::vector<float> replaced;
    largest_bend(
        LaneTargetKind::Volume, -6.0F, [](Rig&) {}, &kept);
    largest_bend(
        LaneTargetKind::Volume, -6.0F,
        [](Rig& rig) {
            rig.send(rt::SetAutomationLane{mixer_lane(LaneTargetKind::Volume, -6.0F), nullptr, 0});
        },
        &replaced);
    EXPECT_EQ(kept, replaced);
}

}  // namespace
}  // namespace norva
