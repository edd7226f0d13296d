// Audio sources that change under a playing clip, and sources at the lowest rates, through a whole
// engine as the page drives it: live, with the feeder's reads served between blocks, and in an
// export's engine, which reads everything a block needs before it renders.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <numbers>

#include "engine/control/inbox.hpp"
#include "engine/engine.hpp"
#include "engine/msg/encoder.hpp"
#include "engine/offline.hpp"
#include "engine/render/renderer.hpp"
#include "tests/engine/audio_source/media_files.hpp"
#include "tests/engine/control/inbox_harness.hpp"

namespace norva {
namespace {

using test::frames;

constexpr std::uint32_t ENGINE_RATE = 48000;
constexpr std::size_t BLOCK = 128;
constexpr std::size_t FADE = 96;    // 2 ms at the engine's rate.
constexpr std::size_t GLIDE = 240;  // 5 ms.

struct Heard {
    std::vector<float> left;
    std::vector<float> right;
};

// The imported files of a project folder, by content hash; every one is a float WAV read in place.
class Folder {
public:
    // Channel c of frame i is `sample(i, c)`.
    template <class Sample>
    ContentHash add(std::uint32_t rate, std::uint16_t channels, std::uint64_t frame_count,
                    Sample&& sample) {
        Bytes samples;
        for (std::uint64_t i = 0; i < frame_count; ++i) {
            for (std::uint16_t c = 0; c < channels; ++c) {
                test::put_le(samples, std::bit_cast<std::uint32_t>(sample(i, c)), 4);
            }
        }
        ContentHash hash{};
        hash.fill(static_cast<std::uint8_t>(files_.size() + 1));
        files_[hash] = test::wav_file({.tag = 3,
                                       .channels = channels,
                                       .rate = rate,
                                       .bits = 32,
                                       .block_align = static_cast<std::uint16_t>(4 * channels)},
                                      samples);
        return hash;
    }

    ReadResult read(const ReadRequest& read) {
        ++reads;
        const auto found = files_.find(read.hash);
        if (found == files_.end() || read.file != MediaFile::Imported) {
            return ReadFailure::Failed;
        }
        const Bytes& file = found->second;
        const auto start = std::min<std::size_t>(read.offset, file.size());
        const auto end = std::min<std::size_t>(start + read.length, file.size());
        return ReadData{Bytes(file.begin() + start, file.begin() + end), file.size()};
    }

    std::size_t reads = 0;

private:
    std::map<ContentHash, Bytes> files_;
};

// A 0.5 sine of `hertz` at `rate`, a quarter turn later on the right.
float sine(std::uint64_t frame, std::uint16_t channel, double rate, double hertz) {
    const double turns = hertz * static_cast<double>(frame) / rate + 0.25 * channel;
    return static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * turns));
}

struct SourceFile {
    std::uint32_t rate = ENGINE_RATE;
    std::uint16_t channels = 2;
    std::uint64_t frames = ENGINE_RATE;
    ContentHash hash{};
};

msg::AddAudioSource add_source(const SourceFile& file) {
    return {.source = 0,
            .sample_rate = file.rate,
            .channels = static_cast<std::uint8_t>(file.channels),
            .frames = file.frames,
            .hash = file.hash};
}

// Clip 5 plays source 0 from the song's start, for `frames` frames of it.
std::vector<EngineMessage> one_clip_song(const SourceFile& file, std::uint64_t frame_count) {
    msg::SetTrackPlacements placements{.track = 0};
    placements.placements = ListChunk<WirePlacement>::whole(
        {{.id = 1, .clip = 5, .start = 0, .unit = SpanUnit::Frames, .length = frame_count}});
    return {msg::Reset{.epoch = 1},
            msg::AddTrack{.track = 0, .kind = TrackKind::Audio},
            add_source(file),
            msg::SetAudioClip{.clip = 5, .source = 0, .frames = frame_count, .gain = 1.0F},
            std::move(placements),
            msg::Play{.tick = 0}};
}

enum class Where : std::uint8_t { Live, Export };

