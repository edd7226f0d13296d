// Songs fed as the page feeds them, as frames, and heard through a real instrument: notes start on
// their frame across tempo changes, loops and uneven blocks, and stop with the transport.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "engine/control/inbox.hpp"
#include "engine/engine.hpp"
#include "engine/render/renderer.hpp"
#include "tests/engine/control/inbox_harness.hpp"

namespace norva {
namespace {

// One track with the built-in synth and a bar-long clip with one note at `note_tick`.
std::vector<EngineMessage> song(Tick note_tick, double tempo, std::optional<TickRange> loop,
                                Tick note_length = 240) {
    msg::SetMidiClip clip{.clip = 0, .length = 3840};
    clip.notes = ListChunk<WireNote>::whole(
        {{.start = note_tick, .length = note_length, .pitch = 69, .velocity = 100}});
    msg::SetTrackPlacements placements{.track = 0};
    placements.placements =
        ListChunk<WirePlacement>::whole({{.id = 1, .clip = 0, .start = 0, .length = 3840}});
    return {msg::Reset{.epoch = 1},
            msg::SetTransport{.tempo = tempo},
            msg::SetLoop{.on = loop.has_value(), .range = loop.value_or(TickRange{})},
            msg::AddTrack{.track = 0},
            msg::InsertDevice{.track = 0, .slot = 0, .kind = DeviceKind::OscSynth},
            std::move(clip),
            std::move(placements),
            msg::Play{.tick = 0}};
}

struct Heard {
    std::vector<float> left;
    // The frames at which sound begins after at least 100 silent frames.
    std::vector<std::size_t> onsets;
};

using Between = std::vector<std::pair<std::size_t, std::vector<EngineMessage>>>;

// Renders `frames` frames in the given block sizes, in turn; `between` may feed more frames after
// the blocks that end at given frames.
Heard render(std::vector<EngineMessage> messages, std::size_t total,
             std::vector<std::size_t> blocks = {256}, Between between = {}) {
    auto engine = Engine::create(48000.0F);
    EXPECT_TRUE(engine.has_value());
    EXPECT_TRUE(engine->inbox->feed(test::frames(1, std::move(messages))));
    Heard heard;
    for (std::size_t index = 0; heard.left.size() < total; ++index) {
        for (auto& [frame, later] : between) {
            if (heard.left.size() == frame) {
                EXPECT_TRUE(engine->inbox->feed(test::frames(1, std::move(later))));
            }
        }
        engine->inbox->flush();
        engine->renderer->apply_commands();
        const std::size_t n = engine->renderer->render(blocks[index % blocks.size()]);
        const auto left = engine->renderer->left();
        heard.left.insert(heard.left.end(), left.begin(), left.begin() + n);
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_TRUE(std::isfinite(left[i]));
            EXPECT_LE(std::fabs(left[i]), OUTPUT_CEILING);
        }
    }
    std::size_t quiet = 100;
    for (std::size_t i = 0; i < heard.left.size(); ++i) {
        if (heard.left[i] != 0.0F && quiet >= 100) {
            heard.onsets.push_back(i);
        }
        quiet = heard.left[i] == 0.0F ? quiet + 1 : 0;
    }
    return heard;
}

// The first sample of a note may be exactly 0 when the envelope starts from silence.
void expect_onsets(const std::vector<std::size_t>& heard, const std::vector<std::size_t>& frames) {
    ASSERT_EQ(heard.size(), frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_GE(heard[i], frames[i]);
        EXPECT_LE(heard[i], frames[i] + 1);
    }
}

TEST(WireSong, NotesStartOnTheirFrameAtAnyTempo) {
    // 120 BPM: 25 frames a tick; 90 BPM: 33 1/3.
    expect_onsets(render(song(960, 120.0, std::nullopt), 40000).onsets, {24000});
    expect_onsets(render(song(960, 90.0, std::nullopt), 40000).onsets, {32000});
}

TEST(WireSong, ALoopPlaysItsNotesOnEveryPass) {
    // The loop [0, 1920) is 48000 frames long.
    expect_onsets(render(song(960, 120.0, TickRange{0, 1920}), 130000).onsets,
                  {24000, 72000, 120000});
}

TEST(WireSong, ATempoChangeWhilePlayingMovesLaterNotes) {
    // At frame 12032 (tick 481.28) the tempo halves: the remaining 478.72 ticks take 50 frames
    // each.
    const auto heard = render(song(960, 120.0, std::nullopt), 40000, {256},
                              Between{{12032, {msg::SetTransport{.tempo = 60.0}}}});
    expect_onsets(heard.onsets, {35968});
}

TEST(WireSong, UnevenBlocksMoveNoNote) {
    const auto even = render(song(1001, 120.0, TickRange{0, 1920}), 100000);
    const auto uneven = render(song(1001, 120.0, TickRange{0, 1920}), 100000, {1, 2047, 300, 77});
    expect_onsets(even.onsets, {25025, 73025});
    EXPECT_EQ(uneven.onsets, even.onsets);
}

TEST(WireSong, StoppingEndsTheNote) {
    // The note starts at frame 0 and would last to frame 90000; the stop comes at frame 2048.
    auto messages = song(0, 120.0, std::nullopt, 3600);
    const auto heard =
        render(std::move(messages), 30000, {256}, Between{{2048, {msg::StopPlaying{}}}});
    // The synth's release takes a little over 0.3 s.
    EXPECT_NE(heard.left[2047], 0.0F);
    for (std::size_t i = 20000; i < 30000; ++i) {
        ASSERT_EQ(heard.left[i], 0.0F) << i;
    }
}

TEST(WireSong, ALaneSetOrRemovedWhilePlayingTakesEffect) {
    // The note sounds from frame 0 to 90000; a volume lane at -96 dB silences the track from
    // frame 9728 until it is removed at 19200, each change within a 5 ms ramp.
    msg::SetAutomationLane lane{.lane = 1, .owner = 0, .target = {.kind = LaneTargetKind::Volume}};
    lane.points = ListChunk<WirePoint>::whole({{.tick = 0, .value = -96.0F}});
    const auto heard =
        render(song(0, 120.0, std::nullopt, 3600), 28800, {256},
               Between{{9728, {std::move(lane)}}, {19200, {msg::RemoveAutomationLane{.lane = 1}}}});
    const auto sounds = [&](std::size_t from, std::size_t to) {
        return std::any_of(heard.left.begin() + static_cast<std::ptrdiff_t>(from),
                           heard.left.begin() + static_cast<std::ptrdiff_t>(to),
                           [](float sample) { return sample != 0.0F; });
    };
    EXPECT_TRUE(sounds(4800, 9600));
    EXPECT_FALSE(sounds(12000, 19200));
    EXPECT_TRUE(sounds(24000, 28800));
}

// A synth through a filter whose cutoff a lane moves from 200 Hz to 4 kHz over two bars, set
// where its lane starts, under the given epoch.
std::vector<EngineMessage> filtered_song(std::uint16_t epoch) {
    constexpr std::uint32_t CUTOFF = 1;
    msg::SetMidiClip clip{.clip = 0, .length = 2 * 3840};
    std::vector<WireNote> notes;
    for (Tick beat = 0; beat < 8; ++beat) {
        notes.push_back({.start = beat * 960, .length = 900, .pitch = 48, .velocity = 100});
    }
    clip.notes = ListChunk<WireNote>::whole(std::move(notes));
    msg::SetTrackPlacements placements{.track = 0};
    placements.placements =
        ListChunk<WirePlacement>::whole({{.id = 1, .clip = 0, .start = 0, .length = 2 * 3840}});
    msg::SetAutomationLane cutoff{
        .lane = 1,
        .owner = 0,
        .target = {.kind = LaneTargetKind::DeviceParam, .slot = 1, .param = CUTOFF}};
    cutoff.points = ListChunk<WirePoint>::whole(
        {{.tick = 0, .value = 200.0F, .shape = 1}, {.tick = 7680, .value = 4000.0F}});
    return {msg::Reset{.epoch = epoch},
            msg::AddTrack{.track = 0},
            msg::InsertDevice{.track = 0, .slot = 0, .kind = DeviceKind::OscSynth},
            msg::InsertDevice{.track = 0,
                              .slot = 1,
                              .kind = DeviceKind::Filter,
                              .params = {{.id = CUTOFF, .value = 200.0F}}},
            std::move(clip),
            std::move(placements),
            std::move(cutoff)};
}

// Renders `frames` frames in blocks of 128.
std::vector<float> heard(Engine& engine, std::size_t frames) {
    std::vector<float> left;
    while (left.size() < frames) {
        engine.inbox->flush();
        engine.renderer->apply_commands();
        const std::size_t n = engine.renderer->render(128);
        left.insert(left.end(), engine.renderer->left().begin(),
                    engine.renderer->left().begin() + static_cast<std::ptrdiff_t>(n));
    }
    return left;
}

// The first song stops a bar in, where the second one's cutoff would stand at 900 Hz: the second
// one stands at its own start, as in a new engine, and plays from there as it does alone.
TEST(WireSong, ASongPlayedAfterAnotherSoundsAsItDoesAlone) {
    auto alone = Engine::create(48000.0F);
    ASSERT_TRUE(alone.has_value());
    ASSERT_TRUE(alone->inbox->feed(test::frames(1, filtered_song(1))));
    heard(*alone, 4800);
    ASSERT_TRUE(alone->inbox->feed(test::frames(1, {msg::Play{.tick = 0}})));
    const std::vector<float> first = heard(*alone, 9600);

    auto after = Engine::create(48000.0F);
    ASSERT_TRUE(after.has_value());
    ASSERT_TRUE(after->inbox->feed(test::frames(1, filtered_song(1))));
    ASSERT_TRUE(after->inbox->feed(test::frames(1, {msg::Play{.tick = 0}})));
    heard(*after, 96000);
    ASSERT_TRUE(after->inbox->feed(test::frames(1, {msg::StopPlaying{}})));
    heard(*after, 4800);
    ASSERT_TRUE(after->inbox->feed(test::frames(2, filtered_song(2))));
    heard(*after, 4800);
    ASSERT_TRUE(after->inbox->feed(test::frames(2, {msg::Play{.tick = 0}})));
    const std::vector<float> second = heard(*after, 9600);

    float largest = 0.0F;
    float loudest = 0.0F;
    for (std::size_t i = 0; i < first.size(); ++i) {
        largest = std::max(largest, std::fabs(first[i] - second[i]));
        loudest = std::max(loudest, std::fabs(first[i]));
    }
    RecordProperty("largest difference", std::to_string(largest));
    EXPECT_GT(loudest, 0.05F);
    // What is left comes of the lanes' grid of 64 samples, which the two engines meet at other
    // frames.
    EXPECT_LT(largest, 1e-4F);
}

}  // namespace
}  // namespace norva
