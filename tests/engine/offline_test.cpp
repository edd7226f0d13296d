// The export's engine: whole buffers go in however full the queue gets, and the samples a render
// needs are read before it starts.
#include "engine/offline.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/msg/encoder.hpp"
#include "engine/render/renderer.hpp"
#include "tests/engine/audio_source/media_files.hpp"
#include "tests/engine/control/inbox_harness.hpp"

namespace norva {
namespace {

using test::frames;

MediaReader no_files(int& calls) {
    return [&calls](const ReadRequest&) -> ReadResult {
        ++calls;
        return ReadFailure::Failed;
    };
}

TEST(Offline, ABufferManyTimesTheRingIsReadWhole) {
    int reads = 0;
    auto engine = OfflineEngine::create(48000, no_files(reads));
    ASSERT_TRUE(engine.has_value());
    std::vector<EngineMessage> edits(5 * COMMAND_RING_CAPACITY, msg::SetKey{.key = 7});
    edits.insert(edits.begin(), msg::Reset{.epoch = 1});
    edits.emplace_back(msg::SetKey{.key = 9});
    ASSERT_TRUE(engine->poll_inbox(frames(1, edits)));
    EXPECT_EQ(engine->renderer().applied_commands(), edits.size());
    EXPECT_EQ(engine->renderer().song().key, 9);
    EXPECT_TRUE(engine->settle());
    EXPECT_EQ(reads, 0);
}

TEST(Offline, ABrokenStreamOrARefusedMessageFailsTheIntake) {
    int reads = 0;
    auto engine = OfflineEngine::create(48000, no_files(reads));
    ASSERT_TRUE(engine.has_value());
    Bytes cut = frames(0, {msg::SetKey{.key = 1}, msg::SetKey{.key = 2}});
    cut.pop_back();
    cut.pop_back();
    cut.pop_back();
    auto broken = engine->poll_inbox(cut);
    ASSERT_FALSE(broken);
    const auto* stream = std::get_if<OfflineError::Stream>(&broken.error().reason);
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(stream->cause.is<CodecError::Truncated>());

    auto refused =
        engine->poll_inbox(frames(0, {msg::RemoveTrack{.track = 3}, msg::SetKey{.key = 4}}));
    ASSERT_FALSE(refused);
    const auto* messages = std::get_if<OfflineError::Messages>(&refused.error().reason);
    ASSERT_NE(messages, nullptr);
    EXPECT_EQ(messages->rejected, 1U);
    EXPECT_EQ(to_string(refused.error()), "Messages { rejected: 1, skipped: 1 }");
    EXPECT_EQ(engine->renderer().song().key, 4);
}

TEST(Offline, SettlingReadsASourceBeforeTheRender) {
    const Bytes file =
        test::wav_file({.channels = 1, .block_align = 2}, test::pcm16({8192, -8192}));
    int reads = 0;
    auto engine = OfflineEngine::create(48000, [&](const ReadRequest& read) -> ReadResult {
        ++reads;
        if (read.file != MediaFile::Imported) {
            return ReadFailure::Failed;
        }
        const auto start = std::min<std::size_t>(read.offset, file.size());
        const auto end = std::min<std::size_t>(start + read.length, file.size());
        return ReadData{Bytes(file.begin() + start, file.begin() + end), file.size()};
    });
    ASSERT_TRUE(engine.has_value());
    ASSERT_TRUE(engine->poll_inbox(frames(
        0, {msg::AddAudioSource{.source = 0, .sample_rate = 48000, .channels = 1, .frames = 2}})));
    ASSERT_TRUE(engine->render(64));
    EXPECT_EQ(reads, 2);  // The probe, then the one chunk.
    const auto& record = engine->renderer().song().sources[0];
    ASSERT_NE(record, nullptr);
    ASSERT_NE(record->chunks[0], nullptr);
    EXPECT_EQ(record->chunks[0]->samples, (std::vector<float>{0.25F, -0.25F}));
    EXPECT_TRUE(engine->failed_sources().empty());
}

}  // namespace
}  // namespace norva