// Renders `blocks` blocks of the song, with `change` fed in before block `change_block`. Live,
// the feeder's reads are served between blocks, 3 ms apart.
Heard render(Where run, Folder& folder, std::vector<EngineMessage> song, std::size_t blocks,
             std::size_t change_block, std::vector<EngineMessage> change) {
    Heard heard;
    const auto keep = [&](std::span<const float> left, std::span<const float> right) {
        heard.left.insert(heard.left.end(), left.begin(), left.end());
        heard.right.insert(heard.right.end(), right.begin(), right.end());
    };
    if (run == Where::Export) {
        auto engine = OfflineEngine::create(
            ENGINE_RATE, [&folder](const ReadRequest& read) { return folder.read(read); });
        EXPECT_TRUE(engine.has_value());
        EXPECT_TRUE(engine->poll_inbox(frames(1, std::move(song))));
        for (std::size_t block = 0; block < blocks; ++block) {
            if (block == change_block) {
                EXPECT_TRUE(engine->poll_inbox(frames(1, change)));
            }
            auto rendered = engine->render(BLOCK);
            EXPECT_TRUE(rendered.has_value());
            keep(rendered->left, rendered->right);
        }
        return heard;
    }
    auto engine = Engine::create(static_cast<float>(ENGINE_RATE));
    EXPECT_TRUE(engine.has_value());
    EXPECT_TRUE(engine->inbox->feed(frames(1, std::move(song))));
    for (std::size_t block = 0; block < blocks; ++block) {
        if (block == change_block) {
            EXPECT_TRUE(engine->inbox->feed(frames(1, change)));
        }
        for (const ReadRequest& read : engine->inbox->plan_reads(block * 3)) {
            engine->inbox->finish_read(read.id, folder.read(read));
        }
        engine->inbox->flush();
        engine->renderer->apply_commands();
        const std::size_t n = engine->renderer->render(BLOCK);
        keep(engine->renderer->left().first(n), engine->renderer->right().first(n));
    }
    return heard;
}

float largest_step(const Heard& heard, std::size_t from, std::size_t to) {
    float largest = 0.0F;
    for (std::size_t i = from + 1; i < to; ++i) {
        largest = std::max({largest, std::fabs(heard.left[i] - heard.left[i - 1]),
                            std::fabs(heard.right[i] - heard.right[i - 1])});
    }
    return largest;
}

struct Change {
    const char* name;
    bool removed;
    std::uint32_t rate;
    std::uint16_t channels;
};

// Plays a stereo file at the engine's rate and changes its source 12,800 frames in.
void play_through(Where where, const Change& c) {
    constexpr std::size_t CHANGE_BLOCK = 100;
    constexpr std::size_t CHANGE = CHANGE_BLOCK * BLOCK;
    Folder folder;
    SourceFile first{};
    first.hash = folder.add(ENGINE_RATE, 2, first.frames, [](std::uint64_t i, int channel) {
        return sine(i, channel, ENGINE_RATE, 50.0);
    });
    SourceFile second{.rate = c.rate, .channels = c.channels, .frames = c.rate};
    second.hash = folder.add(c.rate, c.channels, second.frames, [&](std::uint64_t i, int channel) {
        return sine(i, channel, c.rate, 70.0);
    });
    std::vector<EngineMessage> change;
    if (c.removed) {
        change.emplace_back(msg::RemoveAudioSource{.source = 0});
    } else {
        change.emplace_back(add_source(second));
    }
    const Heard heard =
        render(where, folder, one_clip_song(first, first.frames), 200, CHANGE_BLOCK, change);

    // The first file plays up to the change.
    EXPECT_NEAR(heard.left[CHANGE - 1], sine(CHANGE - 1, 0, ENGINE_RATE, 50.0), 1e-6);
    // Nothing steps further from one frame to the next than a fade of half the level over 2 ms
    // and the sines themselves do.
    EXPECT_LT(largest_step(heard, CHANGE - 1000, heard.left.size()), 0.013F);
    if (c.removed) {
        for (std::size_t i = CHANGE + FADE; i < heard.left.size(); ++i) {
            ASSERT_EQ(heard.left[i], 0.0F) << i;
            ASSERT_EQ(heard.right[i], 0.0F) << i;
        }
        return;
    }
    // Then the second file, at its own pitch and on both sides: where it is mono, its one
    // channel on both.
    const double per_frame = static_cast<double>(c.rate) / ENGINE_RATE;
    for (std::size_t i = CHANGE + 2000; i < heard.left.size(); i += 7) {
        const auto ideal = [&](int channel) {
            const double turns =
                70.0 * static_cast<double>(i) * per_frame / c.rate + 0.25 * channel;
            return 0.5 * std::sin(2.0 * std::numbers::pi * turns);
        };
        ASSERT_NEAR(heard.left[i], ideal(0), 1e-3) << i;
        ASSERT_NEAR(heard.right[i], ideal(c.channels > 1 ? 1 : 0), 1e-3) << i;
    }
}

