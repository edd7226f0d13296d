// Loop seams and clip ends where a file ends: a loop over the whole file plays as the file
// repeated, every other loop is smoothed at its seam as one inside a longer file is, and a clip
// that plays once hears nothing after its end, at the engine's rate and at others.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

#include "engine/clips/audio_clip_player.hpp"
#include "tests/engine/render/track_harness.hpp"

namespace norva {
namespace {

using test::TrackHarness;

constexpr ClipIndex CLIP = 5;
constexpr std::uint32_t ENGINE_RATE = 48'000;

// Where a clip sits in its file, and how it repeats.
struct ClipShape {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    // The clip's loop, in frames of the clip.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> loop{};
    std::uint64_t placed_frames = 0;
};

// Renders `shape` over `file` at `source_rate` until it has ended, from frame 0 of the output.
std::vector<float> render(const std::vector<float>& file, std::uint32_t source_rate,
                          const ClipShape& shape) {
    TrackHarness harness(ENGINE_RATE);
    harness.add_audio_track(0, CLIP, 2, file, source_rate, true);
    AudioClip& clip = *harness.song->clips.find(CLIP)->audio;
    clip.source_offset = shape.offset;
    clip.length = shape.length;
    if (shape.loop) {
        clip.looping = true;
        clip.loop_start = shape.loop->first;
        clip.loop_end = shape.loop->second;
    }
    WirePlacement& placement = harness.track(0).placements[0];
    placement.offset = 0;
    placement.length = shape.placed_frames;
    harness.step(512);
    harness.heard_left.clear();
    harness.heard_right.clear();
    harness.play();
    const auto frames = static_cast<std::size_t>(static_cast<double>(shape.placed_frames) *
                                                 ENGINE_RATE / source_rate) +
                        2'000;
    while (harness.heard_left.size() < frames) {
        harness.step(333);
    }
    return harness.heard_left;
}

std::size_t fade_frames_at(std::uint32_t rate) {
    return static_cast<std::size_t>(std::max(1.0, std::round(rate * 0.002)));
}

// The largest second difference between frames [from, to).
float largest_bend(const std::vector<float>& heard, std::size_t from, std::size_t to) {
    float largest = 0.0F;
    for (std::size_t i = from + 1; i + 1 < to; ++i) {
        largest = std::max(largest, std::fabs(heard[i + 1] - 2.0F * heard[i] + heard[i - 1]));
    }
    return largest;
}

// A ramp from 0.1 to 0.5 over `frames`, which then rises on at its slope for `more`.
std::vector<float> ramp(std::size_t frames, std::size_t more) {
    std::vector<float> samples(frames + more);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] =
            static_cast<float>(0.1 + 0.4 * static_cast<double>(i) / static_cast<double>(frames));
    }
    return samples;
}

