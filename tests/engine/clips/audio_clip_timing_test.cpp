// Audio clips on tick mappings whose beats fall between frames: each starts on the frame that its
// tick falls on, plays its source sample for sample, and leaves nothing after its end, at every
// tempo, rate and block size of the timing table and through tempo changes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/clips/audio_clip_player.hpp"
#include "tests/engine/render/timing_table.hpp"
#include "tests/engine/render/track_harness.hpp"

namespace norva {
namespace {

using test::TrackHarness;
using timing_test::TimingCase;

constexpr ClipIndex CLIP = 5;
constexpr ClipIndex SILENT_CLIP = 6;

// The frame a tick falls on when the transport started at tick 0 on frame 0: rounded down.
std::size_t frame_of_tick(Tick tick, const TimingCase& timing) {
    const double samples_per_tick = timing.sample_rate * 60.0 / (timing.bpm * 960.0);
    return static_cast<std::size_t>(std::floor(static_cast<double>(tick) * samples_per_tick));
}

// Source frames that a placement of `frames` covers, in ticks, as a placement is measured.
Tick ticks_of(std::size_t frames, const TimingCase& timing) {
    return static_cast<Tick>(
        std::round(static_cast<double>(frames) * timing.bpm * 960.0 / (timing.sample_rate * 60.0)));
}

std::size_t fade_of(const TimingCase& timing) {
    return static_cast<std::size_t>(std::max(1.0, std::round(timing.sample_rate * 0.002)));
}

// A tone whose every sample differs and whose first is not 0, so that a frame out of place or a
// clip that does not start shows.
std::vector<float> tone(std::size_t frames, double rate) {
    std::vector<float> samples(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        samples[i] = static_cast<float>(
            0.5 * std::sin(2.0 * std::numbers::pi * 997.0 * static_cast<double>(i) / rate + 1.0));
    }
    return samples;
}

struct TimedSong {
    explicit TimedSong(const TimingCase& conditions)
        : timing(conditions), harness(conditions.sample_rate) {
        harness.song->tempo = timing.bpm;
        harness.song->tracks[0] = Track::create(TrackKind::Audio, 3);
    }

    void place(ClipIndex clip, Tick start, std::uint64_t length, std::uint64_t offset = 0) {
        PlacementArray& placements = harness.track(0).placements;
        placements.push_back({.id = static_cast<std::uint32_t>(placements.size() + 1),
                              .clip = clip,
                              .start = start,
                              .unit = SpanUnit::Frames,
                              .offset = offset,
                              .length = length});
    }

    // Plays from tick 0 on the first frame heard, after a step in which the track fades in.
    void play() {
        harness.settle();
        harness.play();
    }

    // Renders in the case's blocks until `frames` have been heard since play.
    void render_until(std::size_t frames) {
        while (harness.heard_left.size() < frames) {
            harness.step(std::min(timing.block_frames, frames - harness.heard_left.size()));
        }
    }

