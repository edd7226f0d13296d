// Stamping live notes into takes: latency, count-in, stop, tempo and loop.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "engine/song/rt_command.hpp"
#include "engine/time/metronome.hpp"
#include "engine/time/take_recorder.hpp"

namespace norva {
namespace {

bool armed_is_even(const void* /*context*/, TrackIndex track) {
    return track % 2 == 0;
}

LiveEvent note_on(std::uint64_t frame, std::uint8_t pitch = 60, TrackIndex track = 0,
                  std::uint8_t velocity = 100) {
    return {LiveEvent::Kind::NoteOn, pitch, velocity, track, frame};
}
LiveEvent note_off(std::uint64_t frame, std::uint8_t pitch = 60, TrackIndex track = 0) {
    return {LiveEvent::Kind::NoteOff, pitch, 0, track, frame};
}

// The render's stages that matter here, in its order, one step at a time.
struct Recording {
    TransportClock clock{48000.0};
    TakeRecorder recorder;
    SegmentList segments{2050};
    TransportRequests requests{.play = true, .recording = true};
    std::uint8_t count_in_bars = 0;
    std::uint32_t latency = 0;
    std::int32_t offset_us = 0;

    void step(std::uint64_t frames, std::vector<LiveEvent> events = {}) {
        const MeterMap meters(nullptr, {4, 4});
        if (const auto start = count_in_start({.play = requests.play,
                                               .recording = requests.recording,
                                               .bars = count_in_bars,
                                               .transport_playing = clock.playing(),
                                               .locate = requests.locate},
                                              meters)) {
            recorder.start_count_in(*requests.locate);
            requests.locate = start;
        }
        clock.begin_step(requests, frames);
        requests.locate.reset();
        clock.collect(segments);
        recorder.step({.clock = clock,
                       .frames = frames,
                       .recording = requests.recording,
                       .record_offset_us = offset_us,
                       .output_latency = latency,
                       .events = events,
                       .records_track = armed_is_even});
        clock.advance();
    }

    [[nodiscard]] std::vector<RecordedNote> notes() const {
        std::vector<RecordedNote> result;
        for (std::uint32_t i = 0; i < recorder.take_written(); ++i) {
            result.push_back(recorder.take()[i & 0xFF]);
        }
        return result;
    }
};

TEST(TakeRecorder, StampsNotesAtTheTickHeardOneLatencyEarlier) {
    Recording take;
    take.latency = 480;      // 10,000 us at 48 kHz
    take.offset_us = -2000;  // 8,000 us in all: 384 samples
    take.requests.locate = 0;
    take.step(512);
    ASSERT_TRUE(take.recorder.active());
    EXPECT_EQ(take.recorder.latency_samples(), 384);
    take.step(512, {note_on(900)});    // heard at 516: tick 20.64
    take.step(512, {note_off(1400)});  // held 500 samples: 20 ticks
    const auto notes = take.notes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].start_tick, 20);
    EXPECT_EQ(notes[0].length, 20);
    EXPECT_EQ(notes[0].pitch, 60);
    EXPECT_EQ(notes[0].velocity, 100);
}

TEST(TakeRecorder, SkipsUnarmedTracksAndSilentNotesAndKeepsShortNotes) {
    Recording take;
    take.requests.locate = 0;
    take.step(512);
    take.step(512,
              {note_on(600, 60, 1), note_on(610, 61, 0, 0), note_on(620, 62), note_off(630, 62)});
    const auto notes = take.notes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].pitch, 62);
    EXPECT_EQ(notes[0].length, 1);  // 10 samples is less than a tick
}

TEST(TakeRecorder, StoppingEndsHeldNotesIntoTheTake) {
    Recording take;
    take.requests.locate = 0;
    take.step(500);
    take.step(500, {note_on(500)});  // tick 20
    take.requests.play = false;
    take.step(500);  // stops at sample 1000: tick 40
    const auto notes = take.notes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].start_tick, 20);
    EXPECT_EQ(notes[0].length, 20);
    EXPECT_FALSE(take.recorder.active());
}

// The release queued for a track whose live events were lost ends that track's held notes where
// its step starts; the other tracks' notes, and notes struck after the release, play on.
TEST(TakeRecorder, AReleaseOfATracksNotesEndsOnlyTheNotesItHoldsThen) {
    Recording take;
    take.requests.locate = 0;
    take.step(500);
    take.step(500, {note_on(500, 60, 0), note_on(510, 64, 2)});  // ticks 20 and 20.4
    take.step(500, {{LiveEvent::Kind::AllNotesOff, 0, 0, 0, 1000}, note_on(1100, 67, 0)});
    take.step(500, {note_off(1600, 64, 2), note_off(1700, 67, 0)});
    const auto notes = take.notes();
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0].pitch, 60);
    EXPECT_EQ(notes[0].start_tick, 20);
    EXPECT_EQ(notes[0].length, 20);  // to the release's step, at tick 40
    EXPECT_EQ(notes[1].pitch, 64);
    EXPECT_EQ(notes[1].start_tick, 20);
    EXPECT_EQ(notes[1].length, 44);  // its own note-off at tick 64
    EXPECT_EQ(notes[2].pitch, 67);
    EXPECT_EQ(notes[2].start_tick, 44);
    EXPECT_EQ(notes[2].length, 24);
}

