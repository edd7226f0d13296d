// Audio clips on tick mappings whose beats fall between frames: each starts on the frame that its
// tick falls on, plays its source sample for sample, and leaves nothing after its end, at every
// tempo, rate and block size of the timing table and through tempo changes; and a clip cut into
// any number of parts plays as the uncut clip, in stereo too, and where its long source is read
// from the track's stream between the parts' preloaded starts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>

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
            serve_streams();
        }
    }

    // Clip `clip` of source 2, `channels` interleaved samples a frame, of which only the chunks
    // from each of `preloaded` on are held, `chunk_frames` long; the rest comes from the track's
    // streams: a ring of three times a chunk for each voice that asks for one, filled after every
    // step from the frame asked for on, round the voice's loop as the control side reads it.
    void stream_clip(ClipIndex clip, std::vector<float> interleaved, std::uint16_t channels,
                     std::uint32_t rate, std::span<const std::uint64_t> preloaded,
                     std::uint64_t chunk_frames) {
        const std::size_t frames = interleaved.size() / channels;
        harness.add_audio_clip(clip, 2, std::vector<float>(frames), rate, false);
        SourceRecord& source = *harness.song->sources[2];
        source.channels = channels;
        for (std::size_t c = 0; c < preloaded.size() && c < CHUNKS_PER_SOURCE; ++c) {
            auto chunk = std::make_unique<LoadedChunk>();
            chunk->start_frame = preloaded[c];
            chunk->length = std::min<std::uint64_t>(chunk_frames, frames - preloaded[c]);
            chunk->channels = channels;
            const auto first =
                interleaved.begin() + static_cast<std::ptrdiff_t>(chunk->start_frame * channels);
            chunk->samples.assign(first,
                                  first + static_cast<std::ptrdiff_t>(chunk->length * channels));
            source.chunks[c] = std::move(chunk);
        }
        streamed = std::move(interleaved);
        stream_channels = channels;
        ring_frames = 3 * chunk_frames;
        harness.demands = &demands.producer;
    }

    // Starts a stream for each demand that asks for one anew, and tops every stream up.
    void serve_streams() {
        while (const std::optional<SourceDemand> demand = demands.consumer.pop()) {
            std::optional<FedStream>& fed = feeds[demand->stream_slot];
            if (!demand->reposition ||
                (fed && fed->buffer->generation.load() == demand->stream_generation)) {
                continue;
            }
            fed = FedStream{std::make_shared<StreamBuffer>(ring_frames, stream_channels), *demand,
                            demand->read_position};
            fed->buffer->generation.store(demand->stream_generation);
            harness.track(0).streams[demand->stream_slot] = fed->buffer;
        }
        for (std::optional<FedStream>& fed : feeds) {
            if (fed) {
                fed->top_up(streamed);
            }
        }
    }

    struct FedStream {
        StreamRef buffer;
        SourceDemand demand;
        std::uint64_t position;

        void top_up(const std::vector<float>& source) {
            StreamBuffer& ring = *buffer;
            const std::uint64_t frames = source.size() / ring.channels;
            std::uint64_t written = ring.write_position.load();
            const bool loops =
                demand.range == SourceDemand::Range::Looping && demand.loop_start < demand.loop_end;
            while (written - ring.read_position.load() < ring.capacity &&
                   position < std::min(demand.range_end, frames)) {
                for (std::uint16_t c = 0; c < ring.channels; ++c) {
                    ring.samples[(written % ring.capacity) * ring.channels + c] =
                        source[position * ring.channels + c];
                }
                ++written;
                ++position;
                if (loops && position == demand.loop_end) {
                    position = demand.loop_start;
                }
            }
            ring.write_position.store(written);
        }
    };

    TimingCase timing;
    TrackHarness harness;
    SpscRing<SourceDemand>::Ends demands = SpscRing<SourceDemand>::create(256);
    std::vector<float> streamed;
    std::uint16_t stream_channels = 1;
    std::uint64_t ring_frames = 0;
    std::array<std::optional<FedStream>, STREAM_SLOTS> feeds{};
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

