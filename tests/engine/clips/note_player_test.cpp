// The MIDI clip player: on which frame each note starts and ends, across uneven blocks, loops,
// jumps and full event buffers, and that no note is left sounding.

#include "engine/clips/note_player.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace norva {
namespace {

constexpr double SAMPLES_PER_TICK = 25.0;  // 120 BPM at 48000 Hz.

struct Note {
    Tick start;
    Tick length;
    std::uint8_t pitch = 60;
    std::uint8_t velocity = 100;
};

// The compiled form, made independently of the control side: events in time order, a note-off
// before a note-on at the same tick.
std::vector<std::uint32_t> compile(const std::vector<Note>& notes) {
    const auto n = static_cast<std::uint32_t>(notes.size());
    std::vector<std::uint32_t> words{n};
    for (const Note& note : notes) {
        const auto start = static_cast<std::uint64_t>(note.start);
        words.push_back(static_cast<std::uint32_t>(start));
        words.push_back(static_cast<std::uint32_t>(start >> 32));
        words.push_back(static_cast<std::uint32_t>(note.length));
        words.push_back(note.pitch | (std::uint32_t{note.velocity} << 7) | (64U << 14));
    }
    std::vector<std::uint32_t> events;
    for (std::uint32_t k = 0; k < n; ++k) {
        events.push_back(2 * k);
        events.push_back(2 * k + 1);
    }
    const auto time = [&](std::uint32_t e) {
        const Note& note = notes[e / 2];
        return (e & 1U) != 0 ? note.start : note.start + note.length;
    };
    std::stable_sort(events.begin(), events.end(), [&](std::uint32_t x, std::uint32_t y) {
        return time(x) != time(y) ? time(x) < time(y) : (x & 1U) < (y & 1U);
    });
    words.insert(words.end(), events.begin(), events.end());
    words.resize(words.size() + (n + 31) / 32, 0);
    return words;
}

// A step as the transport hands it out, playing from tick 0 at sample 0 without a loop.
Segment step_segment(std::uint64_t step_start, std::uint64_t frames) {
    const double start_tick = static_cast<double>(step_start) / SAMPLES_PER_TICK;
    const double end_tick = static_cast<double>(step_start + frames) / SAMPLES_PER_TICK;
    return Segment{.start = 0,
                   .frames = frames,
                   .start_tick = static_cast<Tick>(std::ceil(start_tick)),
                   .end_tick = static_cast<Tick>(std::ceil(end_tick)),
                   .anchor_tick = 0.0,
                   .anchor_frame = -static_cast<double>(step_start),
                   .samples_per_tick = SAMPLES_PER_TICK};
}

struct Heard {
    DeviceEvent::Kind kind;
    std::uint64_t frame;  // From the start of playing.
    std::uint32_t voice;
    bool operator==(const Heard&) const = default;
};

// Plays [0, total) frames in blocks of the given sizes, the piece anchored at tick 0.
class Playback {
public:
    Playback(std::vector<Note> notes, ClipPiece piece, std::size_t capacity = 64)
        : words_(compile(notes)), piece_(piece), buffer_(capacity) {}

    void play(std::span<const std::uint64_t> blocks) {
        for (std::uint64_t frames : blocks) {
            block(step_segment(step_start_, frames), step_start_);
            step_start_ += frames;
        }
    }

    // A block whose segment the caller made; its ticks are [start_tick, end_tick).
    void block(const Segment& segment, std::uint64_t step_start) {
        std::uint64_t base = 0;
        Tick from = segment.start_tick;
        for (;;) {
            const NotePlayer::Result result = player.render(
                ScheduleView(words_), piece_, from, segment.end_tick, segment, base, buffer_);
            collect(step_start + base);
            if (const auto* split = std::get_if<NotePlayer::Split>(&result)) {
                base = split->frame;
                from = split->tick;
                continue;
            }
            break;
        }
    }

    bool stop(std::uint64_t frame) {
        const bool done = player.stop(ScheduleView(words_), 0, buffer_);
        collect(frame);
        return done;
    }

    void use_buffer(std::size_t capacity) { buffer_ = EventBuffer(capacity); }

    NotePlayer player;
    std::vector<Heard> heard;

private:
    void collect(std::uint64_t base) {
        for (const DeviceEvent& event : buffer_.events()) {
            heard.push_back({event.kind, base + event.frame, event.id});
        }
        buffer_.clear();
    }