    TimingCase timing;
    TrackHarness harness;
};

// `expected` is heard from frame `at` on: silent before, sample for sample once it has faded in,
// fading over its last 2 ms, and silent after. Where the next clip may cut it a few frames early,
// its last frames only stay under that fade.
void expect_played(const std::vector<float>& heard, std::size_t at,
                   const std::vector<float>& expected, std::size_t fade, bool may_be_cut = false) {
    ASSERT_GE(heard.size(), at + expected.size());
    const std::size_t n = expected.size();
    if (at > 0) {
        EXPECT_EQ(heard[at - 1], 0.0F) << "before the start";
    }
    EXPECT_NE(heard[at], 0.0F) << "on the start frame " << at;
    for (std::size_t k = fade + 1; k < n - fade; ++k) {
        ASSERT_EQ(heard[at + k], expected[k]) << "frame " << k << " of the clip";
    }
    for (std::size_t k = n - fade; k < n; ++k) {
        const float end_fade = static_cast<float>(n - k) / static_cast<float>(fade);
        if (may_be_cut) {
            ASSERT_LE(std::fabs(heard[at + k]), std::fabs(expected[k]) * end_fade + 1e-6F) << k;
        } else {
            ASSERT_EQ(heard[at + k], expected[k] * end_fade) << "frame " << k << " of the fade";
        }
    }
    for (std::size_t i = at + n; i < heard.size(); ++i) {
        ASSERT_EQ(heard[i], 0.0F) << "frame " << i - at - n << " after the end";
    }
}

class AudioClipTiming : public testing::TestWithParam<TimingCase> {};

TEST_P(AudioClipTiming, WholePlacementStartsOnItsTickFrameAndEndsWithItsClip) {
    const TimingCase timing = GetParam();
    const std::vector<float> source = tone(timing.sample_rate / 20, timing.sample_rate);
    const Tick start = 960;
    const Tick end = start + ticks_of(source.size(), timing);
    enum class Around { Alone, FollowedByAnotherClip, SplitInTwo };
    for (const Around around : {Around::Alone, Around::FollowedByAnotherClip, Around::SplitInTwo}) {
        SCOPED_TRACE(testing::Message() << "case " << static_cast<int>(around));
        TimedSong song(timing);
        song.harness.add_audio_clip(CLIP, 2, source, timing.sample_rate, true);
        song.harness.add_audio_clip(SILENT_CLIP, 3, std::vector<float>(source.size()),
                                    timing.sample_rate, true);
        if (around == Around::SplitInTwo) {
            // Cut in two: the second part goes on in the source where the first stops, from the
            // tick nearest to that frame.
            const std::size_t first = source.size() / 3;
            song.place(CLIP, start, first);
            song.place(CLIP, start + ticks_of(first, timing), source.size() - first, first);
        } else {
            song.place(CLIP, start, source.size());
        }
        if (around == Around::FollowedByAnotherClip) {
            song.place(SILENT_CLIP, end, source.size());
        }
        song.play();
        const std::size_t at = frame_of_tick(start, timing);
        song.render_until(at + 2 * source.size() + timing.block_frames);
        expect_played(song.harness.heard_left, at, source, fade_of(timing),
                      around == Around::FollowedByAnotherClip);
    }
}

TEST_P(AudioClipTiming, IntroPlaysBeforeASeamlessLoopThatPlaysAsTheEndlessSignal) {
    const TimingCase timing = GetParam();
    // An intro, then a period that the source repeats, looped once.
    const std::size_t intro = timing.sample_rate / 100;
    const std::size_t period = timing.sample_rate / 50;
    std::vector<float> source = tone(intro + period, timing.sample_rate);
    for (int copy = 0; copy < 3; ++copy) {
        source.insert(source.end(), source.begin() + static_cast<std::ptrdiff_t>(intro),
                      source.begin() + static_cast<std::ptrdiff_t>(intro + period));
    }
    TimedSong song(timing);
    song.harness.add_audio_clip(CLIP, 2, source, timing.sample_rate, true);
    AudioClip& clip = *song.harness.song->clips.find(CLIP)->audio;
    clip.looping = true;
    clip.loop_start = intro;
    clip.loop_end = intro + period;
    // Played for five passes of the loop: the source holds four.
    const std::size_t length = intro + 5 * period;
    const Tick start = 3 * 960;
    song.place(CLIP, start, length);
    song.play();
    const std::size_t at = frame_of_tick(start, timing);
    song.render_until(at + length + timing.sample_rate / 20);

    std::vector<float> endless(length);
    for (std::size_t k = 0; k < length; ++k) {
        endless[k] = source[k < intro ? k : intro + (k - intro) % period];
    }
    expect_played(song.harness.heard_left, at, endless, fade_of(timing));
}

TEST_P(AudioClipTiming, LaunchedClipSoundsFromItsLaunchFrame) {
    const TimingCase timing = GetParam();
    const std::vector<float> source = tone(timing.sample_rate / 20, timing.sample_rate);
    TimedSong song(timing);
    song.harness.add_audio_clip(CLIP, 2, source, timing.sample_rate, true);
    // The track plays the launch grid, where the clip was launched on the second beat.
    const Tick launch = 960;
    LaunchState& state = song.harness.track(0).launch;
    state.session_mode = true;
    state.session = LaunchedClip{.anchor = launch, .clip = CLIP};
    song.play();
    const std::size_t at = frame_of_tick(launch, timing);
    song.render_until(at + source.size() + timing.sample_rate / 20);
    expect_played(song.harness.heard_left, at, source, fade_of(timing));
}

TEST_P(AudioClipTiming, PlacementPlaysItsFramesThroughATempoChange) {
    const TimingCase timing = GetParam();
    const std::vector<float> source = tone(timing.sample_rate / 2, timing.sample_rate);
    for (const double factor : {0.5, 2.0}) {
        SCOPED_TRACE(testing::Message() << "tempo times " << factor);
        TimedSong song(timing);
        song.harness.add_audio_clip(CLIP, 2, source, timing.sample_rate, true);
        song.place(CLIP, 0, source.size());
        song.play();
        song.render_until(timing.sample_rate / 10);
        song.harness.song->tempo = timing.bpm * factor;
        song.render_until(source.size() + timing.sample_rate / 4);
        expect_played(song.harness.heard_left, 0, source, fade_of(timing));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, AudioClipTiming, testing::ValuesIn(timing_test::timing_cases()));

}  // namespace
}  // namespace norva