// A clip cut into consecutive parts, as a page's razor leaves them: each part goes on in the
// source where the one before stops, and starts on the tick nearest to where the one before ends,
// through the tempo change of the case, which falls inside one of the parts.
struct CutCase {
    std::size_t parts;
    double bpm;
    std::uint32_t engine_rate;
    std::uint32_t source_rate;
    std::size_t block_frames;
    // The part inside which the tempo changes to `bpm` times `factor`; none without a change.
    std::optional<std::size_t> change_in{};
    double factor = 1.0;
    // Placed for two and a half times the clip's length, so that junctions fall on either side
    // of a seam: of the clip's loop over all but its first quarter, whose seam is smoothed
    // against the line its last frames draw, of one over its middle half, whose seam is smoothed
    // against the frame after it, or of the clip repeated, which plays as the file repeated.
    enum class Repeat : std::uint8_t { None, ClipLoop, InnerLoop, Placement };
    Repeat repeat = Repeat::None;
    // Stereo or more channels, whose first two differ.
    std::uint16_t channels = 1;
    // A long source, of which only a stretch from each part's start is held in chunks and the
    // rest comes from the track's stream.
    bool streamed = false;
    // Each part on the tick nearest its own first frame, as a cut at a frame position leaves it,
    // instead of on the tick nearest where the part before ends: two neighbours then lie up to a
    // tick apart in frames.
    bool from_own_frame = false;
};

std::ostream& operator<<(std::ostream& out, const CutCase& cut) {
    out << cut.parts << " parts at " << cut.bpm << " BPM, " << cut.source_rate << " Hz in "
        << cut.engine_rate << " Hz, blocks of " << cut.block_frames;
    if (cut.change_in) {
        out << ", tempo times " << cut.factor << " inside part " << *cut.change_in + 1;
    }
    return out << (cut.repeat == CutCase::Repeat::ClipLoop    ? ", looping"
                   : cut.repeat == CutCase::Repeat::InnerLoop ? ", looping inside"
                   : cut.repeat == CutCase::Repeat::Placement ? ", repeated"
                                                              : "")
               << (cut.channels > 1 ? ", " + std::to_string(cut.channels) + " channels" : "")
               << (cut.streamed ? ", streamed" : "")
               << (cut.from_own_frame ? ", each from its own frame" : "");
}

// The tempo map of a case: a tick's exact frame, with the tempo changing on the step that starts
// at `change_frame`, where the transport takes it up.
struct TempoMap {
    double samples_per_tick;
    double later_samples_per_tick;
    std::optional<double> change_frame;

    [[nodiscard]] double frame_of(double tick) const {
        if (change_frame && tick * samples_per_tick > *change_frame) {
            return *change_frame +
                   (tick - *change_frame / samples_per_tick) * later_samples_per_tick;
        }
        return tick * samples_per_tick;
    }
    [[nodiscard]] double tick_of(double frame) const {
        if (change_frame && frame > *change_frame) {
            return *change_frame / samples_per_tick +
                   (frame - *change_frame) / later_samples_per_tick;
        }
        return frame / samples_per_tick;
    }
};

struct CutPart {
    Tick start;
    std::uint64_t offset;
    std::uint64_t length;
};

// Part lengths that differ from one another, so that each junction rounds its own way.
std::vector<CutPart> cut_parts(const CutCase& cut, std::size_t frames, Tick first_start,
                               const TempoMap& map) {
    std::vector<CutPart> parts;
    const double engine_per_source =
        static_cast<double>(cut.engine_rate) / static_cast<double>(cut.source_rate);
    const double first_frame = map.frame_of(static_cast<double>(first_start));
    std::uint64_t offset = 0;
    Tick start = first_start;
    for (std::size_t k = 0; k < cut.parts; ++k) {
        const std::uint64_t length =
            k + 1 == cut.parts ? frames - offset : frames / cut.parts + (k * 7919) % 97 - 48;
        parts.push_back({start, offset, length});
        const double end_frame =
            cut.from_own_frame
                ? first_frame + static_cast<double>(offset + length) * engine_per_source
                : map.frame_of(static_cast<double>(start)) +
                      static_cast<double>(length) * engine_per_source;
        start = static_cast<Tick>(std::round(map.tick_of(end_frame)));
        offset += length;
    }
    return parts;
}

class CutClip : public testing::TestWithParam<CutCase> {};

// The case's source, interleaved: the tone on the left and, in stereo, another on the right.
std::vector<float> cut_source(const CutCase& cut) {
    const std::size_t frames = cut.source_rate * (cut.streamed ? 10 : 2) / 5;
    const std::vector<float> left = tone(frames, cut.source_rate);
    if (cut.channels == 1) {
        return left;
    }
    const std::vector<float> right = tone(frames, cut.source_rate * 1.37);
    std::vector<float> interleaved;
    for (std::size_t i = 0; i < frames; ++i) {
        interleaved.push_back(left[i]);
        interleaved.push_back(-right[i]);
        // Channels past the second, which are not heard.
        for (std::uint16_t c = 2; c < cut.channels; ++c) {
            interleaved.push_back(0.9F);
        }
    }
    return interleaved;
}