    std::vector<std::uint32_t> words_;
    ClipPiece piece_;
    EventBuffer buffer_;
    std::uint64_t step_start_ = 0;
};

constexpr auto ON = DeviceEvent::Kind::NoteOn;
constexpr auto OFF = DeviceEvent::Kind::NoteOff;

TEST(NotePlayer, UnevenBlocksMoveNoNote) {
    const std::vector<Note> notes{{0, 240}, {480, 240, 62}, {960, 240, 64}};
    const ClipPiece piece{.end = 3840};
    const std::vector<Heard> expected{{ON, 0, 129},      {OFF, 6000, 129}, {ON, 12000, 130},
                                      {OFF, 18000, 130}, {ON, 24000, 131}, {OFF, 30000, 131}};
    for (const std::vector<std::uint64_t>& blocks :
         {std::vector<std::uint64_t>(20, 2048),
          std::vector<std::uint64_t>{1, 333, 2047, 7, 11999, 1, 5000, 20000}}) {
        Playback playback(notes, piece);
        playback.play(blocks);
        EXPECT_EQ(playback.heard, expected);
    }
}

TEST(NotePlayer, LoopReleasesAtTheSeamAndPlaysAgain) {
    // Loop [0, 1920): the note from 1800 to 2100 ends at the loop point, not at 2100.
    Playback playback({{1800, 300}, {0, 100, 48}},
                      {.end = 4000, .looping = true, .loop_start = 0, .loop_end = 1920});
    // Two passes of the loop as the transport cuts them: the wrap ends a segment at 48000.
    playback.block(Segment{.start = 0,
                           .frames = 48000,
                           .start_tick = 0,
                           .end_tick = 1920,
                           .samples_per_tick = SAMPLES_PER_TICK},
                   0);
    playback.block(Segment{.start = 0,
                           .frames = 48000,
                           .start_tick = 0,
                           .end_tick = 1920,
                           .samples_per_tick = SAMPLES_PER_TICK},
                   48000);
    const std::vector<Heard> expected{{ON, 0, 130},      {OFF, 2500, 130}, {ON, 45000, 129},
                                      {OFF, 48000, 129}, {ON, 48000, 130}, {OFF, 50500, 130},
                                      {ON, 93000, 129}};
    EXPECT_EQ(playback.heard, expected);
}

TEST(NotePlayer, JumpIntoANoteNeitherStartsNorEndsIt) {
    Playback playback({{0, 3840}, {1920, 240, 62}}, {.end = 3840});
    playback.block(Segment{.start = 0,
                           .frames = 12000,
                           .start_tick = 960,
                           .end_tick = 1440,
                           .anchor_tick = 960,
                           .samples_per_tick = SAMPLES_PER_TICK},
                   0);
    EXPECT_TRUE(playback.heard.empty());
    EXPECT_EQ(playback.player.sounding, 0u);
}

TEST(NotePlayer, SamePitchBackToBackKeepsTwoVoices) {
    Playback playback({{0, 480}, {480, 480}}, {.end = 960});
    playback.play(std::vector<std::uint64_t>{48000});
    const std::vector<Heard> expected{
        {ON, 0, 129}, {OFF, 12000, 129}, {ON, 12000, 130}, {OFF, 24000, 130}};
    EXPECT_EQ(playback.heard, expected);
}

TEST(NotePlayer, FullBufferSplitsBeforeTheRunAndLosesNothing) {
    // A chord of 6 on one frame and another later, through a buffer with room for 4.
    std::vector<Note> notes;
    for (std::uint8_t i = 0; i < 6; ++i) {
        notes.push_back({0, 480, static_cast<std::uint8_t>(60 + i)});
        notes.push_back({100, 480, static_cast<std::uint8_t>(70 + i)});
    }
    Playback playback(notes, {.end = 960}, 5);
    playback.play(std::vector<std::uint64_t>{48000});
    const auto count = [&](DeviceEvent::Kind kind, std::uint64_t frame) {
        return std::count_if(playback.heard.begin(), playback.heard.end(),
                             [&](const Heard& h) { return h.kind == kind && h.frame == frame; });
    };
    // A chord larger than the buffer arrives partly on its frame, the rest one frame later.
    for (const auto& [kind, frame] :
         {std::pair{ON, 0}, std::pair{ON, 2500}, std::pair{OFF, 12000}, std::pair{OFF, 14500}}) {
        EXPECT_EQ(count(kind, frame), 4) << frame;
        EXPECT_EQ(count(kind, frame + 1), 2) << frame;
    }
    EXPECT_EQ(playback.heard.size(), 24u);
}

TEST(NotePlayer, PlainClipPlayedPastItsEndEndsItsNotesThenIsQuiet) {
    Playback playback({{0, 960}}, {.end = 960});
    playback.play(std::vector<std::uint64_t>{24000, 48000, 48000});
    const std::vector<Heard> expected{{ON, 0, 129}, {OFF, 24000, 129}};
    EXPECT_EQ(playback.heard, expected);
}

TEST(NotePlayer, StopAfterAResumedReleaseEndsEveryNote) {
    // 40 notes fill two words of sounding bits.
    std::vector<Note> notes;
    for (std::uint8_t i = 0; i < 40; ++i) {
        notes.push_back({0, 3840, static_cast<std::uint8_t>(20 + i)});
    }
    Playback playback(notes, {.end = 3840}, 41);
    playback.play(std::vector<std::uint64_t>{100});
    ASSERT_EQ(playback.player.sounding, 40u);

    // A jump back to tick 0 through a buffer with room for 35: the release stops inside the
    // second word, resumes, and the notes start again.
    playback.use_buffer(36);
    playback.block(Segment{.start = 0,
                           .frames = 100,
                           .start_tick = 0,
                           .end_tick = 4,
                           .samples_per_tick = SAMPLES_PER_TICK},
                   100);
    ASSERT_EQ(playback.player.sounding, 40u);
    playback.heard.clear();

    playback.use_buffer(64);
    EXPECT_TRUE(playback.stop(200));
    EXPECT_EQ(playback.heard.size(), 40u);
    EXPECT_EQ(playback.player.sounding, 0u);
}

TEST(NotePlayer, StopThroughAFullBufferCompletesInALaterCall) {
    std::vector<Note> notes;
    for (std::uint8_t i = 0; i < 10; ++i) {
        notes.push_back({0, 3840, static_cast<std::uint8_t>(40 + i)});
    }
    Playback playback(notes, {.end = 3840});
    playback.play(std::vector<std::uint64_t>{100});
    playback.heard.clear();
    playback.use_buffer(5);
    EXPECT_FALSE(playback.stop(100));
    EXPECT_FALSE(playback.stop(200));
    EXPECT_TRUE(playback.stop(300));
    EXPECT_EQ(playback.heard.size(), 10u);
    EXPECT_EQ(playback.player.sounding, 0u);
}

}  // namespace
}  // namespace norva
