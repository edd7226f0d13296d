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

}  // namespace
}  // namespace norva
