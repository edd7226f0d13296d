// Audio clips as heard through an audio track without devices: sample for sample between the
// fades, at the right pitch from another rate, and back in time once a late stream arrives.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine/clips/audio_clip_player.hpp"
#include "engine/song/links.hpp"
#include "tests/engine/render/track_harness.hpp"

namespace norva {
namespace {

using test::TrackHarness;

constexpr std::size_t FADE = 96;  // 2 ms at 48000 Hz.

// A source whose every sample differs, so that a frame out of place shows.
std::vector<float> signal(std::size_t frames, double rate, double hertz) {
    std::vector<float> samples(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        samples[i] = static_cast<float>(
            0.5 * std::sin(2.0 * std::numbers::pi * hertz * static_cast<double>(i) / rate));
    }
    return samples;
}

struct AudioSong {
    explicit AudioSong(std::uint32_t source_rate, std::vector<float> source_samples,
                       bool chunked = true)
        : samples(std::move(source_samples)) {
        harness.add_audio_track(0, 5, 2, this->samples, source_rate, chunked);
        harness.demands = &demands.producer;
        harness.step(512);
        harness.heard_left.clear();
        harness.heard_right.clear();
    }

    std::vector<float> samples;
    SpscRing<SourceDemand>::Ends demands = SpscRing<SourceDemand>::create(64);
    TrackHarness harness;
};

TEST(AudioClip, PlaysSampleForSampleBetweenItsFades) {
    AudioSong song(48000, signal(20'000, 48000.0, 997.0));
    song.harness.play();
    song.harness.steps(std::vector<std::size_t>{100, 2048, 7, 2048, 2048, 2048, 2048, 2048, 2048,
                                                2048, 2048, 2048, 2048});
    const std::vector<float>& heard = song.harness.heard_left;
    for (std::size_t i = FADE; i < song.samples.size() - FADE; ++i) {
        ASSERT_EQ(heard[i], song.samples[i]) << i;
    }
    EXPECT_EQ(song.harness.heard_right[5000], song.samples[5000]);
    // It fades in from silence, and out over 2 ms where its placement ends.
    EXPECT_LT(std::fabs(heard[0]), 1e-6F);
    EXPECT_EQ(heard[song.samples.size() + FADE + 1], 0.0F);
}

TEST(AudioClip, AnotherRateKeepsItsPitch) {
    // 441 Hz at 44100 Hz, played for one second at 48000 Hz: 882 sign changes, not 960.
    AudioSong song(44100, signal(44'100 * 2, 44100.0, 441.0));
    song.harness.play();
    song.harness.steps(std::vector<std::size_t>(26, 2000));
    const std::vector<float>& heard = song.harness.heard_left;
    int crossings = 0;
    for (std::size_t i = 1000; i < 49'000; ++i) {
        crossings += (heard[i - 1] < 0.0F) != (heard[i] < 0.0F) ? 1 : 0;
    }
    EXPECT_NEAR(crossings, 882, 2);
    // The interpolation follows the ideal sine at the engine's rate.
    for (std::size_t i = 1000; i < 49'000; i += 7) {
        const double ideal =
            0.5 * std::sin(2.0 * std::numbers::pi * 441.0 * static_cast<double>(i) / 48000.0);
        ASSERT_NEAR(heard[i], ideal, 1e-3) << i;
    }
}

TEST(AudioClip, LateStreamComesBackInTime) {
    // No chunk: the voice asks for a stream, which arrives 4000 frames late.
    AudioSong song(48000, signal(48'000, 48000.0, 331.0), false);
    song.harness.play();
    song.harness.steps(std::vector<std::size_t>{2000, 2000});

    std::optional<SourceDemand> wanted;
    while (std::optional<SourceDemand> demand = song.demands.consumer.pop()) {
        if (demand->reposition) {
            wanted = demand;
        }
    }
    ASSERT_TRUE(wanted);
    EXPECT_EQ(wanted->source, 2u);
    EXPECT_EQ(wanted->track_generation, 3u);
    auto stream = std::make_shared<StreamBuffer>(48'000, 1);
    for (std::size_t i = 0; i + wanted->read_position < song.samples.size(); ++i) {
        stream->samples[i] = song.samples[wanted->read_position + i];
    }
    stream->generation.store(wanted->stream_generation);
    stream->write_position.store(song.samples.size() - wanted->read_position);
    song.harness.track(0).streams[wanted->stream_slot] = stream;

    song.harness.steps(std::vector<std::size_t>(6, 2000));
    const std::vector<float>& heard = song.harness.heard_left;
    // Silent while nothing was there, then on the timeline again after the data fade.
    EXPECT_EQ(heard[3000], 0.0F);
    for (std::size_t i = 4000 + 2 * FADE; i < 16'000; ++i) {
        ASSERT_EQ(heard[i], song.samples[i]) << i;
    }
}

TEST(AudioClip, StreamRunningDryCountsOneUnderrunThenOneAQuarterSecondWithoutData) {
    AudioSong song(48000, signal(48'000, 48000.0, 331.0), false);
    song.harness.play();
    song.harness.step(256);
    std::optional<SourceDemand> wanted;
    while (std::optional<SourceDemand> demand = song.demands.consumer.pop()) {
        wanted = demand->reposition ? demand : wanted;
    }
    ASSERT_TRUE(wanted);
    // Only the first 3000 frames come; those due while the stream was empty are skipped.
    auto stream = std::make_shared<StreamBuffer>(4096, 1);
    std::copy_n(song.samples.begin() + static_cast<std::ptrdiff_t>(wanted->read_position), 3000,
                stream->samples.begin());
    stream->generation.store(wanted->stream_generation);
    stream->write_position.store(3000);
    song.harness.track(0).streams[wanted->stream_slot] = stream;
    const auto underruns = [&] { return song.harness.status.underruns.load(); };

    song.harness.steps(std::vector<std::size_t>{1000, 1000});
    EXPECT_EQ(underruns(), 0u);
    song.harness.steps(std::vector<std::size_t>{1000, 1000, 1000});
    EXPECT_EQ(underruns(), 1u);
    // A quarter second of source frames without data, from frame 3000 on, counts once more.
    song.harness.steps(std::vector<std::size_t>(9, 1000));
    EXPECT_EQ(underruns(), 1u);
    song.harness.steps(std::vector<std::size_t>(2, 1000));
    EXPECT_EQ(underruns(), 2u);
}

}  // namespace
}  // namespace norva

namespace norva {
namespace {

TEST(AudioClip, AdjacentPlacementsGoOnAsOneOrStartAgain) {
    for (const std::uint64_t second_offset : {std::uint64_t{12'000}, std::uint64_t{0}}) {
        AudioSong song(48000, signal(20'000, 48000.0, 997.0));
        PlacementArray& placements = song.harness.track(0).placements;
        placements = {{.id = 1, .clip = 5, .start = 0, .unit = SpanUnit::Frames, .length = 12'000},
                      {.id = 2,
                       .clip = 5,
                       .start = 480,
                       .unit = SpanUnit::Frames,
                       .offset = second_offset,
                       .length = 8000}};
        song.harness.play();
        song.harness.steps(std::vector<std::size_t>(12, 2000));
        const std::vector<float>& heard = song.harness.heard_left;
        if (second_offset != 0) {
            // The second placement goes on in the source: no fade at the boundary.
            for (std::size_t i = FADE; i < 20'000 - FADE; ++i) {
                ASSERT_EQ(heard[i], song.samples[i]) << i;
            }
        } else {
            EXPECT_EQ(heard[11'000], song.samples[11'000]);
            for (std::size_t i = 12'000 + 2 * FADE; i < 19'000; ++i) {
                ASSERT_EQ(heard[i], song.samples[i - 12'000]) << i;
            }
        }
    }
}

}  // namespace
}  // namespace norva

namespace norva {
namespace {

TEST(AudioClip, PlacementShortenedWhilePlayingEndsAtItsNewEnd) {
    // Shortened at frame 4000 to end ahead, at 12000, or behind, at 2000.
    for (const std::size_t new_length : {std::size_t{12'000}, std::size_t{2000}}) {
        SCOPED_TRACE(testing::Message() << "shortened to " << new_length);
        AudioSong song(48000, signal(24'000, 48000.0, 997.0));
        song.harness.play();
        song.harness.steps(std::vector<std::size_t>(4, 1000));
        song.harness.track(0).placements[0].length = new_length;
        song.harness.steps(std::vector<std::size_t>(30, 1000));
        const std::vector<float>& heard = song.harness.heard_left;
        const std::size_t end = std::max<std::size_t>(new_length, 4000 + FADE);
        EXPECT_EQ(heard[3999], song.samples[3999]);
        if (new_length > 4000) {
            EXPECT_EQ(heard[end - FADE - 1], song.samples[end - FADE - 1]);
        }
        for (std::size_t i = end; i < heard.size(); ++i) {
            ASSERT_EQ(heard[i], 0.0F) << i;
        }
    }
}

TEST(AudioClip, LoopSeamWithAJumpDoesNotClickInsideItsFileAndStepsAsTheFileWhereItEndsIt) {
    // A rising ramp looped over its first 1000 frames, so that it jumps from 0.999 back to 0 at
    // every pass: in a source that rises on past the loop, and in one that ends with it, which
    // plays as the file repeated end to end.
    for (const std::size_t frames : {std::size_t{4000}, std::size_t{1000}}) {
        SCOPED_TRACE(testing::Message() << "a source of " << frames << " frames");
        std::vector<float> ramp(frames);
        for (std::size_t i = 0; i < ramp.size(); ++i) {
            ramp[i] = static_cast<float>(i) / 1000.0F;
        }
        AudioSong song(48000, ramp);
        AudioClip& clip = *song.harness.song->clips.find(5)->audio;
        clip.looping = true;
        clip.loop_start = 0;
        clip.loop_end = 1000;
        song.harness.track(0).placements[0].length = 4000;
        song.harness.play();
        song.harness.steps(std::vector<std::size_t>(4, 1000));
        const std::vector<float>& heard = song.harness.heard_left;
        if (frames == 1000) {
            for (std::size_t i = FADE + 1; i < 3500; ++i) {
                ASSERT_EQ(heard[i], ramp[i % 1000]) << i;
            }
            continue;
        }
        float largest = 0.0F;
        for (std::size_t i = FADE + 1; i < 3500; ++i) {
            largest = std::max(largest, std::fabs(heard[i] - heard[i - 1]));
        }
        // The jump of 1.0 is spread over the 96 frames of the seam.
        EXPECT_LT(largest, 1.0F / 96.0F + 0.002F);
        EXPECT_EQ(heard[1500], ramp[500]);
    }
}

}  // namespace
}  // namespace norva

namespace norva {
namespace {

TEST(AudioClip, ChunkArrivingLateFadesInOnTime) {
    AudioSong song(48000, signal(30'000, 48000.0, 523.0), false);
    song.harness.play();
    song.harness.steps(std::vector<std::size_t>{2000, 2000});
    auto chunk = std::make_unique<LoadedChunk>();
    chunk->samples = song.samples;
    chunk->length = song.samples.size();
    chunk->channels = 1;
    song.harness.song->sources[2]->chunks[3] = std::move(chunk);
    song.harness.steps(std::vector<std::size_t>(5, 2000));
    const std::vector<float>& heard = song.harness.heard_left;
    EXPECT_EQ(heard[3000], 0.0F);
    for (std::size_t i = 4000 + 2 * FADE; i < 14'000; ++i) {
        ASSERT_EQ(heard[i], song.samples[i]) << i;
    }
}

}  // namespace
}  // namespace norva