TEST(TakeRecorder, AHeldNoteKeepsItsTicksAcrossATempoChange) {
    Recording take;
    take.requests.locate = 0;
    take.step(500);
    take.step(1000, {note_on(500)});  // held 1000 samples at 25 a tick: 40 ticks
    take.requests.tempo = 60.0;       // 50 samples a tick from here on
    take.step(1000);
    take.step(500, {note_off(2500)});  // 1000 samples more: 20 ticks
    const auto notes = take.notes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].start_tick, 20);
    EXPECT_EQ(notes[0].length, 60);
}

TEST(TakeRecorder, ImplausibleStampsAreTakenAtTheStepStartAndCounted) {
    Recording take;
    take.requests.locate = 0;
    take.step(500);
    take.step(500, {note_on(500 + 2 * 48000)});
    take.step(500, {note_off(1000)});
    const auto notes = take.notes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].start_tick, 20);
    EXPECT_EQ(take.recorder.take_bad_time(), 1u);
}

TEST(TakeRecorder, CountInKeepsOnlyNotesASixteenthEarly) {
    Recording take;
    take.count_in_bars = 2;
    take.requests.locate = 7680;  // the transport starts at tick 0
    // 7400 and 7500 ticks are samples 185,000 and 187,500 from the start.
    std::uint64_t done = 0;
    while (done < 192000 + 1000) {
        std::vector<LiveEvent> events;
        for (std::uint64_t at : {185000U, 187500U}) {
            if (at >= done && at < done + 500) {
                events.push_back(note_on(at, at == 185000 ? 60 : 64));
            }
        }
        if (done == 190000) {
            events = {note_off(190000, 60), note_off(190000, 64)};
        }
        take.step(500, events);
        done += 500;
    }
    ASSERT_TRUE(take.recorder.active());
    EXPECT_EQ(take.recorder.take_number(), 1u);
    const auto notes = take.notes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].pitch, 64);
    EXPECT_EQ(notes[0].start_tick, 7500);
}

TEST(TakeRecorder, NotesStampedBeyondTheLoopEndFoldIntoTheLoop) {
    Recording take;
    take.requests.locate = 0;
    take.requests.loop = {true, 0, 3840};
    for (int i = 0; i < 190; ++i) {
        take.step(500);  // up to sample 95,000, before the wrap at 96,000
    }
    // Stamped ahead, at tick 3900 of the mapping before the wrap.
    take.step(500, {note_on(97500)});
    take.step(500, {note_off(95600)});
    const auto notes = take.notes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].start_tick, 60);
}

// Notes that the page never got count as lost: the ring keeps the newest 256, and a page that is
// behind is sent reports far apart. Reports at these moments carry what the ring held then.
TEST(TakeRecorder, EveryNoteThatLeftTheRingBeforeAReportCarriedItIsLost) {
    struct Case {
        std::vector<std::uint32_t> notes_per_step;  // finished notes played between reports
        std::vector<bool> reported;                 // whether the report after that step was sent
        std::uint32_t lost;
    };
    const std::vector<Case> cases{
        {{100, 100, 100}, {true, true, true}, 0},
        {{300}, {true}, 44},               // 300 written, the first 44 gone before the report
        {{200, 200}, {false, true}, 144},  // the report of 200 stayed unsent
        {{200, 200, 50}, {false, false, false}, 194},  // none sent: what left the ring is lost
        {{664}, {true}, 408},
    };
    for (const Case& c : cases) {
        Recording take;
        take.requests.locate = 0;
        take.step(512);
        std::uint64_t frame = 1024;
        std::optional<std::uint32_t> last_sent;
        for (std::size_t k = 0; k < c.notes_per_step.size(); ++k) {
            std::vector<LiveEvent> events;
            for (std::uint32_t n = 0; n < c.notes_per_step[k]; ++n) {
                events.push_back(note_on(frame, static_cast<std::uint8_t>(n % 60)));
                events.push_back(note_off(frame + 1, static_cast<std::uint8_t>(n % 60)));
            }
            take.step(512, events);
            frame += 512;
            take.recorder.account_reported(last_sent);
            if (c.reported[k]) {
                last_sent = take.recorder.take_written();
            }
        }
        take.recorder.account_reported(last_sent);
        EXPECT_EQ(take.recorder.take_lost(), c.lost) << c.notes_per_step.size() << " steps";
        EXPECT_EQ(take.recorder.unreported(), !c.reported.back());
    }
}

}  // namespace
}  // namespace norva