// Renders the clip whole or cut, with the case's tempo change; both sides of what was heard.
std::pair<std::vector<float>, std::vector<float>> render_cut(const CutCase& cut,
                                                             const std::vector<float>& interleaved,
                                                             bool whole) {
    const std::size_t source_frames = interleaved.size() / cut.channels;
    const TimingCase timing{cut.bpm, cut.engine_rate, cut.block_frames};
    const double samples_per_tick = cut.engine_rate * 60.0 / (cut.bpm * 960.0);
    TempoMap map{samples_per_tick, samples_per_tick / cut.factor, std::nullopt};
    const Tick first_start = 960;
    const double engine_per_source =
        static_cast<double>(cut.engine_rate) / static_cast<double>(cut.source_rate);
    const std::size_t frames =
        cut.repeat != CutCase::Repeat::None ? source_frames * 5 / 2 : source_frames;
    std::vector<CutPart> parts = cut_parts(cut, frames, first_start, map);
    if (cut.change_in) {
        // Halfway through that part, on the frame of a step's start.
        const CutPart& part = parts[*cut.change_in];
        map.change_frame = std::floor(map.frame_of(static_cast<double>(part.start)) +
                                      static_cast<double>(part.length) * engine_per_source / 2.0);
        parts = cut_parts(cut, frames, first_start, map);
    }

    TimedSong song(timing);
    std::vector<std::uint64_t> preloaded{0};
    if (cut.streamed && !whole) {
        preloaded.clear();
        for (const CutPart& part : parts) {
            preloaded.push_back(part.offset % source_frames);
        }
    }
    const bool inner = cut.repeat == CutCase::Repeat::InnerLoop;
    const std::size_t loop_end = inner ? source_frames * 3 / 4 : source_frames;
    if (inner) {
        // The frame after the loop, as the control side holds it.
        preloaded.insert(preloaded.begin(), loop_end);
    }
    song.stream_clip(CLIP, interleaved, cut.channels, cut.source_rate, preloaded,
                     cut.streamed ? cut.source_rate / 20 : source_frames);
    if (cut.repeat == CutCase::Repeat::ClipLoop || inner) {
        AudioClip& clip = *song.harness.song->clips.find(CLIP)->audio;
        clip.looping = true;
        clip.loop_start = source_frames / 4;
        clip.loop_end = loop_end;
    }
    if (whole) {
        song.place(CLIP, first_start, frames);
    } else {
        for (const CutPart& part : parts) {
            song.place(CLIP, part.start, part.length, part.offset);
        }
    }
    song.play();
    const auto end = static_cast<std::size_t>(map.frame_of(first_start) +
                                              static_cast<double>(frames) * engine_per_source) +
                     cut.engine_rate / 50;
    if (map.change_frame) {
        song.render_until(static_cast<std::size_t>(*map.change_frame));
        song.harness.song->tempo = cut.bpm * cut.factor;
    }
    song.render_until(end);
    return {song.harness.heard_left, song.harness.heard_right};
}

// Where `parts` first differs from `whole`, by how much, and how far it then runs ahead.
void expect_same(const std::vector<float>& parts, const std::vector<float>& whole,
                 const CutCase& cut) {
    ASSERT_EQ(parts.size(), whole.size());
    const auto differs = std::mismatch(parts.begin(), parts.end(), whole.begin());
    if (differs.first == parts.end()) {
        return;
    }
    // Say how it differs: the largest error, and how far it then runs ahead of the uncut clip.
    const auto first = static_cast<std::size_t>(differs.first - parts.begin());
    float largest = 0.0F;
    for (std::size_t i = first; i < parts.size(); ++i) {
        largest = std::max(largest, std::fabs(parts[i] - whole[i]));
    }
    std::optional<int> ahead;
    const std::size_t probe = first + cut.engine_rate / 100;
    for (int shift = -64; shift <= 64 && probe + 264 < parts.size(); ++shift) {
        bool matches = true;
        for (std::size_t i = probe; i < probe + 200 && matches; ++i) {
            matches =
                parts[i] == whole[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) + shift)];
        }
        if (matches) {
            ahead = shift;
            break;
        }
    }
    ADD_FAILURE() << "differs from frame " << first << ", by up to " << largest << "; then "
                  << (ahead ? std::to_string(*ahead) : std::string("no")) << " frames ahead";
}

