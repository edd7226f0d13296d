// The renderer as the output callback drives it: command intake, live notes, the render entry,
// the status report, the transport, the master stage's fade and limit, count-in and take, and an
// audio side that neither allocates nor races with the control side.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

#include "tests/engine/render/renderer_rig.hpp"
#include "tests/support/allocation_trap.hpp"

namespace norva {
namespace {

using namespace render_test;

TEST(Renderer, DerivesItsFiguresFromTheRate) {
    struct Case {
        float rate;
        std::uint32_t ramp;
        std::uint32_t interval;
    };
    for (const Case& test :
         {Case{44100.0F, 221, 1470}, Case{0.0F, 240, 1600}, Case{-1.0F, 240, 1600},
          Case{std::nanf(""), 240, 1600}, Case{29.0F, 1, 1600}}) {
        Rig rig(test.rate);
        EXPECT_EQ(rig.renderer->ramp_frames(), test.ramp) << test.rate;
        EXPECT_EQ(rig.renderer->status_interval(), test.interval) << test.rate;
    }
}

TEST(Renderer, IntakeAppliesAtMost128CommandsACall) {
    Rig rig;
    for (int i = 0; i < 300; ++i) {
        rig.send(rt::SetKey{static_cast<std::uint16_t>(i)});
    }
    for (std::uint64_t expected : {128U, 256U, 300U, 300U}) {
        rig.renderer->apply_commands();
        EXPECT_EQ(rig.renderer->applied_commands(), expected);
    }
    EXPECT_EQ(rig.renderer->song().key, 299);
}

TEST(Renderer, RendersAtMostOneMaximumBlockACall) {
    Rig rig;
    EXPECT_EQ(rig.cycle(5000), 2048u);
    EXPECT_EQ(rig.cycle(0), 0u);
    EXPECT_EQ(rig.renderer->transport().step_start(), 2048u);
}

TEST(Renderer, PublishesEveryStatusInterval) {
    Rig rig;
    std::vector<std::uint8_t> bytes;
    for (int block = 1; block <= 3; ++block) {
        rig.cycle(512);
        EXPECT_FALSE(rig.renderer->status()->read(bytes)) << block;
    }
    rig.cycle(512);
    const auto report = rig.report();
    EXPECT_EQ(report.size(), 132u);  // no tracks: the header and the master's meters
    EXPECT_EQ(word(report, 0) & 0xFF, 0x0Bu);
    EXPECT_EQ(word(report, 1), 2u);
    EXPECT_EQ(signed_pair(report, status::SAMPLE_POSITION), 2048);
    EXPECT_EQ(word(report, status::LOAD), std::bit_cast<std::uint32_t>(-1.0F));
}

TEST(Renderer, ReportsTheTransportPosition) {
    Rig rig;
    rig.send(rt::Seek{960});
    rig.cycle(1600);
    auto report = rig.report();
    EXPECT_EQ((word(report, 0) >> 8) & 0xFF, 0u);  // stopped
    EXPECT_EQ(signed_pair(report, status::TICK), 960);
    EXPECT_EQ(signed_pair(report, status::FRAME_POSITION), 24000);

    rig.send(rt::Play{0});
    rig.cycle(1600);  // 64 ticks at 25 samples a tick
    report = rig.report();
    EXPECT_EQ((word(report, 0) >> 8) & 0xFF, 1u);
    EXPECT_EQ(signed_pair(report, status::TICK), 64);
    EXPECT_EQ(signed_pair(report, status::FRAME_POSITION), 1600);
    EXPECT_EQ(signed_pair(report, status::SAMPLE_POSITION), 3200);
}

TEST(Renderer, LiveNotesSoundOnTheirTrackAndMeter) {
    Rig rig;
    HoldInstrument* device = rig.add_instrument_track(2);
    rig.play(note_on(2));
    rig.cycle(1088);  // completes the report interval
    EXPECT_EQ(device->held_, 1u);
    EXPECT_FLOAT_EQ(rig.renderer->left()[1000], 0.25F);

    const auto report = rig.report();
    ASSERT_EQ(word(report, status::TRACK_METERS), 3u);  // two empty slots below the track
    EXPECT_EQ(word(report, status::PEAK_VOICES), 1u);
    const std::size_t track_two = status::HEADER_WORDS + 2 * status::METER_RECORD_WORDS;
    EXPECT_FLOAT_EQ(std::bit_cast<float>(word(report, track_two)), 0.25F);
    EXPECT_EQ(word(report, status::HEADER_WORDS), 0u);
    EXPECT_EQ(report.size(), 132u + 3 * 20);

    // A report right after another has no frames to divide by: it counts one.
    rig.renderer->publish_status();
    const auto again = rig.report();
    EXPECT_EQ(word(again, status::SEQUENCE), word(report, status::SEQUENCE) + 2);
    EXPECT_EQ(std::bit_cast<float>(word(again, track_two + 2)), 0.0F);
}

TEST(Renderer, DropsLiveNotesPlayedIntoAnEarlierSong) {
    Rig rig;
    rig.play(note_on(0, 60, 0));  // still in the ring when the reset arrives
    auto song = SongState::create();
    song->epoch = 1;
    rig.send(rt::Reset{std::move(song)});
    rig.send(rt::AddTrack{Track::create(TrackKind::Midi, 0), std::nullopt, 0});
    auto slot = std::make_unique<ChainSlot>();
    auto device = std::make_unique<HoldInstrument>(0.25F);
    HoldInstrument* instrument = device.get();
    slot->processor = std::move(device);
    rig.send(rt::InsertDevice{0, std::move(slot), std::nullopt, 0});
    rig.cycle(512);
    EXPECT_EQ(instrument->notes_on_, 0u);

    rig.play(note_on(0, 62, 1));
    rig.cycle(512);
    EXPECT_EQ(instrument->notes_on_, 1u);
}

TEST(Renderer, ATapWithinOneBlockSoundsForThatBlock) {
    Rig rig;
    HoldInstrument* device = rig.add_instrument_track(0);
    // Two taps of one key, then one of another, all reaching a single intake: each note-off waits
    // for the block after its note-on, and the key struck again sounds there, after that release.
    for (LiveEvent event : {note_on(0, 60), note_off(0, 60), note_on(0, 60), note_off(0, 60),
                            note_on(0, 62), note_off(0, 62)}) {
        rig.play(std::move(event));
    }
    std::vector<std::uint32_t> held;
    std::vector<float> last_frame;
    for (int block = 0; block < 3; ++block) {
        rig.cycle(256);
        held.push_back(device->held_);
        last_frame.push_back(rig.renderer->left()[255]);
    }
    EXPECT_EQ(held, (std::vector<std::uint32_t>{2, 1, 0}));
    EXPECT_EQ(last_frame, (std::vector<float>{0.25F, 0.25F, 0.0F}));
    EXPECT_EQ(device->notes_on_, 3u);

    // A note-off in a later block than its note-on is not held back.
    rig.play(note_on(0, 64));
    rig.cycle(256);
    rig.play(note_off(0, 64));
    rig.cycle(256);
    EXPECT_EQ(device->held_, 0u);

    // A release of the track in the block of a tap ends it in the next block; the key struck after
    // that release is held, and the tap's note-off does not cut it.
    for (LiveEvent event :
         {note_on(0, 65), note_off(0, 65),
          LiveEvent{.kind = LiveEvent::Kind::AllNotesOff, .track = 0}, note_on(0, 65)}) {
        rig.play(std::move(event));
    }
    rig.cycle(256);
    rig.cycle(256);
    EXPECT_EQ(device->held_, 1u);
    rig.play(note_off(0, 65));
    rig.cycle(256);
    EXPECT_EQ(device->held_, 0u);
}

// Two strikes of one key that meet in one intake, as a quick pad roll does: each is heard, with
// its own velocity, the second from the block after the first; a key struck beside them is not
// held back.
TEST(Renderer, BothStrikesOfAKeyInOneBlockSoundWithTheirOwnVelocities) {
    for (const std::size_t block : {64, 256, 1024}) {
        for (const auto& [first, second] :
             {std::pair<std::uint8_t, std::uint8_t>{40, 127}, {127, 40}, {90, 90}}) {
            Rig rig;
            HoldInstrument* device = rig.add_instrument_track(0);
            const auto strike = [&](std::uint8_t note, std::uint8_t velocity) {
                rig.play({.kind = LiveEvent::Kind::NoteOn, .note = note, .velocity = velocity});
            };
            strike(60, first);
            rig.play(note_off(0, 60));
            strike(60, second);
            rig.play(note_off(0, 60));
            strike(72, 64);
            std::vector<std::uint32_t> struck;
            std::vector<std::uint32_t> held;
            for (int b = 0; b < 3; ++b) {
                rig.cycle(block);
                struck.push_back(device->notes_on_);
                held.push_back(device->held_);
            }
            const std::string label = std::to_string(block) + " frames, velocities " +
                                      std::to_string(first) + " and " + std::to_string(second);
            EXPECT_EQ(struck, (std::vector<std::uint32_t>{2, 3, 3})) << label;
            EXPECT_EQ(held, (std::vector<std::uint32_t>{2, 2, 1})) << label;
            EXPECT_FLOAT_EQ(device->velocities_[0], static_cast<float>(first) / 127.0F) << label;
            EXPECT_FLOAT_EQ(device->velocities_[1], 64.0F / 127.0F) << label;
            EXPECT_FLOAT_EQ(device->velocities_[2], static_cast<float>(second) / 127.0F) << label;
        }
    }
}

// A release of the keyboard's notes ends the live voices of the track and nothing of its clips.
TEST(Renderer, AReleaseOfLiveNotesLeavesTheClipsNotesSounding) {
    Rig rig;
    HoldInstrument* device = rig.add_instrument_track(0);
    place_clip(rig, {{0, 7680, 48}});
    rig.send(rt::Play{0});
    rig.cycle(256);
    rig.play(note_on(0, 60));
    rig.play(note_on(0, 64));
    rig.cycle(256);
    ASSERT_EQ(device->sounding_count_, 3u);
    const std::uint32_t released = device->all_off_;
    rig.play(LiveEvent{.kind = LiveEvent::Kind::LiveNotesOff, .track = 0});
    rig.cycle(256);
    ASSERT_EQ(device->sounding_count_, 1u);
    EXPECT_GE(device->sounding_[0], 129u);  // a clip's voice
    EXPECT_EQ(device->all_off_, released);
}

// A release that reaches the intake behind notes struck in its block, as a ring that overflowed
// queues it: those notes sound for the block, and the release and a key struck after it open the
// next one.
TEST(Renderer, AReleaseBehindNotesOfItsBlockLetsThemSound) {
    Rig rig;
    HoldInstrument* device = rig.add_instrument_track(0);
    for (LiveEvent event :
         {note_on(0, 60), note_off(0, 60), note_on(0, 62),
          LiveEvent{.kind = LiveEvent::Kind::AllNotesOff, .track = 0}, note_on(0, 64)}) {
        rig.play(std::move(event));
    }
    rig.cycle(256);
    EXPECT_EQ(device->held_, 2u);
    EXPECT_FLOAT_EQ(rig.renderer->left()[255], 0.25F);
    rig.cycle(256);
    EXPECT_EQ(device->held_, 1u);
    EXPECT_EQ(device->notes_on_, 3u);
    rig.play(note_off(0, 64));
    rig.cycle(256);
    EXPECT_EQ(device->held_, 0u);
}

// The blocks until a note struck on track 1, behind what was played into track 0, sounds.
std::size_t blocks_until_struck(Rig& rig, HoldInstrument& struck, std::size_t block) {
    rig.play(note_on(1, 120));
    for (std::size_t blocks = 1; blocks <= 5000; ++blocks) {
        rig.cycle(block);
        if (struck.notes_on_ > 0) {
            return blocks;
        }
    }
    return 0;
}

// Only the taps' own note-offs, and the strikes of their keys behind them, wait: a key struck after
// a burst of them in one cycle sounds in the next block, every key is heard, and none is left
// sounding.
TEST(Renderer, ABurstOfTapsHoldsBackNothingBehindIt) {
    constexpr std::size_t BLOCK = 480;
    for (const std::size_t taps : {1000, 2000}) {
        Rig rig;
        HoldInstrument* burst = rig.add_instrument_track(0);
        HoldInstrument* struck = rig.add_instrument_track(1);
        constexpr std::size_t KEYS = 100;
        for (std::size_t tap = 0; tap < taps; ++tap) {
            const auto key = static_cast<std::uint8_t>(tap % KEYS);
            rig.play(note_on(0, key));
            rig.play(note_off(0, key));
        }
        const std::size_t blocks = blocks_until_struck(rig, *struck, BLOCK);
        RecordProperty("late_seconds_" + std::to_string(taps),
                       std::to_string(static_cast<double>(blocks * BLOCK) / 48000.0));
        EXPECT_EQ(blocks, 1u) << taps << " taps";
        rig.cycle(BLOCK);
        rig.cycle(BLOCK);
        // A key's second strike sounds in a block of its own; the later ones merge into it.
        EXPECT_EQ(burst->notes_on_, 2 * KEYS);
        EXPECT_EQ(burst->held_, 0u);
    }
}

// 100 taps a second at blocks of 1,440 frames (30 ms): three or four taps meet in every intake.
TEST(Renderer, SteadyTapsDelayNothing) {
    constexpr std::size_t BLOCK = 1440;
    Rig rig;
    HoldInstrument* taps = rig.add_instrument_track(0);
    HoldInstrument* struck = rig.add_instrument_track(1);
    std::size_t played = 0;
    for (std::size_t block = 0; played < 100; ++block) {
        for (; played < 100 && played < 3 * (block + 1); ++played) {
            const auto key = static_cast<std::uint8_t>(played % 50);
            rig.play(note_on(0, key));
            rig.play(note_off(0, key));
        }
        rig.cycle(BLOCK);
    }
    const std::size_t blocks = blocks_until_struck(rig, *struck, BLOCK);
    RecordProperty("late_seconds", std::to_string(static_cast<double>(blocks * BLOCK) / 48000.0));
    EXPECT_EQ(blocks, 1u);
    rig.cycle(BLOCK);
    EXPECT_EQ(taps->notes_on_, 100u);
    EXPECT_EQ(taps->held_, 0u);
}

// The control side queues the release owed for lost live events behind what came before the loss,
// and that release alone ends live notes: a tap taken in its block sounds for it, and a key held
// from before sounds on until the release reaches it.
TEST(Renderer, LostLiveEventsEndNoNoteBeforeTheirRelease) {
    Rig rig;
    HoldInstrument* device = rig.add_instrument_track(0);
    rig.play(note_on(0, 62));
    rig.cycle(256);
    const std::uint32_t released = device->all_off_;
    rig.play(note_on(0, 60));
    rig.play(note_off(0, 60));
    rig.cycle(256);
    EXPECT_EQ(device->held_, 2u);
    EXPECT_EQ(rig.renderer->left()[255], 0.25F);
    EXPECT_EQ(device->all_off_, released);
    rig.play(LiveEvent{.kind = LiveEvent::Kind::AllNotesOff, .track = 0});
    rig.cycle(256);
    EXPECT_EQ(device->held_, 0u);
    EXPECT_EQ(device->all_off_, released + 1);
}

TEST(Renderer, AllSoundOffFadesThenResetsEveryDevice) {
    Rig rig;
    HoldInstrument* device = rig.add_instrument_track(0, 0.5F);
    rig.play(note_on(0));
    rig.cycle(512);
    rig.send(rt::AllSoundOff{});
    rig.cycle(512);
    const auto left = rig.renderer->left();
    EXPECT_FLOAT_EQ(left[0], 0.5F);
    EXPECT_FLOAT_EQ(left[120], 0.5F * (1.0F - 120.0F / 240.0F));
    EXPECT_EQ(left[240], 0.0F);
    EXPECT_EQ(device->held_, 0u);
    EXPECT_GE(device->resets_, 1u);
    rig.cycle(512);
    EXPECT_EQ(rig.renderer->left()[0], 0.0F);
}

TEST(Renderer, OutputStaysFiniteAndUnderTheCeiling) {
    for (float level : {3.0F, std::nanf(""), std::numeric_limits<float>::infinity()}) {
        Rig rig;
        rig.add_instrument_track(0, level);
        rig.play(note_on(0));
        rig.cycle(2048);
        for (std::size_t i = 0; i < 2048; ++i) {
            ASSERT_TRUE(std::isfinite(rig.renderer->left()[i])) << level;
            ASSERT_LE(std::fabs(rig.renderer->left()[i]), OUTPUT_CEILING) << level;
        }
    }
}

TEST(Renderer, SoloSilencesTheOtherTracks) {
    Rig rig;
    rig.add_instrument_track(0, 0.25F);
    rig.add_instrument_track(1, 0.125F);
    rig.send(rt::SetTrackSolo{true, 1});
    rig.play(note_on(0));
    rig.play(note_on(1));
    rig.cycle(512);
    rig.cycle(512);
    EXPECT_FLOAT_EQ(rig.renderer->left()[511], 0.125F);
}

TEST(Renderer, ARemovedTrackFadesOutAndGoesBack) {
    Rig rig;
    rig.add_instrument_track(0, 0.5F);
    rig.play(note_on(0));
    rig.cycle(512);
    rig.send(rt::RemoveTrack{0});
    rig.renderer->apply_commands();
    rig.renderer->render(512);
    const auto left = rig.renderer->left();
    EXPECT_GT(left[0], 0.4F);
    EXPECT_EQ(left[400], 0.0F);  // faded over 240 frames
    std::size_t returned = 0;
    while (rig.removed.pop()) {
        ++returned;
    }
    rig.cycle(512);
    while (rig.removed.pop()) {
        ++returned;
    }
    EXPECT_EQ(returned, 1u);
}

TEST(Renderer, DevicesSeeTheStepsTimeAndKey) {
    Rig rig;
    HoldInstrument* device = rig.add_instrument_track(0);
    auto keys = std::make_unique<KeyChangeTable>();
    keys->entries[0] = {0, 0x0AB5};
    keys->entries[1] = {40, 0x0001};
    keys->count = 2;
    rig.send(rt::SetKeyChanges{std::move(keys)});
    rig.send(rt::SetTransport{Quantize::Bar, {3, 4}, 120.0});
    rig.send(rt::Play{0});
    rig.cycle(2048);
    const BlockContext& context = device->last_context_;
    EXPECT_TRUE(context.playing);
    EXPECT_EQ(context.frames, 2048u);
    EXPECT_EQ(context.numerator, 3);
    EXPECT_EQ(context.key, 0x0AB5);
    ASSERT_EQ(context.key_change_count, 1);
    EXPECT_EQ(context.key_changes[0].frame, 1000u);
    EXPECT_EQ(context.key_changes[0].key, 1);
}

// An effect that shows its own number as its latest output.
class ScopeEffect final : public DeviceProcessor {
public:
    static inline const DeviceDescriptor DESCRIPTOR{.kind = 901, .role = DeviceRole::Effect};

