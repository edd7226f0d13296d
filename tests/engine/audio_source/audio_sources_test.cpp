// The read planning seen from outside: the reads it asks for, the commands it sends the audio
// side, and what it does with answers that come too late or wrong.
#include "engine/audio_source/audio_sources.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine/offline.hpp"
#include "tests/engine/audio_source/media_files.hpp"
#include "tests/engine/control/inbox_harness.hpp"

namespace norva {
namespace {

using test::frames;
using test::InboxHarness;

constexpr ContentHash HASH{1, 2, 3};

// A short stereo source of 4 frames at 48000 Hz whose imported file is a plain WAV.
const std::vector<std::int16_t> FOUR_FRAMES = {16384, -16384, 8192, -8192, 0, 4096, -32768, 32767};

void add_source(InboxHarness& h, SourceIndex index, std::uint64_t frame_count,
                std::uint8_t channels = 2) {
    ASSERT_TRUE(h.inbox->feed(frames(0, {msg::AddAudioSource{.source = index,
                                                             .sample_rate = 48000,
                                                             .channels = channels,
                                                             .frames = frame_count,
                                                             .hash = HASH}})));
    h.take_commands();
}

ReadData data(Bytes bytes, std::uint64_t file_length) {
    return ReadData{std::move(bytes), file_length};
}

ReadData slice(const Bytes& file, const ReadRequest& read) {
    const auto start = std::min<std::size_t>(read.offset, file.size());
    const auto end = std::min<std::size_t>(start + read.length, file.size());
    return data(Bytes(file.begin() + start, file.begin() + end), file.size());
}

// Answers every read from the files until nothing more is asked.
void serve(InboxHarness& h, const Bytes& imported, const Bytes& cache, std::uint64_t now = 0) {
    for (int pass = 0; pass < 20; ++pass) {
        const auto reads = h.inbox->plan_reads(now);
        if (reads.empty()) {
            return;
        }
        for (const auto& read : reads) {
            h.inbox->finish_read(read.id,
                                 slice(read.file == MediaFile::Imported ? imported : cache, read));
        }
    }
}

TEST(AudioSources, AWavSourceIsProbedAndReadInPlaceIntoOneChunk) {
    InboxHarness h;
    add_source(h, 0, 4);
    const Bytes file = test::wav_file({}, test::pcm16(FOUR_FRAMES), true);

    const auto probe = h.inbox->plan_reads(0);
    ASSERT_EQ(probe.size(), 1U);
    EXPECT_EQ(probe[0].file, MediaFile::Imported);
    EXPECT_EQ(probe[0].offset, 0U);
    EXPECT_EQ(probe[0].length, 65536U);
    EXPECT_EQ(probe[0].hash, HASH);
    h.inbox->finish_read(probe[0].id, slice(file, probe[0]));

    const auto chunk = h.inbox->plan_reads(0);
    ASSERT_EQ(chunk.size(), 1U);
    EXPECT_EQ(chunk[0].offset, file.size() - 16);
    EXPECT_EQ(chunk[0].length, 16U);
    h.inbox->finish_read(chunk[0].id, slice(file, chunk[0]));

    auto loaded = h.take<rt::SetSourceChunk>(h.take_commands());
    ASSERT_EQ(loaded.size(), 1U);
    ASSERT_NE(loaded[0].loaded, nullptr);
    EXPECT_EQ(loaded[0].loaded->samples, (std::vector<float>{0.5F, -0.5F, 0.25F, -0.25F, 0.0F,
                                                             0.125F, -1.0F, 32767.0F / 32768.0F}));
    EXPECT_EQ(loaded[0].loaded->length, 4U);
    EXPECT_TRUE(h.inbox->plan_reads(0).empty());
}

TEST(AudioSources, AnotherFileIsReadFromItsPcmCache) {
    InboxHarness h;
    add_source(h, 3, 2, 1);
    const Bytes cache = test::pcm_cache_file(48000, 1, {0.5F, -0.75F});
    serve(h, Bytes{'n', 'o', 't', ' ', 'w', 'a', 'v'}, cache);
    auto loaded = h.take<rt::SetSourceChunk>(h.take_commands());
    ASSERT_EQ(loaded.size(), 1U);
    EXPECT_EQ(loaded[0].source, 3U);
    EXPECT_EQ(loaded[0].loaded->samples, (std::vector<float>{0.5F, -0.75F}));
}

TEST(AudioSources, ACacheOfTheWrongLengthFailsTheSourceUntilItsRetry) {
    InboxHarness h;
    add_source(h, 0, 2, 1);
    Bytes cache = test::pcm_cache_file(48000, 1, {0.5F, -0.75F});
    cache.push_back(0);
    serve(h, Bytes{1, 2, 3}, cache, 100);
    EXPECT_TRUE(h.take<rt::SetSourceChunk>(h.take_commands()).empty());
    EXPECT_TRUE(h.inbox->plan_reads(2099).empty());
    EXPECT_EQ(h.inbox->plan_reads(2100).size(), 1U);  // The probe again, 2 s later.
}

TEST(AudioSources, AReadThatReturnsNoWholeFrameFailsTheSource) {
    InboxHarness h;
    add_source(h, 0, 4);
    const Bytes file = test::wav_file({}, test::pcm16(FOUR_FRAMES));
    const auto probe = h.inbox->plan_reads(0);
    h.inbox->finish_read(probe[0].id, slice(file, probe[0]));
    const auto chunk = h.inbox->plan_reads(0);
    ASSERT_EQ(chunk.size(), 1U);
    h.inbox->finish_read(chunk[0].id, data(Bytes{1, 2, 3}, file.size()));
    EXPECT_TRUE(h.inbox->plan_reads(1000).empty());
    EXPECT_EQ(h.inbox->plan_reads(2000).size(), 1U);
}

TEST(AudioSources, ALateAnswerForAReplacedOrChangedSourceIsDropped) {
    InboxHarness h;
    add_source(h, 0, 4);
    const Bytes file = test::wav_file({}, test::pcm16(FOUR_FRAMES));
    const auto probe = h.inbox->plan_reads(0);
    h.inbox->finish_read(probe[0].id, slice(file, probe[0]));
    const auto chunk = h.inbox->plan_reads(0);
    ASSERT_EQ(chunk.size(), 1U);

    // The file changed: the source is probed again, and meanwhile a new source takes the index.
    h.inbox->finish_read(chunk[0].id, ReadFailure::Changed);
    const auto reprobe = h.inbox->plan_reads(0);
    ASSERT_EQ(reprobe.size(), 1U);
    add_source(h, 0, 4);
    h.inbox->finish_read(reprobe[0].id, slice(file, reprobe[0]));

    // The old file's answer did not count for the new source, which is probed for itself.
    const auto next = h.inbox->plan_reads(0);
    ASSERT_EQ(next.size(), 1U);
    EXPECT_EQ(next[0].length, 65536U);
    EXPECT_TRUE(h.take<rt::SetSourceChunk>(h.take_commands()).empty());
}

TEST(AudioSources, ARemovedTrackAsksForNoAudio) {
    InboxHarness h;
    ASSERT_TRUE(h.inbox->feed(frames(0, {msg::AddTrack{.track = 4, .kind = TrackKind::Audio}})));
    const auto added = h.take<rt::AddTrack>(h.take_commands());
    ASSERT_EQ(added.size(), 1U);
    const std::uint32_t generation = added[0].track->stream_generation;
    EXPECT_NE(generation, 0U);
    // A long source: 40 s is streamed.
    add_source(h, 0, 40 * 48000);
    const Bytes file = test::wav_file({}, Bytes(40 * 48000 * 4, 0));
    const auto probe = h.inbox->plan_reads(0);
    h.inbox->finish_read(probe[0].id, slice(file, probe[0]));

    SourceDemand demand{.range = SourceDemand::Range::Once,
                        .range_end = 40 * 48000,
                        .reposition = true,
                        .read_position = 48000,
                        .track = 4,
                        .track_generation = generation,
                        .stream_generation = 1,
                        .source = 0};
    ASSERT_FALSE(h.demands.push(SourceDemand(demand)));
    const auto reads = h.inbox->plan_reads(10);
    const auto streams = h.take<rt::SetTrackStream>(h.take_commands());
    ASSERT_EQ(streams.size(), 1U);
    EXPECT_EQ(streams[0].buffer->capacity, 3U * 48000);
    EXPECT_EQ(streams[0].generation, generation);
    ASSERT_EQ(reads.size(), 1U);
    EXPECT_EQ(reads[0].offset, 44U + 48000U * 4);

    ASSERT_TRUE(h.inbox->feed(frames(0, {msg::RemoveTrack{.track = 4}})));
    h.take_commands();
    ASSERT_FALSE(h.demands.push(SourceDemand(demand)));
    h.inbox->finish_read(reads[0].id, slice(file, reads[0]));
    EXPECT_TRUE(h.inbox->plan_reads(20).empty());
    EXPECT_TRUE(h.take<rt::SetTrackStream>(h.take_commands()).empty());
}

}  // namespace
}  // namespace norva