TEST_P(CutClip, PlaysAsTheUncutClip) {
    const CutCase cut = GetParam();
    const std::vector<float> source = cut_source(cut);
    const auto [whole_left, whole_right] = render_cut(cut, source, true);
    const auto [parts_left, parts_right] = render_cut(cut, source, false);
    // The uncut clip sounds throughout, read from its stream where no chunk holds it.
    const auto sounds = [](float sample) { return sample != 0.0F; };
    const auto first = std::ranges::find_if(whole_left, sounds);
    const auto last = std::ranges::find_if(whole_left.rbegin(), whole_left.rend(), sounds).base();
    ASSERT_EQ(std::find(first, last, 0.0F), last);
    const double frames = static_cast<double>(source.size()) / cut.channels *
                          (cut.repeat != CutCase::Repeat::None ? 2.5 : 1.0) * cut.engine_rate /
                          cut.source_rate;
    ASSERT_GT(static_cast<double>(last - first), frames - 4.0);
    if (cut.engine_rate == cut.source_rate && cut.repeat != CutCase::Repeat::InnerLoop) {
        // At equal rates it plays its source's frames as they are, round the clip, and round the
        // loop outside the 2 ms after each seam, where the loop's step is smoothed.
        const std::size_t length = source.size() / cut.channels;
        const std::size_t loop_start = length / 4;
        const auto played = static_cast<std::size_t>(frames);
        const std::size_t fade = fade_of({cut.bpm, cut.engine_rate, cut.block_frames});
        for (std::size_t k = fade + 1; k + fade < played; ++k) {
            std::size_t at = k;
            if (cut.repeat == CutCase::Repeat::Placement) {
                at = k % length;
            } else if (cut.repeat == CutCase::Repeat::ClipLoop && k >= length) {
                if ((k - length) % (length - loop_start) < fade) {
                    continue;
                }
                at = loop_start + (k - loop_start) % (length - loop_start);
            }
            const auto heard_at = first - whole_left.begin() + static_cast<std::ptrdiff_t>(k);
            ASSERT_EQ(whole_left[heard_at], source[at * cut.channels])
                << "frame " << k << " of the uncut clip";
            ASSERT_EQ(whole_right[heard_at], source[at * cut.channels + (cut.channels > 1 ? 1 : 0)])
                << "frame " << k << " of the uncut clip, on the right";
        }
    }
    {
        SCOPED_TRACE("left");
        expect_same(parts_left, whole_left, cut);
    }
    SCOPED_TRACE("right");
    expect_same(parts_right, whole_right, cut);
}

