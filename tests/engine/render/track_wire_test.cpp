// Songs fed as wire frames to a whole engine, with a real instrument: the first sound of each
// note lands on its frame, whatever the block sizes, across a loop and for a launched clip.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/control/inbox.hpp"
#include "engine/engine.hpp"
#include "engine/render/renderer.hpp"
#include "tests/engine/control/inbox_harness.hpp"

namespace norva {
namespace {

// Renders `total` frames in blocks that cycle through `sizes`, and returns the left channel.
std::vector<float> render(Engine& engine, std::size_t total, std::span<const std::size_t> sizes) {
    std::vector<float> heard;
    for (std::size_t block = 0; heard.size() < total; ++block) {
        engine.inbox->flush();
        engine.renderer->apply_commands();
        const std::size_t n = engine.renderer->render(sizes[block % sizes.size()]);
        heard.insert(heard.end(), engine.renderer->left().begin(),
                     engine.renderer->left().begin() + static_cast<std::ptrdiff_t>(n));
    }
    return heard;
}

// The first frame at or after `from` that is not silent.
std::size_t onset(const std::vector<float>& heard, std::size_t from) {
    for (std::size_t i = from; i < heard.size(); ++i) {
        if (std::fabs(heard[i]) > 1e-7F) {
            return i;
        }
    }
    return heard.size();
}

msg::SetMidiClip clip_with(ClipIndex id, Tick start) {
    msg::SetMidiClip clip{.clip = id, .length = 1920};
    clip.notes =
        ListChunk<WireNote>::whole({{.start = start, .length = 240, .pitch = 57, .velocity = 110}});
    return clip;
}

// The first frame that the instrument sounds for a note at `tick` of an arrangement clip.
std::size_t arrangement_onset(Tick tick, std::span<const std::size_t> sizes) {
    auto engine = Engine::create(48000.0F);
    EXPECT_TRUE(engine.has_value());
    msg::SetTrackPlacements placements{.track = 0};
    placements.placements =
        ListChunk<WirePlacement>::whole({{.id = 1, .clip = 0, .start = 0, .length = 1920}});
    EXPECT_TRUE(engine->inbox->feed(
        test::frames(1, {msg::Reset{.epoch = 1}, msg::AddTrack{.track = 0},
                         msg::InsertDevice{.track = 0, .slot = 0, .kind = DeviceKind::OscSynth},
                         clip_with(0, tick), std::move(placements), msg::Play{.tick = 0}})));
    return onset(render(*engine, 30'000, sizes), 0);
}

TEST(TrackWire, NoteStartsOnItsFrameWhateverTheBlockSizes) {
    const std::vector<std::size_t> even{2048};
    const std::vector<std::size_t> uneven{1, 333, 2048, 17, 1024, 999, 64};
    // The instrument's own first sound of a note on frame 0.
    const std::size_t own = arrangement_onset(0, even);
    ASSERT_LT(own, 8u);
    // Tick 480 at 25 frames a tick; the play starts with the first block.
    EXPECT_EQ(arrangement_onset(480, even), 12'000u + own);
    EXPECT_EQ(arrangement_onset(480, uneven), 12'000u + own);
    EXPECT_EQ(arrangement_onset(1000, uneven), 25'000u + own);
}

TEST(TrackWire, LaunchedClipStartsOnTheNextBar) {
    auto engine = Engine::create(48000.0F);
    ASSERT_TRUE(engine.has_value());
    ASSERT_TRUE(engine->inbox->feed(test::frames(
        1, {msg::Reset{.epoch = 1}, msg::AddTrack{.track = 0},
            msg::InsertDevice{.track = 0, .slot = 0, .kind = DeviceKind::OscSynth}, clip_with(3, 0),
            msg::SetLaunchSlot{.track = 0, .scene = 1, .clip = 3}, msg::Play{.tick = 0}})));
    const std::vector<std::size_t> sizes{500, 1200, 77};
    std::vector<float> heard = render(*engine, 30'000, sizes);
    EXPECT_EQ(onset(heard, 0), heard.size());
    ASSERT_TRUE(engine->inbox->feed(test::frames(1, {msg::LaunchClip{.track = 0, .scene = 1}})));
    const std::vector<float> later = render(*engine, 80'000, sizes);
    heard.insert(heard.end(), later.begin(), later.end());
    // Bar quantize in 4/4: the next bar after about tick 1200 is tick 3840, frame 96000.
    EXPECT_EQ(onset(heard, 0), 96'000u + arrangement_onset(0, sizes));
}

}  // namespace
}  // namespace norva

namespace norva {
namespace {

// Two tracks play the same note; the second has a limiter with look-ahead after its synth. Only
// `heard` is left unmuted.
std::size_t aligned_onset(TrackIndex heard, std::uint32_t* output_latency) {
    auto engine = Engine::create(48000.0F);
    EXPECT_TRUE(engine.has_value());
    std::vector<EngineMessage> song{msg::Reset{.epoch = 1}, clip_with(0, 480)};
    for (TrackIndex track : {0U, 1U}) {
        msg::SetTrackPlacements placements{.track = track};
        placements.placements = ListChunk<WirePlacement>::whole(
            {{.id = track + 1, .clip = track, .start = 0, .length = 1920}});
        song.push_back(msg::AddTrack{.track = track});
        song.push_back(msg::InsertDevice{.track = track, .slot = 0, .kind = DeviceKind::OscSynth});
        song.push_back(msg::SetTrackMix{.track = track, .mute = track != heard});
        if (track == 1) {
            song.push_back(clip_with(1, 480));
            song.push_back(msg::InsertDevice{.track = 1, .slot = 1, .kind = DeviceKind::Ceiling});
        }
        song.push_back(std::move(placements));
    }
    song.push_back(msg::Play{.tick = 0});
    EXPECT_TRUE(engine->inbox->feed(test::frames(1, std::move(song))));
    const std::vector<std::size_t> sizes{700, 2048, 13};
    const std::size_t found = onset(render(*engine, 30'000, sizes), 0);
    *output_latency = engine->renderer->output_latency();
    return found;
}

TEST(TrackWire, TracksWithAndWithoutLookAheadLineUp) {
    std::uint32_t latency = 0;
    const std::size_t plain = aligned_onset(0, &latency);
    const std::size_t limited = aligned_onset(1, &latency);
    ASSERT_GT(latency, 0u);
    EXPECT_EQ(plain, limited);
    // Both reach the output the limiter's look-ahead after the note's frame.
    EXPECT_EQ(plain, 12'000u + latency + arrangement_onset(0, std::vector<std::size_t>{2048}));
}

}  // namespace
}  // namespace norva
