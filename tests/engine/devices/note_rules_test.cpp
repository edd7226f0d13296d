// The rules that every MIDI effect shares: steps along a key and the repeatable draw.
#include "engine/devices/notes/note_rules.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include "engine/devices/notes/scales.hpp"

namespace norva::notes {
namespace {

constexpr std::uint16_t C_MAJOR = scale_key(0, 0);

TEST(NoteRules, ScaleDegreeShiftWalksTheKey) {
    // A, C, D, E and G.
    constexpr std::uint16_t A_MINOR_PENTATONIC = scale_key(10, 9);
    EXPECT_EQ(A_MINOR_PENTATONIC, (1 << 9) | (1 << 0) | (1 << 2) | (1 << 4) | (1 << 7));
    const std::tuple<std::uint8_t, std::int32_t, std::uint16_t, std::int32_t> cases[] = {
        {61, 0, C_MAJOR, 60}, {61, 2, C_MAJOR, 64},
        {59, 1, C_MAJOR, 60}, {60, -1, C_MAJOR, 59},
        {60, 7, C_MAJOR, 72}, {0, -1, C_MAJOR, -1},
        {61, 5, 0, 66},       {57, 5, A_MINOR_PENTATONIC, 69},
    };
    for (const auto& [note, degrees, key, expected] : cases) {
        EXPECT_EQ(scale_degree_shift(note, degrees, key), expected)
            << int{note} << " by " << degrees;
    }
}

TEST(NoteRules, DrawsDependOnSeedPositionAndPitchAlone) {
    const NotePosition position{1920, 0};
    const std::uint64_t key = note_key(7, position, 60);
    EXPECT_EQ(note_key(7, position, 60), key);
    EXPECT_NE(note_key(8, position, 60), key);
    EXPECT_NE(note_key(7, {1921, 0}, 60), key);
    EXPECT_NE(note_key(7, {1920, std::uint64_t{1} << 32}, 60), key);
    // Pitches above 127 count as 127.
    EXPECT_EQ(note_key(7, position, 200), note_key(7, position, 127));

    // SplitMix64's first output from the state 0, as its authors publish it.
    EXPECT_EQ(mix(0), 0xE220A8397B1DCDAFULL);

    double sum = 0.0;
    for (std::uint64_t index = 0; index < 10'000; ++index) {
        const double u = draw(key, index);
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
        sum += u;
    }
    EXPECT_NEAR(sum / 10'000, 0.5, 0.02);
    EXPECT_TRUE(chance_passes(1.0, 0.999));
    EXPECT_FALSE(chance_passes(0.0, 0.0));
    EXPECT_TRUE(chance_passes(0.5, 0.25));
    EXPECT_FALSE(chance_passes(0.5, 0.5));
}

TEST(NoteRules, InputFramesNeverGoBackNorPassTheBlock) {
    BlockContext context;
    context.frames = 64;
    InputFrames frames(context);
    EXPECT_EQ(frames.next(DeviceEvent::note_on(10, 1, 60, 1)), 10U);
    EXPECT_EQ(frames.next(DeviceEvent::note_on(5, 2, 60, 1)), 10U);
    EXPECT_EQ(frames.next(DeviceEvent::note_on(500, 3, 60, 1)), 63U);
    context.frames = 0;
    InputFrames empty(context);
    EXPECT_EQ(empty.next(DeviceEvent::note_on(9, 1, 60, 1)), 0U);
}

}  // namespace
}  // namespace norva::notes