// Each loop of a ramp whose file ends where the loop ends, against the same loop in a file that
// rises on past it: both smooth the seam's step of 0.2 over 2 ms of source frames. A loop inside
// the file does the same, and a loop over the whole file steps as the file written out end to end.
TEST(LoopSeamWhereTheFileEnds, SmoothsEveryLoopButOneOverTheWholeFile) {
    enum class Shape {
        WholeFile,
        InsideToTheEnd,
        FromInsideLoopedWhole,
        FromInsideRepeated,
        Inside
    };
    for (const std::uint32_t source_rate : {48'000U, 44'100U, 96'000U}) {
        const std::uint64_t n = source_rate / 10;
        const std::vector<float> ends = ramp(n, 0);
        const std::vector<float> goes_on = ramp(n, n / 2);
        const std::size_t fade = fade_frames_at(ENGINE_RATE);
        for (const Shape shape :
             {Shape::WholeFile, Shape::InsideToTheEnd, Shape::FromInsideLoopedWhole,
              Shape::FromInsideRepeated, Shape::Inside}) {
            SCOPED_TRACE(testing::Message()
                         << "shape " << static_cast<int>(shape) << " at " << source_rate << " Hz");
            ClipShape clip{.length = n, .placed_frames = 3 * n};
            switch (shape) {
                case Shape::WholeFile:
                    clip.loop = {0, n};
                    break;
                case Shape::InsideToTheEnd:
                    clip.loop = {n / 2, n};
                    break;
                case Shape::FromInsideLoopedWhole:
                    clip = {.offset = n / 2,
                            .length = n / 2,
                            .loop = {{0, n / 2}},
                            .placed_frames = 3 * n / 2};
                    break;
                case Shape::FromInsideRepeated:
                    clip = {.offset = n / 2, .length = n / 2, .placed_frames = 3 * n / 2};
                    break;
                case Shape::Inside:
                    clip.loop = {n / 4, 3 * n / 4};
                    break;
            }
            const std::vector<float> heard = render(ends, source_rate, clip);
            const auto played = static_cast<std::size_t>(static_cast<double>(clip.placed_frames) *
                                                         ENGINE_RATE / source_rate);
            if (shape == Shape::WholeFile) {
                std::vector<float> written;
                for (int pass = 0; pass < 3; ++pass) {
                    written.insert(written.end(), ends.begin(), ends.end());
                }
                const std::vector<float> repeated =
                    render(written, source_rate, {.length = 3 * n, .placed_frames = 3 * n});
                float largest = 0.0F;
                for (std::size_t i = 0; i < heard.size(); ++i) {
                    largest = std::max(largest, std::fabs(heard[i] - repeated[i]));
                }
                EXPECT_LE(largest, source_rate == ENGINE_RATE ? 0.0F : 1e-3F);
                continue;
            }
            // The step is spread over the seam's source frames, which the output crosses at its
            // own rate.
            const float seam_frames = static_cast<float>(fade_frames_at(source_rate)) *
                                      static_cast<float>(ENGINE_RATE) /
                                      static_cast<float>(source_rate);
            EXPECT_LE(largest_bend(heard, 2 * fade, played - 2 * fade), 0.2F / seam_frames + 2e-4F);
            if (shape != Shape::Inside) {
                const std::vector<float> reference = render(goes_on, source_rate, clip);
                // Up to the end fade, after which the file that goes on is heard under it.
                float largest = 0.0F;
                for (std::size_t i = 0; i < played - 2 * fade; ++i) {
                    largest = std::max(largest, std::fabs(heard[i] - reference[i]));
                }
                // Where nothing follows the loop, its seam is smoothed against the line through
                // its last frames, or against the last frame itself when that is nearer the
                // loop's first: at most one step of the ramp apart.
                EXPECT_LE(largest, 0.4F / static_cast<float>(n) + 1e-6F)
                    << "against the file that goes on";
            }
        }
    }
}

// A clip that plays once and ends with its file, the whole file or from inside it: its last
// frames, under its end fade, are the same whatever its first frames hold, and at the engine's
// rate they are its own samples under the fade.
TEST(ClipEndingWithItsFile, PlaysOnceWithoutReadingPastItsEnd) {
    for (const std::uint32_t source_rate : {48'000U, 44'100U, 96'000U}) {
        const std::uint64_t n = source_rate / 10;
        std::vector<float> file(n);
        for (std::size_t i = 0; i < n; ++i) {
            file[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 997.0 *
                                                            static_cast<double>(i) / source_rate +
                                                        1.0));
        }
        for (const std::uint64_t offset : {std::uint64_t{0}, n / 2}) {
            SCOPED_TRACE(testing::Message()
                         << "from frame " << offset << " at " << source_rate << " Hz");
            const ClipShape clip{
                .offset = offset, .length = n - offset, .placed_frames = n - offset};
            std::vector<float> other_start = file;
            for (std::size_t i = offset; i < offset + 8; ++i) {
                other_start[i] = -other_start[i] - 0.3F;
            }
            const std::vector<float> heard = render(file, source_rate, clip);
            const std::vector<float> other = render(other_start, source_rate, clip);
            const auto played = static_cast<std::size_t>(
                std::ceil(static_cast<double>(n - offset) * ENGINE_RATE / source_rate));
            const std::size_t tail = 2 * fade_frames_at(ENGINE_RATE);
            ASSERT_GT(std::fabs(heard[played - tail]), 0.0F);
            for (std::size_t i = played - tail; i < heard.size(); ++i) {
                ASSERT_EQ(heard[i], other[i]) << "frame " << i;
            }
            if (source_rate == ENGINE_RATE) {
                const std::size_t fade = fade_frames_at(ENGINE_RATE);
                for (std::size_t k = played - fade; k < played; ++k) {
                    const float end_fade =
                        static_cast<float>(played - k) / static_cast<float>(fade);
                    ASSERT_EQ(heard[k], file[offset + k] * end_fade) << "frame " << k;
                }
            }
        }
    }
}

// A clip that plays its whole file once, whose placement is lengthened to repeat it once the
// voice has read its last frame: it plays the file again, sample for sample where the
// placement's ticks put it.
TEST(ClipEndingWithItsFile, LengthenedAtItsEndPlaysTheFileAgain) {
    const std::size_t n = 4'800;
    std::vector<float> file(n);
    for (std::size_t i = 0; i < n; ++i) {
        file[i] = static_cast<float>(
            0.5 *
            std::sin(2.0 * std::numbers::pi * 997.0 * static_cast<double>(i) / ENGINE_RATE + 1.0));
    }
    TrackHarness harness(ENGINE_RATE);
    harness.add_audio_track(0, CLIP, 2, file, ENGINE_RATE, true);
    harness.step(512);
    harness.heard_left.clear();
    harness.play();
    // Its read position has passed the file's end, and two frames are left to play.
    while (harness.heard_left.size() < n - 2) {
        harness.step(std::min<std::size_t>(128, n - 2 - harness.heard_left.size()));
    }
    harness.track(0).placements[0].length = 3 * n;
    while (harness.heard_left.size() < 3 * n) {
        harness.step(128);
    }
    const std::vector<float>& heard = harness.heard_left;
    for (std::size_t i = n + 256 + 2 * fade_frames_at(ENGINE_RATE); i < 2 * n; ++i) {
        ASSERT_EQ(heard[i], file[i - n]) << "frame " << i;
    }
}

}  // namespace
}  // namespace norva
