// The drum kit heard from outside: the pitches it settles on, its keys, and how hits cut hits.
#include <gtest/gtest.h>

#include <vector>

#include "tests/engine/devices/device_render.hpp"
#include "tests/engine/devices/signal_measure.hpp"

namespace norva {
namespace {

enum Param : std::uint32_t {
    KickDecay = 1,
    KickLevel = 3,
    SnareDecay = 5,
    SnareSnap = 6,
    Gain = 15
};

constexpr std::uint8_t KICK = 36;
constexpr std::uint8_t SNARE = 38;
constexpr std::uint8_t CLAP = 39;
constexpr std::uint8_t CLOSED_HAT = 42;
constexpr std::uint8_t OPEN_HAT = 46;

std::unique_ptr<DeviceProcessor> kit() {
    return test::make_device(DeviceKind::Drums);
}

test::Rendered play(DeviceProcessor& drums, std::vector<DeviceEvent> song, std::size_t frames) {
    return test::render_silence(drums, frames, song);
}

TEST(Drums, KickAndSnareSettleOnTheirTunings) {
    auto drums = kit();
    drums->set_param(KickDecay, 1.5F);
    drums->set_param(SnareDecay, 0.8F);
    drums->set_param(SnareSnap, 0.0F);
    drums->reset();
    // The pitch envelopes have fallen by more than 80 dB after 0.3 s and 0.16 s.
    const test::Rendered kick = play(*drums, {DeviceEvent::note_on(0, 1, KICK, 1.0F)}, 48000);
    EXPECT_NEAR(test::frequency(kick.left, 14400, 48000, 48000.0), 52.0, 0.05);
    drums->reset();
    const test::Rendered snare = play(*drums, {DeviceEvent::note_on(0, 2, SNARE, 1.0F)}, 19200);
    EXPECT_NEAR(test::frequency(snare.left, 7680, 19200, 48000.0), 185.0, 0.2);
}

TEST(Drums, OnlyTheFiveNamedKeysSound) {
    for (const std::uint8_t key : {KICK, SNARE, CLAP, CLOSED_HAT, OPEN_HAT}) {
        auto drums = kit();
        EXPECT_GT(
            test::peak(play(*drums, {DeviceEvent::note_on(0, 1, key, 1.0F)}, 2400).left, 0, 2400),
            0.01)
            << int{key};
    }
    for (const std::uint8_t key : {0, 35, 37, 40, 41, 43, 44, 45, 47, 127}) {
        auto drums = kit();
        const test::Rendered heard = play(*drums, {DeviceEvent::note_on(0, 1, key, 1.0F)}, 2400);
        EXPECT_EQ(test::peak(heard.left, 0, 2400), 0.0) << int{key};
        EXPECT_EQ(drums->active_voices(), 0U);
    }
}

TEST(Drums, NoteOffNeverShortensAHit) {
    auto with_off = kit();
    auto without_off = kit();
    const test::Rendered cut =
        play(*with_off,
             {DeviceEvent::note_on(0, 1, OPEN_HAT, 1.0F), DeviceEvent::note_on(0, 2, KICK, 1.0F),
              DeviceEvent::note_off(100, 1, OPEN_HAT), DeviceEvent::note_off(100, 2, KICK)},
             24000);
    const test::Rendered whole =
        play(*without_off,
             {DeviceEvent::note_on(0, 1, OPEN_HAT, 1.0F), DeviceEvent::note_on(0, 2, KICK, 1.0F)},
             24000);
    EXPECT_EQ(cut.left, whole.left);
}

TEST(Drums, ClosedHatCutsTheOpenHatAfterAThreeMillisecondFade) {
    auto drums = kit();
    const test::Rendered heard = play(*drums,
                                      {DeviceEvent::note_on(0, 1, OPEN_HAT, 1.0F),
                                       DeviceEvent::note_on(4800, 2, CLOSED_HAT, 1.0F)},
                                      48000);
    // The open hat would ring for 0.5 s; the closed hat struck 144 samples later is 120 dB down
    // after 0.1 s, where the voice ends.
    EXPECT_GT(test::peak(heard.left, 4800 + 144, 4800 + 400), 0.01);
    EXPECT_EQ(test::peak(heard.left, 4800 + 144 + 4800, 48000), 0.0);
    EXPECT_EQ(drums->active_voices(), 0U);
}

TEST(Drums, AllNotesOffDuringARetriggerLeavesTheVoiceSilent) {
    auto drums = kit();
    const test::Rendered heard =
        play(*drums,
             {DeviceEvent::note_on(0, 1, KICK, 1.0F), DeviceEvent::note_on(2400, 2, KICK, 1.0F),
              DeviceEvent::all_notes_off(2450)},
             9600);
    EXPECT_GT(test::peak(heard.left, 2400, 2450), 0.01);
    EXPECT_EQ(test::peak(heard.left, 2400 + 144, 9600), 0.0);
    EXPECT_EQ(drums->active_voices(), 0U);
}

TEST(Drums, ClapStrikesFourBurstsElevenMillisecondsApart) {
    auto drums = kit();
    const test::Rendered heard = play(*drums, {DeviceEvent::note_on(0, 1, CLAP, 1.0F)}, 4800);
    for (const std::size_t start : {528, 1056, 1584}) {
        EXPECT_GT(test::peak(heard.left, start, start + 48),
                  4.0 * test::peak(heard.left, start - 48, start))
            << start;
    }
}

// While no voice sounds the kit writes its silence without work; a level or gain that moves then
// must still arrive as it would have, at every block size.
TEST(Drums, LevelsThatMoveWhileTheKitIsQuietArriveAsSetBeforehand) {
    for (const std::uint32_t id : {KickLevel, Gain}) {
        for (const std::size_t block : {1U, 13U, 128U}) {
            const test::RenderPlan plan{.block_frames = block};
            auto moved = kit();
            const test::Rendered heard =
                test::render_silence(*moved, 9600,
                                     std::vector{DeviceEvent::param_change(1000, id, 0.3F),
                                                 DeviceEvent::note_on(4800, 1, KICK, 1.0F)},
                                     plan);
            auto set = kit();
            set->set_param(id, 0.3F);
            set->reset();
            const test::Rendered expected = test::render_silence(
                *set, 9600, std::vector{DeviceEvent::note_on(4800, 1, KICK, 1.0F)}, plan);
            ASSERT_GT(test::peak(expected.left, 4800, 9600), 0.01);
            for (std::size_t frame = 0; frame < 9600; ++frame) {
                ASSERT_EQ(heard.left[frame], expected.left[frame])
                    << "param " << id << ", blocks of " << block << ", frame " << frame;
                ASSERT_EQ(heard.right[frame], expected.right[frame]);
            }
        }
    }
}

}  // namespace
}  // namespace norva
