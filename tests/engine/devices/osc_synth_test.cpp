// The oscillator synth heard from outside: pitch, envelope times, voice allocation.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/devices/dsp/wide_lanes.hpp"
#include "tests/engine/devices/device_render.hpp"
#include "tests/engine/devices/signal_measure.hpp"

namespace norva {
namespace {

constexpr double RATE = 48000.0;

enum Param : std::uint32_t { Waveform, Attack, Decay, Sustain, Release, Gain };

std::unique_ptr<DeviceProcessor> sine_synth() {
    auto synth = test::make_device(DeviceKind::OscSynth);
    synth->set_param(Waveform, 0);
    synth->reset();
    return synth;
}

TEST(OscSynth, PlaysThePitchOfItsNote) {
    struct Case {
        std::uint8_t pitch;
        float detune;
        double hertz;
    };
    for (const Case& c : {Case{69, 0.0F, 440.0}, Case{57, 0.0F, 220.0}, Case{69, 5000.0F, 880.0},
                          Case{69, -50.0F, 440.0 * std::exp2(-0.5 / 12.0)},
                          Case{200, 0.0F, 440.0 * std::exp2(58.0 / 12.0)}}) {
        SCOPED_TRACE(testing::Message() << int{c.pitch} << " " << c.detune);
        auto synth = sine_synth();
        const DeviceEvent on = DeviceEvent::note_on(0, 1, c.pitch, 1.0F, c.detune);
        const test::Rendered heard = test::render_silence(*synth, 48000, {&on, 1});
        EXPECT_NEAR(test::frequency(heard.left, 4800, 48000, RATE), c.hertz, c.hertz * 1e-4);
    }
}

TEST(OscSynth, EachWaveformHasTheLoudnessOfItsShape) {
    // At a low gain the saturation is nearly linear, so the RMS follows the shape: a sine has
    // 1/sqrt(2) of its peak, a saw and a triangle 1/sqrt(3), a square all of it.
    const auto loudness = [](float waveform) {
        auto synth = test::make_device(DeviceKind::OscSynth);
        synth->set_param(Waveform, waveform);
        synth->set_param(Sustain, 1.0F);
        synth->set_param(Gain, 0.1F);
        synth->reset();
        const DeviceEvent on = DeviceEvent::note_on(0, 1, 45, 1.0F);
        const test::Rendered heard = test::render_silence(*synth, 48000, {&on, 1});
        return test::rms(heard.left, 4800, 4800 + 48000 / 110 * 40);
    };
    const double sine = loudness(0.0F);
    EXPECT_NEAR(sine, std::tanh(0.025) / std::sqrt(2.0), 1e-5);
    EXPECT_NEAR(loudness(1.0F) / sine, std::sqrt(2.0 / 3.0), 0.005);
    EXPECT_NEAR(loudness(2.0F) / sine, std::sqrt(2.0), 0.005);
    EXPECT_NEAR(loudness(3.0F) / sine, std::sqrt(2.0 / 3.0), 0.005);
}

TEST(OscSynth, SlowDecayReachesItsSustainLevel) {
    // A step of 0.03 / (30 x 48000) per sample is lost below a float's resolution near 1.
    auto synth = sine_synth();
    synth->set_param(Decay, 30.0F);
    synth->set_param(Sustain, 0.97F);
    synth->set_param(Gain, 0.1F);
    synth->reset();
    const DeviceEvent on = DeviceEvent::note_on(0, 1, 69, 1.0F);
    const test::Rendered heard =
        test::render_silence(*synth, 48000 * 31, {&on, 1}, {.block_frames = 2048});
    // Output = tanh(0.1 x 0.25 x level x sine); half way the level is 1 - 0.015.
    const auto expected = [](double level) { return std::tanh(0.1 * 0.25 * level); };
    EXPECT_NEAR(test::peak(heard.left, 48000 * 15, 48000 * 15 + 4800), expected(0.985), 2e-5);
    EXPECT_NEAR(test::peak(heard.left, 48000 * 30 + 4800, 48000 * 31), expected(0.97), 2e-5);
}

TEST(OscSynth, ReleaseEndsInItsTimeFromWhereverTheLevelWas) {
    auto synth = sine_synth();
    synth->set_param(Attack, 0.1F);
    synth->set_param(Release, 0.05F);
    synth->reset();
    // Released half way up the attack: the fade still takes the whole release time.
    const DeviceEvent song[] = {DeviceEvent::note_on(0, 1, 69, 1.0F),
                                DeviceEvent::note_off(2400, 1, 69)};
    const test::Rendered heard = test::render_silence(*synth, 9600, song, {.block_frames = 1});
    EXPECT_GT(test::peak(heard.left, 2400 + 2300, 2400 + 2399), 0.0);
    EXPECT_EQ(test::peak(heard.left, 2400 + 2401, 9600), 0.0);
    EXPECT_EQ(synth->active_voices(), 0U);
}

TEST(OscSynth, AllocatesVoicesByNoteId) {
    struct Case {
        const char* what;
        std::vector<DeviceEvent> song;
        std::uint32_t voices_after;
        bool sounds_at_end;
    };
    std::vector<DeviceEvent> seventeen;
    for (std::uint32_t id = 1; id <= 17; ++id) {
        seventeen.push_back(DeviceEvent::note_on(id, id, static_cast<std::uint8_t>(40 + id), 1.0F));
    }
    const Case cases[] = {
        {"seventeen notes share sixteen voices", seventeen, 16, true},
        {"a repeated note retriggers its own voice",
         {DeviceEvent::note_on(0, 5, 60, 1.0F), DeviceEvent::note_on(100, 5, 60, 1.0F)},
         1,
         true},
        {"velocity 0 releases the note",
         {DeviceEvent::note_on(0, 5, 60, 1.0F), DeviceEvent::note_on(100, 5, 60, 0.0F)},
         0,
         false},
        {"a note-off during the steal fade cancels the waiting note",
         {DeviceEvent::note_on(0, 5, 60, 1.0F), DeviceEvent::note_on(1000, 5, 60, 1.0F),
          DeviceEvent::note_off(1010, 5, 60)},
         0,
         false},
        {"all notes off releases every voice",
         {DeviceEvent::note_on(0, 5, 60, 1.0F), DeviceEvent::note_on(0, 6, 64, 1.0F),
          DeviceEvent::all_notes_off(500)},
         0,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto synth = sine_synth();
        const test::Rendered heard = test::render_silence(*synth, 48000, c.song);
        EXPECT_EQ(synth->active_voices(), c.voices_after);
        EXPECT_EQ(test::peak(heard.left, 47000, 48000) > 0.0, c.sounds_at_end);
    }
}

TEST(OscSynth, StolenVoiceFadesForThreeMillisecondsBeforeTheNewNote) {
    auto synth = sine_synth();
    synth->set_param(Attack, 0.002F);
    synth->reset();
    const DeviceEvent song[] = {DeviceEvent::note_on(0, 1, 60, 1.0F),
                                DeviceEvent::note_on(4800, 1, 60, 1.0F)};
    const test::Rendered heard = test::render_silence(*synth, 9600, song);
    // The old sound falls to nothing over 144 samples; the new note then starts from silence.
    EXPECT_GT(test::peak(heard.left, 4800 + 100, 4800 + 140), 0.0);
    EXPECT_LT(test::peak(heard.left, 4800 + 140, 4800 + 146), 0.01);
    EXPECT_GT(test::peak(heard.left, 4800 + 300, 4800 + 400), 0.1);
}

// Voices are stepped four at a time and a pass of samples at once; one frame a block takes the
// single-sample forms of every step, so each block length must give the same samples.
TEST(OscSynth, EveryBlockLengthGivesTheSameSamples) {
    std::vector<DeviceEvent> song;
    for (std::uint32_t id = 1; id <= 9; ++id) {
        song.push_back(DeviceEvent::note_on(id * 7, id, static_cast<std::uint8_t>(40 + id * 5),
                                            0.4F + 0.05F * static_cast<float>(id),
                                            3.0F * static_cast<float>(id)));
    }
    song.push_back(DeviceEvent::param_change(3000, Sustain, 0.3F));
    song.push_back(DeviceEvent::param_change(3500, Gain, 0.5F));
    song.push_back(DeviceEvent::note_off(5000, 3, 55));
    for (std::uint32_t id = 20; id < 30; ++id) {
        song.push_back(DeviceEvent::note_on(6000 + (id - 20) * 50, id,
                                            static_cast<std::uint8_t>(id * 4), 1.0F));
    }
    song.push_back(DeviceEvent::note_on(9000, 1, 100, 0.7F));
    song.push_back(DeviceEvent::all_notes_off(14000));
    song.push_back(DeviceEvent::note_on(15000, 50, 127, 1.0F, 1200.0F));
    for (const float waveform : {0.0F, 1.0F, 2.0F, 3.0F}) {
        SCOPED_TRACE(waveform);
        const auto play = [&](std::size_t block) {
            auto synth = test::make_device(DeviceKind::OscSynth, {{Waveform, waveform}});
            return test::render_silence(*synth, 24000, song, {.block_frames = block}).left;
        };
        const std::vector<float> one_by_one = play(1);
        EXPECT_GT(test::peak(one_by_one, 20000, 24000), 0.1);
        for (const std::size_t block : {3U, 128U, 2048U}) {
            EXPECT_EQ(play(block), one_by_one) << block;
        }
    }
}

// Eight voices or fewer, each in attack, decay or sustain, take the synth's loop of eight lanes
// where the processor has them; the four-lane passes, one sample at a time or in blocks, give the
// same samples, for every wave and through the changes in and out of that loop.
TEST(OscSynth, FourLanesSoundAsEight) {
    std::vector<DeviceEvent> song;
    for (std::uint32_t id = 1; id <= 8; ++id) {
        song.push_back(DeviceEvent::note_on(id * 130, id, static_cast<std::uint8_t>(30 + id * 9),
                                            0.3F + 0.08F * static_cast<float>(id)));
    }
    song.push_back(DeviceEvent::param_change(2000, Decay, 0.01F));
    song.push_back(DeviceEvent::param_change(4000, Sustain, 0.4F));
    song.push_back(DeviceEvent::note_on(6000, 9, 90, 0.9F));
    song.push_back(DeviceEvent::note_off(7000, 9, 90));
    song.push_back(DeviceEvent::note_off(7000, 2, 48));
    song.push_back(DeviceEvent::note_on(20000, 10, 120, 1.0F));
    for (const float waveform : {1.0F, 2.0F, 3.0F}) {
        SCOPED_TRACE(waveform);
        const auto play = [&](bool wide, std::size_t block) {
            auto synth = test::make_device(DeviceKind::OscSynth, {{Waveform, waveform}},
                                           wide ? dsp::widest_lanes() : dsp::LaneWidth::Four);
            return test::render_silence(*synth, 30000, song, {.block_frames = block}).left;
        };
        const std::vector<float> one_by_one = play(false, 1);
        EXPECT_GT(test::peak(one_by_one, 2000, 6000), 0.1);
        for (const std::size_t block : {64U, 128U, 1000U}) {
            EXPECT_EQ(play(true, block), one_by_one) << block;
            EXPECT_EQ(play(false, block), one_by_one) << block;
        }
    }
}

TEST(OscSynth, InputAudioIsReplaced) {
    auto synth = sine_synth();
    const std::vector<float> loud(4800, 1.0F);
    EXPECT_EQ(test::peak(test::render(*synth, loud, loud, {}).left, 0, 4800), 0.0);
}

}  // namespace
}  // namespace norva
