// Audio sources at the lowest rates, through the export's engine as the page drives it: frames in,
// the reads that each block needs served from files made here, blocks out.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>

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

}  // namespace
}  // namespace norva

namespace norva {
namespace {

// Exports four seconds of a ramp forty seconds long, long enough to be streamed.
void export_ramp(std::uint32_t rate) {
    constexpr auto BLOCKS = static_cast<std::size_t>(4 * ENGINE_RATE / BLOCK);
    Folder folder;
    SourceFile file{.rate = rate, .channels = 1, .frames = std::uint64_t{40} * rate};
    const float slope = 1.0F / static_cast<float>(file.frames);
    file.hash = folder.add(rate, 1, file.frames,
                           [slope](std::uint64_t i, int) { return static_cast<float>(i) * slope; });
    auto engine = OfflineEngine::create(
        ENGINE_RATE, [&folder](const ReadRequest& read) { return folder.read(read); });
    ASSERT_TRUE(engine.has_value());
    ASSERT_TRUE(engine->poll_inbox(frames(1, one_clip_song(file, file.frames))));
    Heard heard;
    for (std::size_t block = 0; block < BLOCKS; ++block) {
        auto rendered = engine->render(BLOCK);
        ASSERT_TRUE(rendered.has_value());
        heard.left.insert(heard.left.end(), rendered->left.begin(), rendered->left.end());
        // No more reads than the 1000 Hz file needs, whatever the rate.
        ASSERT_LE(folder.reads, 40U) << "after block " << block;
    }
    // The ramp, at its own rate: the interpolation between two frames is exact on a line. Its
    // first stretch is left out, where the curve takes the first frame for the one before, and
    // so are the fade-in and the track's first 5 ms glide.
    const double per_frame = static_cast<double>(rate) / ENGINE_RATE;
    const auto first = static_cast<std::size_t>(std::ceil(1.0 / per_frame)) + 2 * GLIDE;
    for (std::size_t i = first; i < heard.left.size(); i += 11) {
        ASSERT_NEAR(heard.left[i], static_cast<double>(i) * per_frame * slope, 1e-6) << i;
    }
}

TEST(SourceChange, ASourceAtTheLowestRatesPlaysAtPitchWithoutStallingTheRender) {
    for (const std::uint32_t rate : {1U, 2U, 999U, 1000U}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz");
        export_ramp(rate);
    }
}

}  // namespace
}  // namespace norva