    explicit ScopeEffect(float mark) : mark_(mark) {}

    const DeviceDescriptor& descriptor() const noexcept override { return DESCRIPTOR; }
    void process(const BlockContext&, std::span<const DeviceEvent>, DeviceIo) noexcept override {}
    void set_param(std::uint32_t, float) noexcept override {}
    void reset() noexcept override {}
    std::size_t read_scope(std::span<float> samples) const noexcept override {
        std::fill_n(samples.begin(), 3, mark_);
        return 3;
    }
    // Its cutoff, parameter 7, moves with its number; number 5 reports a value that is not finite.
    std::optional<LiveValue> live_value() const noexcept override {
        return LiveValue{7, mark_ == 5.0F ? std::nanf("") : mark_ / 10.0F};
    }

private:
    float mark_;
};

TEST(Renderer, ScopeSnapshotsRotateOverTheDevicesThatShowOne) {
    Rig rig;
    rig.send(rt::AddTrack{Track::create(TrackKind::Midi, 0), std::nullopt, 0});
    auto grown = std::make_optional<Chain>(8);
    for (std::uint16_t index = 0; index < 6; ++index) {
        auto slot = std::make_unique<ChainSlot>();
        slot->processor = std::make_unique<ScopeEffect>(static_cast<float>(index));
        rig.send(rt::InsertDevice{0, std::move(slot), index == 0 ? std::move(grown) : std::nullopt,
                                  index});
    }
    const std::vector<std::vector<std::uint32_t>> expected{
        {0, 1, 2, 3}, {4, 5, 0, 1}, {2, 3, 4, 5}};
    for (const auto& slots : expected) {
        rig.cycle(1600);
        const ScopeBlock& scope = *rig.scope;
        ASSERT_EQ(scope.get(1), 4u);
        for (std::size_t record = 0; record < 4; ++record) {
            const std::size_t base = scope::record_word(record);
            EXPECT_EQ(scope.get(base), 0u);
            EXPECT_EQ(scope.get(base + 1), slots[record]);
            EXPECT_EQ(scope.get(base + 3), 3u);
            EXPECT_EQ(std::bit_cast<float>(scope.get(base + 4)), static_cast<float>(slots[record]));
        }
    }
}

TEST(Renderer, ReportsModulatedValuesAndEachSpectrumOnce) {
    Rig rig;
    rig.send(rt::AddTrack{Track::create(TrackKind::Midi, 0), std::nullopt, 1});
    for (std::uint16_t index = 0; index < 3; ++index) {
        auto slot = std::make_unique<ChainSlot>();
        slot->processor = std::make_unique<ScopeEffect>(static_cast<float>(4 + index));
        rig.send(
            rt::InsertDevice{index == 2 ? MASTER_TRACK : 1, std::move(slot), std::nullopt, index});
    }
    // A spectrum as the control side publishes it: one set, behind sequence 2.
    SpectrumBlock& spectra = *rig.spectra;
    spectra.begin_write(1);
    spectra.set(1, 1);
    spectra.set(spectrum::set_word(0), 1);
    spectra.set(spectrum::set_word(0) + 1, 0);
    spectra.set_float(spectrum::set_word(0) + 3 + 10, -12.5F);
    spectra.end_write(2);

    rig.cycle(1600);
    auto report = rig.report();
    ASSERT_EQ(word(report, status::LIVE_VALUES), 2u);  // the value that is not finite is left out
    ASSERT_EQ(word(report, status::SPECTRA), 1u);
    const std::size_t values = status::HEADER_WORDS + 3 * status::METER_RECORD_WORDS;
    EXPECT_EQ(word(report, values), 1u);
    EXPECT_EQ(word(report, values + 1), (7u << 16) | 0u);
    EXPECT_FLOAT_EQ(std::bit_cast<float>(word(report, values + 2)), 0.4F);
    EXPECT_EQ(word(report, values + 3), MASTER_TRACK);
    EXPECT_EQ(word(report, values + 4), (7u << 16) | 2u);
    const std::size_t spectrum = values + 2 * status::LIVE_VALUE_WORDS;
    EXPECT_EQ(word(report, spectrum), 1u);
    EXPECT_FLOAT_EQ(std::bit_cast<float>(word(report, spectrum + 3 + 10)), -12.5F);
    EXPECT_EQ(report.size(), 4 * (spectrum + status::SPECTRUM_RECORD_WORDS));

    rig.cycle(1600);
    EXPECT_EQ(word(rig.report(), status::SPECTRA), 0u);
}

// Once the page was sent them: a page that is behind gets the take's last notes when it catches up.
TEST(Renderer, TakeNotesAreReportedUntil90ReportsAfterTheTakeOnceThePageWasSentThem) {
    for (const bool sent : {true, false}) {
        Rig rig;
        rig.add_instrument_track(0);
        rig.send(rt::SetTrackArm{true, 0});
        rig.send(rt::SetRecordOffset{0, true});
        rig.send(rt::Play{0});
        rig.cycle(1600);
        rig.play(note_on(0));
        rig.cycle(1600);
        rig.play(note_off(0));
        rig.cycle(1600);
        auto report = rig.report();
        EXPECT_EQ(word(report, status::TAKE_ACTIVE), 1u);
        EXPECT_EQ(word(report, status::TAKE_NUMBER), 1u);
        ASSERT_EQ(word(report, status::RECORDED_NOTES), 1u);
        const std::size_t note = report.size() / 4 - 8;
        EXPECT_EQ(signed_pair(report, note + 2), 64);  // heard at sample 1600
        EXPECT_EQ(signed_pair(report, note + 4), 64);
        EXPECT_EQ(word(report, note + 6), 60u | (100u << 8));

        rig.send(rt::SetRecordOffset{0, false});
        int reports_with_notes = 0;
        for (int round = 0; round < 100; ++round) {
            if (sent) {
                rig.renderer->status()->mark_taken(report);
            }
            rig.cycle(1600);
            report = rig.report();
            reports_with_notes += word(report, status::RECORDED_NOTES) != 0 ? 1 : 0;
        }
        EXPECT_EQ(word(report, status::TAKE_ACTIVE), 0u);
        EXPECT_EQ(reports_with_notes, sent ? 90 : 100);
        EXPECT_EQ(word(report, status::TAKE_LOST), 0u);
    }
}

TEST(Renderer, MeasurementFoldsEveryReportIntoItsWindows) {
    Rig rig;
    rig.add_instrument_track(0, 0.5F);
    const std::uint64_t starts[] = {0};
    ASSERT_TRUE(rig.renderer->install_track_meters(3200, starts, 1600));
    rig.play(note_on(0));
    for (int round = 0; round < 4; ++round) {
        rig.cycle(1600);
    }
    const MeasurementSet& set = *rig.renderer->measurement();
    EXPECT_EQ(set.entries_seen, 1u);
    // The first report also counts the 512 frames of the set-up block. A report is folded when
    // its window is open at the report's first frame: frames 0 and 2112 for the track, 2112 and
    // 3712 for the master.
    EXPECT_EQ(set.total_frames, 512u + 1600 * 4);
    EXPECT_EQ(set.measured_frames[0], 512u + 1600 * 2);
    EXPECT_EQ(set.measured_frames[MeasurementSet::ENTRIES - 1], 1600u * 2);
    EXPECT_FLOAT_EQ(set.peaks[0].left, 0.5F);
    EXPECT_NEAR(set.energy[MeasurementSet::ENTRIES - 1].left, 0.25 * 3200, 1.0);
}

TEST(Renderer, ANewRateKeepsTheSongAndThePositionInTicks) {
    Rig rig;
    rig.add_instrument_track(0);
    rig.send(rt::Play{0});
    rig.cycle(1000);  // 40 ticks at 48 kHz
    rig.send(rt::SetSampleRate{96000.0F});
    auto slot = std::make_unique<ChainSlot>();
    auto rebuilt = std::make_unique<HoldInstrument>(0.5F);
    HoldInstrument* device = rebuilt.get();
    slot->processor = std::move(rebuilt);
    rig.send(rt::SwapDevice{0, 0, std::move(slot)});
    rig.play(note_on(0));
    rig.renderer->apply_commands();
    EXPECT_TRUE(rig.retired.pop());  // the old device goes back
    rig.renderer->render(2000);      // 40 more ticks at 96 kHz
    EXPECT_EQ(rig.renderer->ramp_frames(), 480u);
    EXPECT_DOUBLE_EQ(rig.renderer->transport().start_tick(), 80.0);
    EXPECT_EQ(device->notes_on_, 1u);
    // 3512 frames since the last report pass the interval of 96 kHz.
    EXPECT_EQ(rig.renderer->status_interval(), 3200u);
    EXPECT_EQ(signed_pair(rig.report(), status::TICK), 80);
}

TEST(Renderer, ReportsLaunchedClipsAsQueuedThenPlaying) {
    Rig rig;
    rig.add_instrument_track(0);
    auto clip = std::make_unique<Clip>();
    clip->looping = true;
    clip->loop_end = 3840;
    clip->length = 3840;
    clip->schedule = std::make_unique<NoteSchedule>(NoteSchedule{{0}});  // no notes
    auto growth = std::make_unique<PageGrowth<Clip>>();
    growth->page = std::make_unique<Page<Clip>>();
    rig.send(rt::SetClip{std::move(clip), std::move(growth), 5});
    rig.send(rt::SetLaunchSlot{2, 0, std::nullopt, 5});
    rig.send(rt::Launch{rt::LaunchOp::LaunchClip, 2, 0});
    rig.cycle(1600);
    auto report = rig.report();
    ASSERT_EQ(word(report, status::CLIP_STATES), 1u);
    const std::size_t record = status::HEADER_WORDS + 2 * status::METER_RECORD_WORDS;
    EXPECT_EQ(word(report, record), 0u);
    EXPECT_EQ(word(report, record + 1), 2u | (4u << 16));  // queued while stopped

    rig.send(rt::Play{0});
    for (int i = 0; i < 4; ++i) {
        rig.cycle(1600);
    }
    report = rig.report();
    ASSERT_GE(word(report, status::CLIP_STATES), 1u);
    EXPECT_EQ(word(report, record + 1), 2u | (2u << 16));  // playing

    // A stop waiting for the next bar marks the playing clip as on its way out.
    rig.send(rt::Launch{rt::LaunchOp::StopTrack, 0, 0});
    rig.cycle(1600);
    report = rig.report();
    ASSERT_EQ(word(report, status::CLIP_STATES), 1u);
    EXPECT_EQ(word(report, record + 1), 2u | (3u << 16));
}

TEST(Renderer, ACountInClicksItsBarsThenStartsTheTake) {
    Rig rig;
    rig.send(rt::SetMetronome{2, false, 1.0F});
    rig.send(rt::SetRecordOffset{0, true});
    rig.send(rt::Play{7680});  // two bars of 4/4 before it: the transport starts at tick 0
    std::vector<float> out;
    bool take_started_in_time = false;
    while (out.size() < 10 * 24000) {
        const std::size_t n = rig.cycle(512);
        out.insert(out.end(), rig.renderer->left().begin(), rig.renderer->left().begin() + n);
        if (rig.renderer->recorder().active() && !take_started_in_time) {
            // Tick 7680 is frame 192000, inside the step that covers it.
            EXPECT_GT(out.size(), 192000u);
            EXPECT_LE(out.size(), 192000u + 512);
            take_started_in_time = true;
        }
    }
    EXPECT_TRUE(take_started_in_time);
    std::vector<std::size_t> clicks;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] != 0.0F && (i == 0 || out[i - 1] == 0.0F)) {
            clicks.push_back(i);
        }
    }
    EXPECT_EQ(clicks,
              (std::vector<std::size_t>{0, 24000, 48000, 72000, 96000, 120000, 144000, 168000}));
}