std::vector<CutCase> cut_cases() {
    std::vector<CutCase> cases;
    // A case as it is, then slowed inside its first part and sped up inside its middle one (the
    // first of two).
    const auto with_tempo_changes = [&cases](const CutCase& plain) {
        cases.push_back(plain);
        for (const double factor : {0.75, 1.5}) {
            CutCase changed = plain;
            changed.factor = factor;
            changed.change_in = factor < 1.0 || plain.parts == 2 ? 0 : plain.parts / 2;
            cases.push_back(changed);
        }
    };
    const std::array<std::pair<std::uint32_t, std::uint32_t>, 5> rates{
        {{44'100, 44'100}, {48'000, 48'000}, {96'000, 96'000}, {48'000, 44'100}, {48'000, 96'000}}};
    std::size_t turn = 0;
    for (const std::size_t parts : {2, 3, 7, 20}) {
        for (const double bpm : {97.0, 151.5, 133.33, 174.0}) {
            for (const auto& [engine_rate, source_rate] : rates) {
                const std::size_t block = timing_test::kBlockFrames[turn++ % 3];
                cases.push_back({parts, bpm, engine_rate, source_rate, block});
                for (const double factor : {0.75, 1.5}) {
                    cases.push_back({parts, bpm, engine_rate, source_rate, block, 0, factor});
                    if (parts > 2) {
                        cases.push_back(
                            {parts, bpm, engine_rate, source_rate, block, parts / 2, factor});
                    }
                }
            }
        }
    }
    for (const std::size_t parts : {3, 20}) {
        for (const double bpm : {97.0, 151.5}) {
            for (const auto& [engine_rate, source_rate] : {rates[1], rates[3]}) {
                const std::size_t block = timing_test::kBlockFrames[turn++ % 3];
                for (const CutCase::Repeat repeat :
                     {CutCase::Repeat::ClipLoop, CutCase::Repeat::Placement}) {
                    cases.push_back({parts, bpm, engine_rate, source_rate, block, {}, 1.0, repeat});
                    cases.push_back({parts, bpm, engine_rate, source_rate, block, 0, 0.75, repeat});
                    cases.push_back(
                        {parts, bpm, engine_rate, source_rate, block, parts / 2, 1.5, repeat});
                }
            }
        }
    }
    // Stereo sources, and long sources read from the stream between the parts' preloaded
    // starts, through tempo changes inside the first part and a later one.
    for (const std::size_t parts : {2, 3, 7, 20}) {
        for (const double bpm : {97.0, 151.5}) {
            for (const auto& [engine_rate, source_rate] : {rates[0], rates[3], rates[4]}) {
                const std::size_t block = timing_test::kBlockFrames[turn++ % 3];
                for (const bool streamed : {false, true}) {
                    for (const std::uint16_t channels : {1, 2}) {
                        if (!streamed && channels == 1) {
                            continue;
                        }
                        const CutCase plain{parts,    bpm,     engine_rate, source_rate,
                                            block,    {},      1.0,         CutCase::Repeat::None,
                                            channels, streamed};
                        with_tempo_changes(plain);
                    }
                }
            }
        }
    }
    // A source of four channels, of which the first two are heard.
    for (const std::size_t parts : {3, 20}) {
        for (const auto& [engine_rate, source_rate] : {rates[1], rates[3]}) {
            for (const bool streamed : {false, true}) {
                const std::size_t block = timing_test::kBlockFrames[turn++ % 3];
                cases.push_back({parts, 151.5, engine_rate, source_rate, block, 0, 1.5,
                                 CutCase::Repeat::None, 4, streamed});
            }
        }
    }
    // Both, repeated across the seam of the clip's loop or of the clip itself.
    for (const std::size_t parts : {3, 20}) {
        for (const double bpm : {97.0, 151.5}) {
            for (const auto& [engine_rate, source_rate] : {rates[1], rates[3]}) {
                const std::size_t block = timing_test::kBlockFrames[turn++ % 3];
                for (const CutCase::Repeat repeat :
                     {CutCase::Repeat::ClipLoop, CutCase::Repeat::Placement}) {
                    const CutCase plain{parts, bpm, engine_rate, source_rate, block,
                                        {},    1.0, repeat,      2,           true};
                    cases.push_back(plain);
                    CutCase changed = plain;
                    changed.change_in = parts / 2;
                    changed.factor = 1.5;
                    cases.push_back(changed);
                }
            }
        }
    }
    // A loop inside the file, in chunks and streamed, in stereo.
    for (const std::size_t parts : {3, 20}) {
        for (const double bpm : {97.0, 151.5}) {
            for (const auto& [engine_rate, source_rate] : {rates[1], rates[3]}) {
                for (const bool streamed : {false, true}) {
                    const std::size_t block = timing_test::kBlockFrames[turn++ % 3];
                    const CutCase plain{parts, bpm,     engine_rate, source_rate,
                                        block, {},      1.0,         CutCase::Repeat::InnerLoop,
                                        2,     streamed};
                    cases.push_back(plain);
                    CutCase changed = plain;
                    changed.change_in = parts / 2;
                    changed.factor = 0.75;
                    cases.push_back(changed);
                }
            }
        }
    }
    // Each part placed from its own first frame, in chunks, and streamed in stereo across the
    // seam of a loop or of the clip repeated.
    for (const std::size_t parts : {2, 3, 5, 7, 20}) {
        for (const double bpm : {97.0, 120.5, 151.5, 174.0}) {
            for (const auto& [engine_rate, source_rate] :
                 {rates[0], rates[1], rates[3], rates[4]}) {
                const std::size_t block = timing_test::kBlockFrames[turn++ % 3];
                CutCase plain{parts, bpm, engine_rate, source_rate, block};
                plain.from_own_frame = true;
                with_tempo_changes(plain);
            }
        }
    }
    for (const std::size_t parts : {3, 5}) {
        for (const double bpm : {97.0, 120.5}) {
            for (const auto& [engine_rate, source_rate] : {rates[1], rates[3]}) {
                for (const CutCase::Repeat repeat :
                     {CutCase::Repeat::ClipLoop, CutCase::Repeat::InnerLoop,
                      CutCase::Repeat::Placement}) {
                    const std::size_t block = timing_test::kBlockFrames[turn++ % 3];
                    CutCase looped{parts, bpm, engine_rate, source_rate, block,
                                   {},    1.0, repeat,      2,           true};
                    looped.from_own_frame = true;
                    cases.push_back(looped);
                }
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, CutClip, testing::ValuesIn(cut_cases()));

// A locate into a clip cut in twenty parts, or a return to the arrangement from a launched clip
// there, starts it afresh where the part under the play position puts it, and from there it plays
// on through every later junction, whatever their ticks left.
TEST(CutClipAfterAJump, PlaysOnFromWhereThePartItLandedInPutIt) {
    const CutCase cut{20, 97.0, 48'000, 48'000, 333};
    const TimingCase timing{cut.bpm, cut.engine_rate, cut.block_frames};
    const std::vector<float> source = tone(cut.source_rate * 2 / 5, cut.source_rate);
    const double samples_per_tick = cut.engine_rate * 60.0 / (cut.bpm * 960.0);
    const TempoMap map{samples_per_tick, samples_per_tick, std::nullopt};
    const std::vector<CutPart> parts = cut_parts(cut, source.size(), 960, map);
    for (const bool locate : {true, false}) {
        SCOPED_TRACE(locate ? "a locate" : "back to the arrangement");
        TimedSong song(timing);
        song.harness.add_audio_clip(CLIP, 2, source, cut.source_rate, true);
        song.harness.add_audio_clip(SILENT_CLIP, 3, std::vector<float>(source.size()),
                                    cut.source_rate, true);
        for (const CutPart& part : parts) {
            song.place(CLIP, part.start, part.length, part.offset);
        }
        LaunchState& launch = song.harness.track(0).launch;
        if (!locate) {
            launch.session_mode = true;
            launch.session = LaunchedClip{.anchor = 0, .clip = SILENT_CLIP};
        }
        song.play();
        song.render_until(frame_of_tick(parts[5].start, timing) + parts[5].length / 3);
        const std::size_t at = song.harness.heard_left.size();
        // Into the sixth part, a third of the way, where the mapping starts again at the frame
        // of the jump; or on through the sixth part from where the arrangement plays now.
        const CutPart& landed = parts[5];
        std::ptrdiff_t landed_start = 0;
        if (locate) {
            const Tick into = landed.start + static_cast<Tick>(static_cast<double>(landed.length) /
                                                               samples_per_tick / 3.0);
            song.harness.song->pending_locate = into;
            landed_start = static_cast<std::ptrdiff_t>(
                std::floor(static_cast<double>(landed.start - into) * samples_per_tick));
        } else {
            launch.session_mode = false;
            launch.session.reset();
            landed_start = static_cast<std::ptrdiff_t>(frame_of_tick(landed.start, timing)) -
                           static_cast<std::ptrdiff_t>(at);
        }
        song.render_until(at + source.size());
        const std::size_t fade = fade_of(timing);
        const std::vector<float>& heard = song.harness.heard_left;
        const auto into_part = static_cast<std::size_t>(-landed_start);
        for (std::size_t j = fade + 1; landed.offset + into_part + j + fade < source.size(); ++j) {
            ASSERT_EQ(heard[at + j], source[landed.offset + into_part + j]) << "frame " << j;
        }
    }
}

// A clip of the launch grid launched on the grid while a clip cut in twenty parts plays, and the
// return to the arrangement after it: the launched clip sounds from the frame of its grid tick,
// and the arrangement plays on from where the part under the play position puts it, through
// every later junction.
TEST(CutClipAroundAQuantisedLaunch, LaunchedClipStartsOnItsGridTickAndTheCutClipPlaysOnAfter) {
    const std::array<CutCase, 3> conditions{{{20, 97.0, 48'000, 48'000, 333},
                                             {20, 151.5, 48'000, 44'100, 128},
                                             {20, 133.33, 44'100, 96'000, 1'021}}};
    for (const CutCase& cut : conditions) {
        // The slot holds another clip, or the cut clip itself, which then plays from its start.
        for (const auto& [quantize, grid, slot] :
             {std::tuple{Quantize::Sixteenth, Tick{240}, SILENT_CLIP},
              std::tuple{Quantize::Beat, Tick{960}, SILENT_CLIP},
              std::tuple{Quantize::Beat, Tick{960}, CLIP}}) {
            SCOPED_TRACE(testing::Message()
                         << cut << ", a grid of " << grid << " ticks, slot clip " << slot);
            const TimingCase timing{cut.bpm, cut.engine_rate, cut.block_frames};
            const std::vector<float> source = tone(cut.source_rate * 2, cut.source_rate);
            const double launched_rate = slot == CLIP ? cut.source_rate : cut.source_rate * 1.37;
            const std::vector<float> launched = tone(cut.source_rate, launched_rate);
            const double samples_per_tick = cut.engine_rate * 60.0 / (cut.bpm * 960.0);
            const TempoMap map{samples_per_tick, samples_per_tick, std::nullopt};
            const std::vector<CutPart> parts = cut_parts(cut, source.size(), 960, map);
            TimedSong song(timing);
            song.harness.add_audio_clip(CLIP, 2, source, cut.source_rate, true);
            song.harness.add_audio_clip(SILENT_CLIP, 3, launched, cut.source_rate, true);
            for (const CutPart& part : parts) {
                song.place(CLIP, part.start, part.length, part.offset);
            }
            song.harness.song->launch_quantize = quantize;
            song.harness.track(0).launch_slots[0] = slot;
            song.play();
            song.render_until(frame_of_tick(parts[2].start, timing) + parts[2].length / 3);
            const std::size_t asked = song.harness.heard_left.size();
            const auto asked_tick = static_cast<Tick>(std::floor(asked / samples_per_tick));
            const Tick launch_tick = (asked_tick / grid + 1) * grid;
            LaunchState& launch = song.harness.track(0).launch;
            launch.request = LaunchRequest::Launch;
            launch.request_scene = 0;
            const std::size_t launch_frame = frame_of_tick(launch_tick, timing);
            song.render_until(launch_frame + timing.sample_rate / 10);
            const std::vector<float>& heard = song.harness.heard_left;
            const std::size_t fade = fade_of(timing);
            const double engine_per_source =
                static_cast<double>(cut.engine_rate) / static_cast<double>(cut.source_rate);
            ASSERT_GT(heard.size(), launch_frame + fade + 1);
            for (std::size_t k = fade + 1; launch_frame + k < heard.size(); ++k) {
                if (cut.engine_rate == cut.source_rate) {
                    ASSERT_EQ(heard[launch_frame + k], launched[k]) << "launched frame " << k;
                } else {
                    // Another rate: the interpolation follows the tone closely.
                    const double at = static_cast<double>(k) / engine_per_source;
                    const double ideal =
                        0.5 * std::sin(2.0 * std::numbers::pi * 997.0 * at / launched_rate + 1.0);
                    ASSERT_NEAR(heard[launch_frame + k], ideal, 2e-3) << "launched frame " << k;
                }
            }

            launch.back_to_arrangement = true;
            const std::size_t back = heard.size();
            song.render_until(back + source.size());
            // The part under the play position, and where its tick puts the clip's frames.
            std::size_t landed = 0;
            while (landed + 1 < parts.size() &&
                   frame_of_tick(parts[landed + 1].start, timing) <= back) {
                ++landed;
            }
            const double into =
                static_cast<double>(parts[landed].offset) +
                static_cast<double>(back - frame_of_tick(parts[landed].start, timing)) /
                    engine_per_source;
            ASSERT_GT(landed, 2U);
            ASSERT_LT(landed + 3, parts.size());
            std::size_t compared = 0;
            for (std::size_t j = 2 * fade + 1;; ++j) {
                const double at = into + static_cast<double>(j) / engine_per_source;
                // Short of the end fade, over 2 ms of source frames.
                if (at + 4.0 + cut.source_rate * 0.002 >= static_cast<double>(source.size())) {
                    break;
                }
                const auto whole = static_cast<std::size_t>(at);
                if (cut.engine_rate == cut.source_rate) {
                    ASSERT_EQ(heard[back + j], source[whole]) << "frame " << j << " after";
                } else {
                    // Another rate: the interpolation follows the tone closely.
                    const double ideal =
                        0.5 * std::sin(2.0 * std::numbers::pi * 997.0 * at / cut.source_rate + 1.0);
                    ASSERT_NEAR(heard[back + j], ideal, 2e-3) << "frame " << j << " after";
                }
                ++compared;
            }
            EXPECT_GT(compared, source.size() / 4);
        }
    }
}

// A loop over a whole file, at each source rate in a 48 kHz engine, against that file written out
// four times end to end: noise, a tone whose cycles fill the file exactly, and a drum hit that
// rings out before the file ends; mono and stereo.
TEST(WholeFileLoop, PlaysAsTheFileRepeatedEndToEnd) {
    enum class Sound { Noise, Tone, Hit };
    for (const std::uint32_t source_rate : {44'100U, 48'000U, 96'000U}) {
        for (const Sound sound : {Sound::Noise, Sound::Tone, Sound::Hit}) {
            SCOPED_TRACE(testing::Message()
                         << "sound " << static_cast<int>(sound) << " at " << source_rate << " Hz");
            const std::size_t frames = source_rate / 10;
            std::vector<float> file(frames);
            std::uint32_t state = 12'345;
            for (std::size_t i = 0; i < frames; ++i) {
                const double t = static_cast<double>(i) / source_rate;
                switch (sound) {
                    case Sound::Noise:
                        state = state * 1'664'525U + 1'013'904'223U;
                        file[i] = static_cast<float>(state >> 8) / 16'777'216.0F - 0.5F;
                        break;
                    case Sound::Tone:
                        file[i] =
                            static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 5000.0 * t));
                        break;
                    case Sound::Hit:
                        file[i] = static_cast<float>(0.9 * std::exp(-t / 0.005) *
                                                     std::cos(2.0 * std::numbers::pi * 180.0 * t));
                        break;
                }
            }
            std::vector<float> repeated;
            for (int pass = 0; pass < 4; ++pass) {
                repeated.insert(repeated.end(), file.begin(), file.end());
            }
            // Slowed down after the first pass, which changes nothing of what the frames play.
            const TimingCase timing{133.33, 48'000, 333};
            // Mono, and stereo with the file played backwards on the right.
            for (const std::uint16_t channels : {1, 2}) {
                SCOPED_TRACE(testing::Message() << channels << " channels");
                const auto interleave = [&](const std::vector<float>& mono) {
                    std::vector<float> samples;
                    for (std::size_t i = 0; i < mono.size(); ++i) {
                        samples.push_back(mono[i]);
                        if (channels > 1) {
                            samples.push_back(mono[mono.size() - 1 - i]);
                        }
                    }
                    return samples;
                };
                const auto render = [&](const std::vector<float>& samples, bool loops) {
                    const std::uint64_t length = samples.size() / channels;
                    TimedSong song(timing);
                    song.stream_clip(CLIP, samples, channels, source_rate,
                                     std::array<std::uint64_t, 1>{0}, length);
                    AudioClip& clip = *song.harness.song->clips.find(CLIP)->audio;
                    clip.looping = loops;
                    clip.loop_end = length;
                    song.place(CLIP, 960, repeated.size());
                    song.play();
                    song.render_until(frame_of_tick(960, timing) + timing.sample_rate / 10);
                    song.harness.song->tempo = timing.bpm * 0.75;
                    song.render_until(frame_of_tick(960, timing) + timing.sample_rate / 2);
                    return std::pair{song.harness.heard_left, song.harness.heard_right};
                };
                // The file written out end to end, whose right side runs backwards through each
                // copy.
                std::vector<float> written;
                for (int pass = 0; pass < 4; ++pass) {
                    const std::vector<float> copy = interleave(file);
                    written.insert(written.end(), copy.begin(), copy.end());
                }
                const auto [out_left, out_right] = render(written, false);
                // Looped by the clip, and repeated by a placement longer than the clip.
                for (const bool loops : {true, false}) {
                    const auto [left, right] = render(interleave(file), loops);
                    float largest = 0.0F;
                    for (std::size_t i = 0; i < left.size(); ++i) {
                        largest = std::max({largest, std::fabs(left[i] - out_left[i]),
                                            std::fabs(right[i] - out_right[i])});
                    }
                    EXPECT_LE(largest, 1e-3F) << (loops ? "looped" : "repeated");
                }
            }
        }
    }
}

// A tempo change inside the first part, with the second left where the old tempo put it: slower,
// the first part's frames end before the second starts, and silence lies between them; faster,
// they reach past its start, where the second cuts in.
TEST(CutClipUnderATempoChange, PartsThatNoLongerMeetPlayWhatTheirTicksSay) {
    for (const double bpm : {97.0, 151.5}) {
        for (const double factor : {0.75, 1.5}) {
            SCOPED_TRACE(testing::Message() << bpm << " BPM times " << factor);
            const TimingCase timing{bpm, 48'000, 333};
            const std::vector<float> source = tone(timing.sample_rate * 2 / 5, timing.sample_rate);
            const std::size_t first = source.size() / 2;
            const Tick start = 960;
            const double samples_per_tick = timing.sample_rate * 60.0 / (bpm * 960.0);
            TempoMap map{samples_per_tick, samples_per_tick / factor, std::nullopt};
            const Tick second = static_cast<Tick>(std::round(
                static_cast<double>(start) + static_cast<double>(first) / samples_per_tick));
            const auto first_frame = frame_of_tick(start, timing);
            const std::size_t change = first_frame + first / 2;
            map.change_frame = static_cast<double>(change);

            TimedSong song(timing);
            song.harness.add_audio_clip(CLIP, 2, source, timing.sample_rate, true);
            song.place(CLIP, start, first);
            song.place(CLIP, second, source.size() - first, first);
            song.play();
            song.render_until(static_cast<std::size_t>(*map.change_frame));
            song.harness.song->tempo = bpm * factor;
            const auto second_frame =
                static_cast<std::size_t>(std::floor(map.frame_of(static_cast<double>(second))));
            song.render_until(second_frame + source.size());
            const std::vector<float>& heard = song.harness.heard_left;
            const std::size_t fade = fade_of(timing);
            if (factor < 1.0) {
                ASSERT_GT(second_frame, first_frame + first);
                for (std::size_t i = first_frame + first; i < second_frame; ++i) {
                    ASSERT_EQ(heard[i], 0.0F) << "frame " << i << " of the gap";
                }
                EXPECT_EQ(heard[first_frame + first - fade - 1], source[first - fade - 1]);
            }
            for (std::size_t k = fade + 1; k < source.size() - first - fade; ++k) {
                ASSERT_EQ(heard[second_frame + k], source[first + k]) << "frame " << k;
            }
        }
    }
}

}  // namespace
}  // namespace norva