namespace norva {
namespace {

using test::frames;
using test::InboxHarness;

// A 40 s mono clip on an audio track, arranged by `placements` and then `after`: the first frames
// of the chunk reads that follow its probe.
std::vector<std::uint64_t> preloaded_starts(std::vector<WirePlacement> placements,
                                            std::vector<EngineMessage> after) {
    InboxHarness h;
    std::vector<EngineMessage> song = {
        msg::AddTrack{.track = 0, .kind = TrackKind::Audio},
        msg::AddAudioSource{.source = 0, .sample_rate = 48000, .channels = 1, .frames = 40 * 48000},
        msg::SetAudioClip{.clip = 5, .source = 0, .offset = 0, .frames = 40 * 48000},
        msg::SetTrackPlacements{
            .track = 0, .placements = ListChunk<WirePlacement>::whole(std::move(placements))}};
    song.insert(song.end(), after.begin(), after.end());
    EXPECT_TRUE(h.inbox->feed(frames(0, std::move(song))));

    const Bytes file = test::wav_file({.channels = 1, .block_align = 2}, Bytes(40 * 48000 * 2, 0));
    const auto probe = h.inbox->plan_reads(0);
    EXPECT_EQ(probe.size(), 1U);
    h.inbox->finish_read(probe.at(0).id, slice(file, probe.at(0)));
    std::vector<std::uint64_t> starts;
    for (const auto& read : h.inbox->plan_reads(0)) {
        starts.push_back((read.offset - 44) / 2);
    }
    return starts;
}

// A placement that enters a long clip far from its start has those samples preloaded too, so
// that an export never renders it silent while the stream fills.
TEST(AudioSources, APlacementDeepInALongClipIsPreloadedWhereItEnters) {
    EXPECT_EQ(
        preloaded_starts(
            {{.id = 1, .clip = 5, .unit = SpanUnit::Frames, .offset = 20 * 48000, .length = 48000}},
            {}),
        (std::vector<std::uint64_t>{0, 20 * 48000}));
}

// A render that starts inside a placement finds the samples there loaded: at 120 BPM a tick is
// 25 frames, so a seek 38,400 ticks into the placement lands 20 s into the clip.
TEST(AudioSources, TheSamplesWhereTheTransportWasSentArePreloaded) {
    EXPECT_EQ(
        preloaded_starts(
            {{.id = 1, .clip = 5, .start = 1000, .unit = SpanUnit::Frames, .length = 40 * 48000}},
            {msg::Seek{.tick = 1000 + 38'400}}),
        (std::vector<std::uint64_t>{0, 20 * 48000}));
}

}  // namespace
}  // namespace norva

namespace norva {
namespace {

// Two idle sources that do not fit together: neither takes the other's place, so nothing is read
// again and again. One that plays later would.
TEST(AudioSources, IdleSourcesOverTheBudgetDoNotEvictEachOther) {
    auto ring = SpscRing<SourceDemand>::create(16);
    AudioSources sources(std::move(ring.consumer), std::make_shared<SourceLoadStatus>(), 6000);
    const Bytes file = test::wav_file({.channels = 1, .block_align = 2}, Bytes(2 * 1000, 0));
    for (SourceIndex index : {0U, 1U}) {
        ASSERT_TRUE(
            sources.add(index, 48000, 1, 1000, ContentHash{static_cast<std::uint8_t>(index)}));
    }
    std::size_t chunk_reads = 0;
    for (std::uint64_t now = 0; now < 60'000; now += 1000) {
        sources.update(now);
        for (const auto& read : sources.take_reads()) {
            chunk_reads += read.offset != 0 ? 1 : 0;
            const auto start = std::min<std::size_t>(read.offset, file.size());
            const auto end = std::min<std::size_t>(start + read.length, file.size());
            sources.complete_read(read.id, ByteView(file).subspan(start, end - start), file.size());
        }
        while (sources.has_commands()) {
            (void)sources.take_command();
        }
    }
    EXPECT_EQ(chunk_reads, 1U);
}

}  // namespace
}  // namespace norva

namespace norva {
namespace {

using test::frames;
using test::InboxHarness;

TEST(AudioSources, AStreamIsRefilledOnlyWhenLessThanTwoSecondsAreBuffered) {
    InboxHarness h;
    ASSERT_TRUE(h.inbox->feed(frames(0, {msg::AddTrack{.track = 1, .kind = TrackKind::Audio}})));
    const auto generation = h.take<rt::AddTrack>(h.take_commands())[0].track->stream_generation;
    add_source(h, 0, 60 * 48000, 1);
    const Bytes file = test::wav_file({.channels = 1, .block_align = 2}, Bytes(60 * 48000 * 2, 0));
    const auto probe = h.inbox->plan_reads(0);
    h.inbox->finish_read(probe[0].id, slice(file, probe[0]));
    for (const auto& read : h.inbox->plan_reads(0)) {
        h.inbox->finish_read(read.id, slice(file, read));  // The preload of the clip start, if any.
    }
    h.take_commands();

    ASSERT_FALSE(h.demands.push(SourceDemand{.range = SourceDemand::Range::Once,
                                             .range_end = 60 * 48000,
                                             .reposition = true,
                                             .read_position = 10 * 48000,
                                             .track = 1,
                                             .track_generation = generation,
                                             .stream_generation = 7,
                                             .source = 0}));
    const auto first = h.inbox->plan_reads(10);
    ASSERT_EQ(first.size(), 1U);
    const auto streams = h.take<rt::SetTrackStream>(h.take_commands());
    ASSERT_EQ(streams.size(), 1U);
    const StreamRef buffer = streams[0].buffer;
    h.inbox->finish_read(first[0].id, slice(file, first[0]));
    const auto written = buffer->write_position.load();
    EXPECT_EQ(written, 120000U);  // Filled to 2.5 s ahead.

    // The player has consumed all but 2.1 s: not yet. All but 1.9 s: refill.
    buffer->read_position.store(written - 100'800);
    EXPECT_TRUE(h.inbox->plan_reads(20).empty());
    buffer->read_position.store(written - 91'200);
    const auto refill = h.inbox->plan_reads(30);
    ASSERT_EQ(refill.size(), 1U);
    EXPECT_EQ(refill[0].offset, 44U + 2U * (10 * 48000 + written));
    EXPECT_EQ(refill[0].length, 2U * (120'000 - 91'200));
}

}  // namespace
}  // namespace norva

namespace norva {
namespace {

using test::frames;
using test::InboxHarness;

struct StreamSetup {
    InboxHarness h;
    Bytes file = test::wav_file({.channels = 1, .block_align = 2}, Bytes(60 * 48000 * 2, 0));
    StreamRef buffer;
    ReadRequest stream_read;

    StreamSetup() {
        EXPECT_TRUE(
            h.inbox->feed(frames(0, {msg::AddTrack{.track = 1, .kind = TrackKind::Audio}})));
        const auto generation = h.take<rt::AddTrack>(h.take_commands())[0].track->stream_generation;
        EXPECT_TRUE(h.inbox->feed(
            frames(0, {msg::AddAudioSource{
                           .source = 0, .sample_rate = 48000, .channels = 1, .frames = 60 * 48000},
                       msg::SetAudioClip{.clip = 2, .source = 0, .frames = 60 * 48000}})));
        h.take_commands();
        const auto probe = h.inbox->plan_reads(0);
        h.inbox->finish_read(probe[0].id, slice(file, probe[0]));
        EXPECT_FALSE(h.demands.push(SourceDemand{.range = SourceDemand::Range::Once,
                                                 .range_end = 60 * 48000,
                                                 .reposition = true,
                                                 .read_position = 10 * 48000,
                                                 .track = 1,
                                                 .track_generation = generation,
                                                 .stream_generation = 3,
                                                 .source = 0}));
        for (const auto& read : h.inbox->plan_reads(10)) {
            if (read.offset == 44 + 2 * 10 * 48000) {
                stream_read = read;
            }
        }
        buffer = h.take<rt::SetTrackStream>(h.take_commands()).at(0).buffer;
    }
};

TEST(AudioSources, AStreamReadOfNoWholeFrameFailsItsSource) {
    StreamSetup s;
    ASSERT_NE(s.stream_read.id, 0U);
    s.h.inbox->finish_read(s.stream_read.id, ReadData{Bytes{1}, s.file.size()});
    EXPECT_EQ(s.buffer->write_position.load(), 0U);
    // Failed: nothing is asked until the retry 2 s later, which probes again.
    EXPECT_TRUE(s.h.inbox->plan_reads(1000).empty());
    const auto retry = s.h.inbox->plan_reads(2010);
    ASSERT_EQ(retry.size(), 1U);
    EXPECT_EQ(retry[0].length, 65536U);
}

TEST(AudioSources, AStreamReadThatArrivesAfterItsSourceFailedIsDropped) {
    StreamSetup s;
    ASSERT_NE(s.stream_read.id, 0U);
    // A preload read of the same source, planned while the stream read is out, fails first.
    const auto preload = s.h.inbox->plan_reads(11);
    ASSERT_EQ(preload.size(), 1U);
    s.h.inbox->finish_read(preload[0].id, ReadFailure::Failed);
    s.h.inbox->finish_read(s.stream_read.id, slice(s.file, s.stream_read));
    EXPECT_EQ(s.buffer->write_position.load(), 0U);
}

}  // namespace
}  // namespace norva

namespace norva {
namespace {

TEST(AudioSources, TheMemoryFigureFollowsChunksInAndOut) {
    auto ring = SpscRing<SourceDemand>::create(16);
    auto status = std::make_shared<SourceLoadStatus>();
    AudioSources sources(std::move(ring.consumer), status);
    const Bytes file = test::wav_file({}, test::pcm16(FOUR_FRAMES));
    ASSERT_TRUE(sources.add(0, 48000, 2, 4, HASH));
    for (int pass = 0; pass < 3; ++pass) {
        sources.update(0);
        for (const auto& read : sources.take_reads()) {
            sources.complete_read(read.id, ByteView(file).subspan(read.offset), file.size());
        }
    }
    EXPECT_EQ(status->memory_bytes.load(), 4U * 2 * 4);
    EXPECT_EQ(status->not_readable.load(), 0U);
    sources.remove(0);
    EXPECT_EQ(status->memory_bytes.load(), 0U);
    ASSERT_TRUE(sources.add(0, 48000, 2, 4, HASH));
    EXPECT_EQ(status->not_readable.load(), 1U);
}

}  // namespace
}  // namespace norva

namespace norva {
namespace {

// Up to 30 s and 10 MB a source is loaded whole; beyond, only where clips start.
TEST(AudioSources, ShortSourcesAreLoadedWholeAndLongOnesStreamed) {
    struct Case {
        std::uint64_t frames;
        std::uint8_t channels;
        bool whole;
    };
    for (const Case c : {Case{30 * 48000, 1, true}, Case{30 * 48000 + 1, 1, false},
                         Case{1'250'000, 2, true}, Case{1'250'001, 2, false}}) {
        auto ring = SpscRing<SourceDemand>::create(16);
        AudioSources sources(std::move(ring.consumer), std::make_shared<SourceLoadStatus>());
        ASSERT_TRUE(sources.add(0, 48000, c.channels, c.frames, HASH));
        const Bytes head = test::wav_file(
            {.channels = c.channels, .block_align = static_cast<std::uint16_t>(2 * c.channels)},
            Bytes(64, 0), false, static_cast<std::uint32_t>(c.frames * 2 * c.channels));
        sources.update(0);
        const auto probe = sources.take_reads();
        ASSERT_EQ(probe.size(), 1U);
        sources.complete_read(probe[0].id, head, 44 + c.frames * 2 * c.channels);
        sources.update(0);
        EXPECT_EQ(!sources.take_reads().empty(), c.whole) << c.frames << " frames";
    }
}

}  // namespace
}  // namespace norva

namespace norva {
namespace {

// The first frames of every chunk read of a long mono source whose clips use `ranges`.
std::vector<std::uint64_t> preloaded_starts(const std::vector<ClipRange>& ranges,
                                            std::uint64_t budget = AudioSources::MEMORY_BUDGET) {
    constexpr std::uint64_t FRAMES = 600 * 48000;
    auto ring = SpscRing<SourceDemand>::create(16);
    AudioSources sources(std::move(ring.consumer), std::make_shared<SourceLoadStatus>(), budget);
    EXPECT_TRUE(sources.add(0, 48000, 1, FRAMES, HASH));
    for (std::size_t clip = 0; clip < ranges.size(); ++clip) {
        sources.use_ranges(static_cast<ClipIndex>(clip), ranges[clip]);
    }
    const Bytes head = test::wav_file({.channels = 1, .block_align = 2}, Bytes(64, 0), false,
                                      static_cast<std::uint32_t>(FRAMES * 2));
    sources.update(0);
    const auto probe = sources.take_reads();
    EXPECT_EQ(probe.size(), 1U);
    sources.complete_read(probe[0].id, head, 44 + FRAMES * 2);
    std::vector<std::uint64_t> starts;
    for (int pass = 0; pass < 10; ++pass) {
        while (sources.has_commands()) {
            (void)sources.take_command();
        }
        sources.update(0);
        for (const ReadRequest& read : sources.take_reads()) {
            starts.push_back((read.offset - 44) / 2);
            sources.complete_read(read.id, Bytes(read.length, 0), 44 + FRAMES * 2);
        }
    }
    return starts;
}

// A long source keeps at most sixteen preloads, the earliest; a loop of up to ten seconds is
// preloaded whole, a longer one only for its first 1.5 s, and either with the frame after it.
TEST(AudioSources, ALongSourcePreloadsItsFirstSixteenRangesAndWholeShortLoops) {
    std::vector<ClipRange> twenty;
    for (std::uint64_t i = 0; i < 20; ++i) {
        twenty.push_back({.source = 0, .offset = (19 - i) * 10 * 48000, .length = 5 * 48000});
    }
    auto starts = preloaded_starts(twenty);
    std::ranges::sort(starts);
    ASSERT_EQ(starts.size(), 16U);
    EXPECT_EQ(starts.back(), 15U * 10 * 48000);

    // Each read takes at most 131,072 frames: the whole ten seconds need four.
    constexpr std::uint64_t LOOP_START = 100 * 48000;
    for (const auto& [seconds, reads] : {std::pair{10U, 4}, std::pair{11U, 2}}) {
        const std::uint64_t loop_end = LOOP_START + seconds * 48000;
        const auto loop_starts = preloaded_starts({{.source = 0,
                                                    .offset = 0,
                                                    .length = 200 * 48000,
                                                    .loop = FrameRange{LOOP_START, loop_end}}});
        EXPECT_EQ(std::ranges::count_if(loop_starts, [](auto s) { return s >= LOOP_START; }), reads)
            << seconds << " s";
        if (seconds > 10) {
            EXPECT_EQ(std::ranges::count(loop_starts, loop_end), 1) << seconds << " s";
        }
    }
}

// With the budget spent on the clip's start, the long loop's own preload waits, but the frame
// after the loop, which its seam is smoothed against, is still read.
TEST(AudioSources, TheFrameAfterALongLoopIsHeldOverTheBudget) {
    constexpr std::uint64_t LOOP_START = 100 * 48000;
    constexpr std::uint64_t LOOP_END = LOOP_START + 20 * 48000;
    const auto starts = preloaded_starts({{.source = 0,
                                           .offset = 0,
                                           .length = 200 * 48000,
                                           .loop = FrameRange{LOOP_START, LOOP_END}}},
                                         std::uint64_t{48000} * 1500 / 1000 * 4);
    EXPECT_EQ(starts, (std::vector<std::uint64_t>{0, LOOP_END}));
}

}  // namespace
}  // namespace norva

namespace norva {
namespace {

// A 40 s source, long enough to be streamed, played by an export's engine from tick 0 at a tempo
// whose ticks fall between frames: as one placement of its first 17 s, or cut in eight parts as a
// page's razor leaves them. Each part's start is preloaded for 1.5 s and the rest comes from the
// track's stream; returns both sides of what was heard.
std::pair<std::vector<float>, std::vector<float>> render_long_clip(bool cut,
                                                                   std::uint16_t channels) {
    constexpr std::uint64_t RATE = 48000;
    constexpr std::uint64_t FRAMES = 40 * RATE;
    constexpr std::uint64_t PLAYED = 17 * RATE;
    constexpr double BPM = 97.0;
    std::vector<std::int16_t> samples;
    for (std::uint64_t i = 0; i < FRAMES; ++i) {
        for (std::uint16_t c = 0; c < channels; ++c) {
            const double hertz = c == 0 ? 997.0 : 1'366.0;
            samples.push_back(static_cast<std::int16_t>(std::lround(
                16'000.0 * std::sin(2.0 * std::numbers::pi * hertz * static_cast<double>(i) /
                                        static_cast<double>(RATE) +
                                    1.0))));
        }
    }
    const Bytes file = test::wav_file(
        {.channels = channels, .block_align = static_cast<std::uint16_t>(2 * channels)},
        test::pcm16(samples));
    auto engine = OfflineEngine::create(RATE, [&](const ReadRequest& read) -> ReadResult {
        if (read.file != MediaFile::Imported) {
            return ReadFailure::Failed;
        }
        const auto start = std::min<std::size_t>(read.offset, file.size());
        const auto end = std::min<std::size_t>(start + read.length, file.size());
        return ReadData{Bytes(file.begin() + start, file.begin() + end), file.size()};
    });
    EXPECT_TRUE(engine.has_value());
    std::vector<WirePlacement> placements;
    const double samples_per_tick = static_cast<double>(RATE) * 60.0 / (BPM * PPQ);
    std::uint64_t offset = 0;
    Tick start = 0;
    for (std::uint32_t part = 0; offset < PLAYED; ++part) {
        const std::uint64_t length =
            !cut || part == 7 ? PLAYED - offset : 2 * RATE + (part * 7919) % 4801;
        placements.push_back({.id = part + 1,
                              .clip = 5,
                              .start = start,
                              .unit = SpanUnit::Frames,
                              .offset = offset,
                              .length = length});
        // The next part starts on the tick nearest to where this one's frames end.
        offset += length;
        start = static_cast<Tick>(std::round(static_cast<double>(start) +
                                             static_cast<double>(length) / samples_per_tick));
    }
    msg::SetTrackPlacements message{.track = 0};
    message.placements = ListChunk<WirePlacement>::whole(std::move(placements));
    EXPECT_TRUE(engine->poll_inbox(
        frames(1, {msg::Reset{.epoch = 1}, msg::SetTransport{.tempo = BPM},
                   msg::AddTrack{.track = 0, .kind = TrackKind::Audio},
                   msg::AddAudioSource{.source = 0,
                                       .sample_rate = static_cast<std::uint32_t>(RATE),
                                       .channels = static_cast<std::uint8_t>(channels),
                                       .frames = FRAMES},
                   msg::SetAudioClip{.clip = 5, .source = 0, .frames = FRAMES}, std::move(message),
                   msg::Play{.tick = 0}})));
    std::pair<std::vector<float>, std::vector<float>> heard;
    while (heard.first.size() < PLAYED + RATE / 2) {
        auto block = engine->render(128);
        EXPECT_TRUE(block);
        if (!block) {
            break;
        }
        heard.first.insert(heard.first.end(), block->left.begin(), block->left.end());
        heard.second.insert(heard.second.end(), block->right.begin(), block->right.end());
    }
    return heard;
}

TEST(AudioSources, AStreamedClipCutInPartsPlaysAsTheUncutClip) {
    for (const std::uint16_t channels : {1, 2}) {
        SCOPED_TRACE(testing::Message() << channels << " channels");
        const auto [whole_left, whole_right] = render_long_clip(false, channels);
        const auto [cut_left, cut_right] = render_long_clip(true, channels);
        // The uncut clip sounds throughout, its stream taking over where its preload ends.
        std::size_t quiet = 0;
        for (std::size_t i = 48000; i < 16 * 48000; ++i) {
            quiet += std::fabs(whole_left[i]) < 1e-6F && std::fabs(whole_left[i - 1]) < 1e-6F;
        }
        EXPECT_EQ(quiet, 0U);
        ASSERT_EQ(cut_left.size(), whole_left.size());
        const auto differs = std::ranges::mismatch(cut_left, whole_left).in1 - cut_left.begin();
        EXPECT_EQ(static_cast<std::size_t>(differs), cut_left.size()) << "left";
        EXPECT_TRUE(cut_right == whole_right) << "right";
    }
}

}  // namespace
}  // namespace norva