TEST(Renderer, ExtremeTicksAndValuesKeepTheOutputSound) {
    constexpr Tick MAX = std::numeric_limits<Tick>::max();
    constexpr Tick MIN = std::numeric_limits<Tick>::min();
    auto cases = [] {
        std::vector<std::vector<RtCommand::Body>> all;
        const auto add = [&](auto... bodies) {
            all.emplace_back();
            (all.back().emplace_back(std::move(bodies)), ...);
        };
        add(rt::SetMetronome{4, true, 1.0F}, rt::Play{MAX - 5});
        add(rt::SetMetronome{200, true, std::nanf("")}, rt::SetRecordOffset{INT32_MIN, true},
            rt::Play{MIN});
        add(rt::SetLoop{true, MIN, MAX}, rt::Play{0}, rt::Seek{MAX});
        add(rt::SetLoop{true, MAX - 1, MAX}, rt::SetMetronome{1, true, 4.0F}, rt::Play{MAX - 2});
        add(rt::SetTransport{Quantize::Bars8, {32, 32}, 999.0}, rt::SetLoop{true, -5, 3},
            rt::SetMetronome{0, true, 1.0F}, rt::Play{-100});
        add(rt::SetTransport{Quantize::None, {1, 1}, 20.0}, rt::SetRecordOffset{INT32_MAX, true},
            rt::SetMetronome{16, true, 1.0F}, rt::Play{MAX});
        return all;
    }();
    for (std::size_t index = 0; index < cases.size(); ++index) {
        Rig rig;
        HoldInstrument* device = rig.add_instrument_track(0);
        rig.send(rt::SetTrackArm{true, 0});
        for (auto& body : cases[index]) {
            rig.send(std::move(body));
        }
        for (int block = 0; block < 30; ++block) {
            rig.play(note_on(0, 60));
            rig.cycle(block % 2 == 0 ? 2048 : 7);
            for (float sample : rig.renderer->left()) {
                ASSERT_TRUE(std::isfinite(sample)) << index;
                ASSERT_LE(std::fabs(sample), OUTPUT_CEILING) << index;
            }
            rig.play(note_off(0, 60));
        }
        EXPECT_TRUE(std::isfinite(device->last_context_.tick)) << index;
        std::vector<std::uint8_t> bytes;
        EXPECT_TRUE(rig.renderer->status()->read(bytes)) << index;
    }
}