namespace norva {
namespace {

// A 40 s clip of constant level, placed at tick 0; the export starts 20 s into it.
TEST(Offline, AnExportThatStartsInsideALongClipIsHeardFromItsFirstBlock) {
    const Bytes file = test::wav_file({.channels = 1, .block_align = 2},
                                      test::pcm16(std::vector<std::int16_t>(40 * 48000, 16384)));
    auto engine = OfflineEngine::create(48000, [&](const ReadRequest& read) -> ReadResult {
        if (read.file != MediaFile::Imported) {
            return ReadFailure::Failed;
        }
        const auto start = std::min<std::size_t>(read.offset, file.size());
        const auto end = std::min<std::size_t>(start + read.length, file.size());
        return ReadData{Bytes(file.begin() + start, file.begin() + end), file.size()};
    });
    ASSERT_TRUE(engine.has_value());
    msg::SetTrackPlacements placements{.track = 0};
    placements.placements = ListChunk<WirePlacement>::whole(
        {{.id = 1, .clip = 5, .start = 0, .unit = SpanUnit::Frames, .length = 40 * 48000}});
    ASSERT_TRUE(engine->poll_inbox(
        frames(1, {msg::Reset{.epoch = 1}, msg::AddTrack{.track = 0, .kind = TrackKind::Audio},
                   msg::AddAudioSource{
                       .source = 0, .sample_rate = 48000, .channels = 1, .frames = 40 * 48000},
                   msg::SetAudioClip{.clip = 5, .source = 0, .frames = 40 * 48000},
                   std::move(placements), msg::Play{.tick = 20 * 2 * PPQ}})));

    auto first = engine->render(128);
    ASSERT_TRUE(first);
    float peak = 0.0F;
    for (const float sample : first->left) {
        peak = std::max(peak, std::abs(sample));
    }
    EXPECT_GT(peak, 0.1F);
}

}  // namespace
}  // namespace norva

namespace norva {
namespace {

class LongClipExport {
public:
    LongClipExport()
        : file_(test::wav_file({.channels = 1, .block_align = 2},
                               test::pcm16(std::vector<std::int16_t>(40 * 48000, 16384)))),
          engine_(*OfflineEngine::create(48000, [this](const ReadRequest& read) -> ReadResult {
              if (read.file != MediaFile::Imported) {
                  return ReadFailure::Failed;
              }
              const auto start = std::min<std::size_t>(read.offset, file_.size());
              const auto end = std::min<std::size_t>(start + read.length, file_.size());
              return ReadData{Bytes(file_.begin() + start, file_.begin() + end), file_.size()};
          })) {}

    OfflineEngine& engine() { return engine_; }

    void feed_song(std::vector<EngineMessage> more) {
        msg::SetTrackPlacements placements{.track = 0};
        placements.placements = ListChunk<WirePlacement>::whole(
            {{.id = 1, .clip = 5, .start = 0, .unit = SpanUnit::Frames, .length = 40 * 48000}});
        std::vector<EngineMessage> song{
            msg::Reset{.epoch = 1}, msg::AddTrack{.track = 0, .kind = TrackKind::Audio},
            msg::AddAudioSource{
                .source = 0, .sample_rate = 48000, .channels = 1, .frames = 40 * 48000},
            msg::SetAudioClip{.clip = 5, .source = 0, .frames = 40 * 48000}, std::move(placements)};
        for (auto& message : more) {
            song.push_back(std::move(message));
        }
        ASSERT_TRUE(engine_.poll_inbox(frames(1, song)));
    }

    // Renders `count` blocks and counts the frames well below the clip's level, after the fade-in
    // of the first two blocks. A crossfade between two voices dips to three quarters.
    std::size_t dips(std::size_t count) {
        std::size_t low = 0;
        for (std::size_t b = 0; b < count; ++b) {
            auto block = engine_.render(128);
            EXPECT_TRUE(block);
            for (std::size_t i = 0; b >= 2 && i < block->left.size(); ++i) {
                low += std::abs(block->left[i]) < 0.3F ? 1 : 0;
            }
        }
        return low;
    }

private:
    Bytes file_;
    OfflineEngine engine_;
};

// As an export runs: the song, the stopped engine's ramps, then the start 20 s into the clip, whose
// preloaded samples end 1.5 s later, where its stream must take over without a gap.
TEST(Offline, ExportInsideALongClipPlaysOnWhereItsPreloadEnds) {
    LongClipExport job;
    job.feed_song({});
    job.dips(4);
    ASSERT_TRUE(job.engine().poll_inbox(frames(1, {msg::Play{.tick = 20 * 2 * PPQ}})));
    EXPECT_EQ(job.dips(48000 / 128 * 2), 0U);
}

TEST(Offline, LoopWrapIntoTheMiddleOfALongClipIsHeardAtOnce) {
    LongClipExport job;
    // Half a second of loop, 20 s into the clip, entered from 15 s.
    job.feed_song({msg::SetLoop{.on = true, .range = {.start = 40 * PPQ, .end = 41 * PPQ}}});
    ASSERT_TRUE(job.engine().poll_inbox(frames(1, {msg::Play{.tick = 30 * PPQ}})));
    EXPECT_EQ(job.dips(48000 / 128 * 7), 0U);
}

}  // namespace
}  // namespace norva