TEST(SourceChange, ASourceRemovedOrReplacedUnderAPlayingClipFadesOrCrossesOver) {
    const std::array changes{
        Change{"removed", true, ENGINE_RATE, 2},
        Change{"replaced by a stereo file", false, ENGINE_RATE, 2},
        Change{"replaced by a mono file", false, ENGINE_RATE, 1},
        Change{"replaced by a file at 44100 Hz", false, 44100, 2},
    };
    for (const Where where : {Where::Live, Where::Export}) {
        for (const Change& c : changes) {
            SCOPED_TRACE(testing::Message()
                         << c.name << (where == Where::Live ? ", live" : ", in an export"));
            play_through(where, c);
        }
    }
}

}  // namespace
}  // namespace norva

namespace norva {
namespace {

// Exports a clip of the first four seconds of a ramp forty seconds long, long enough to be
// streamed, and half a second after it.
void export_ramp(std::uint32_t rate) {
    constexpr std::size_t END = 4 * ENGINE_RATE;
    constexpr std::size_t BLOCKS = (END + ENGINE_RATE / 2) / BLOCK;
    Folder folder;
    SourceFile file{.rate = rate, .channels = 1, .frames = std::uint64_t{40} * rate};
    const float slope = 1.0F / static_cast<float>(file.frames);
    file.hash = folder.add(rate, 1, file.frames,
                           [slope](std::uint64_t i, int) { return static_cast<float>(i) * slope; });
    auto engine = OfflineEngine::create(
        ENGINE_RATE, [&folder](const ReadRequest& read) { return folder.read(read); });
    ASSERT_TRUE(engine.has_value());
    ASSERT_TRUE(engine->poll_inbox(frames(1, one_clip_song(file, std::uint64_t{4} * rate))));
    Heard heard;
    for (std::size_t block = 0; block < BLOCKS; ++block) {
        auto rendered = engine->render(BLOCK);
        ASSERT_TRUE(rendered.has_value());
        heard.left.insert(heard.left.end(), rendered->left.begin(), rendered->left.end());
        heard.right.insert(heard.right.end(), rendered->right.begin(), rendered->right.end());
        // No more reads than the 1000 Hz file needs, whatever the rate.
        ASSERT_LE(folder.reads, 40U) << "after block " << block;
    }
    // The ramp, at its own rate: the interpolation between two frames is exact on a line. Left
    // out are its first stretch, where the curve takes the first frame for the one before, the
    // fade-in and the track's first 5 ms glide, and its last two, where the curve reaches past
    // the clip's end.
    const double per_frame = static_cast<double>(rate) / ENGINE_RATE;
    const auto source_frame = static_cast<std::size_t>(std::ceil(1.0 / per_frame));
    for (std::size_t i = source_frame + 2 * GLIDE; i < END - 2 * source_frame - FADE; i += 11) {
        ASSERT_NEAR(heard.left[i], static_cast<double>(i) * per_frame * slope, 1e-6) << i;
    }
    for (std::size_t i = END + 2 * FADE; i < heard.left.size(); ++i) {
        ASSERT_EQ(heard.left[i], 0.0F) << i;
    }
    // Below 750 Hz a source frame outlasts the 2 ms fade, which then runs inside the last frame:
    // the level of 0.1 there falls by about a 96th a frame. Above, the fade is of whole source
    // frames.
    if (rate < 750) {
        EXPECT_LT(largest_step(heard, END - 1000, END + 1000), 0.0015F);
    }
}

TEST(SourceChange, ASourceAtTheLowestRatesPlaysAtPitchWithoutStallingTheRenderAndFadesOut) {
    for (const std::uint32_t rate : {1U, 2U, 999U, 1000U}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz");
        export_ramp(rate);
    }
}

}  // namespace
}  // namespace norva