TEST(Renderer, AudioSideNeitherAllocatesNorFreesWhileEditsStreamIn) {
    Rig rig;
    rig.add_instrument_track(0);
    place_clip(rig, {{0, 7680, 60}, {100, 200, 62}});
    rig.send(rt::Play{0});
    rig.cycle(512);
    for (int round = 0; round < 20; ++round) {
        rig.send(rt::SetTrackMix{false, 0, 0.5F + 0.01F * round, 0.0F});
        rig.send(rt::SetKeyChanges{std::make_unique<KeyChangeTable>()});
        rig.send(rt::SetLoop{true, 0, 960});
        rig.send(rt::SetClip{midi_clip({{0, 7680, 60}, {round, 200, 64}}), nullptr, 5});
        auto slot = std::make_unique<ChainSlot>();
        slot->processor = std::make_unique<HoldInstrument>(0.1F);
        rig.send(rt::InsertDevice{0, std::move(slot), std::nullopt, 1});
        rig.send(rt::RemoveDevice{1, 0});
        if (round % 5 == 4) {
            rig.send(rt::Reset{SongState::create()});
            rig.send(rt::AddTrack{Track::create(TrackKind::Midi, 0), std::nullopt, 0});
        }
        rig.play(note_on(0, static_cast<std::uint8_t>(40 + round)));
        rig.play(note_off(0, static_cast<std::uint8_t>(40 + round)));
        EXPECT_EQ(test::count_heap_calls([&] {
                      rig.renderer->apply_commands();
                      rig.renderer->render(700);
                      rig.renderer->render(1);
                  }),
                  0u);
        while (rig.retired.pop()) {
        }
        while (rig.removed.pop()) {
        }
    }
}

TEST(Renderer, ThreadedControlAndAudioSidesShareOnlyRings) {
    Rig rig;
    rig.add_instrument_track(0);
    std::atomic<bool> done{false};
    std::thread audio([&] {
        while (!done.load()) {
            rig.renderer->apply_commands();
            rig.renderer->render(256);
        }
        rig.renderer->apply_commands();
    });
    std::vector<std::uint8_t> bytes;
    for (int round = 0; round < 500; ++round) {
        (void)rig.commands.push(RtCommand{rt::SetTrackMix{false, 0, 0.5F, 0.0F}});
        (void)rig.commands.push(RtCommand{rt::SetKeyChanges{std::make_unique<KeyChangeTable>()}});
        (void)rig.live.push(note_on(0));
        (void)rig.live.push(note_off(0));
        while (rig.retired.pop()) {
        }
        (void)rig.renderer->status()->read(bytes);
    }
    done = true;
    audio.join();
}

}  // namespace
}  // namespace norva
