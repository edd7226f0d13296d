// The click's timing, kinds and delay, and where a count-in starts.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "engine/time/metronome.hpp"

namespace norva {
namespace {

struct Onset {
    std::size_t frame;
    float first_sample;
};

// Renders `frames` frames in steps of 512 with the metronome on, from tick 0 at 120 BPM.
std::vector<float> clicks(std::size_t frames, std::uint32_t delay, ClickSettings settings,
                          const TimeSignatureTable* table = nullptr, LoopRegion loop = {}) {
    TransportClock clock(48000.0);
    Metronome metronome(48000.0, 2048);
    SegmentList list(2050);
    const MeterMap meters(table, {4, 4});
    std::vector<float> out((frames + 511) / 512 * 512, 0.0F);
    std::vector<float> right(512);
    TransportRequests requests{.play = true, .locate = 0, .loop = loop};
    for (std::size_t done = 0; done < frames; done += 512) {
        clock.begin_step(requests, 512);
        requests.locate.reset();
        clock.collect(list);
        std::fill(right.begin(), right.end(), 0.0F);
        metronome.render(list.segments(), settings, meters, delay, 240,
                         std::span<float>(out).subspan(done, 512), right);
        clock.advance();
    }
    return out;
}

std::vector<Onset> onsets(const std::vector<float>& out) {
    std::vector<Onset> found;
    std::size_t quiet = 1000;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] != 0.0F && quiet >= 1000) {
            found.push_back({i, out[i]});
        }
        quiet = out[i] == 0.0F ? quiet + 1 : 0;
    }
    return found;
}

TEST(Metronome, ClicksOnEveryBeatWithDownbeatsFirst) {
    const auto out = clicks(24000 * 8 + 512, 0, {.on = true, .gain = 1.0F});
    const auto found = onsets(out);
    ASSERT_EQ(found.size(), 9u);
    for (std::size_t beat = 0; beat < found.size(); ++beat) {
        EXPECT_EQ(found[beat].frame, beat * 24000);
        // cos(0) = 1, so the first sample is the click's amplitude.
        EXPECT_FLOAT_EQ(found[beat].first_sample,
                        beat % 4 == 0 ? 0.251188643150958F : 0.1778279410038923F);
    }
    // A 1500 Hz downbeat crosses zero first after a quarter period of 8 samples, a beat after 12.
    EXPECT_GT(out[7], 0.0F);
    EXPECT_LT(out[9], 0.0F);
    EXPECT_GT(out[24000 + 11], 0.0F);
    EXPECT_LT(out[24000 + 13], 0.0F);
    // Cut after 20 ms.
    EXPECT_NE(out[959], 0.0F);
    EXPECT_EQ(out[960], 0.0F);
}

TEST(Metronome, DownbeatsFollowTheMeterMap) {
    TimeSignatureTable table;
    table.entries[0] = {3840, {3, 4}};
    table.count = 1;
    const auto found = onsets(clicks(24000 * 8, 0, {.on = true, .gain = 1.0F}, &table));
    ASSERT_EQ(found.size(), 8u);
    const bool downbeat[] = {true, false, false, false, true, false, false, true};
    for (std::size_t beat = 0; beat < 8; ++beat) {
        EXPECT_EQ(found[beat].first_sample > 0.2F, downbeat[beat]) << beat;
    }
}

TEST(Metronome, ClicksAreDelayedByTheOutputLatency) {
    const auto found = onsets(clicks(24000 * 3, 1000, {.on = true, .gain = 1.0F}));
    ASSERT_GE(found.size(), 3u);
    EXPECT_EQ(found[1].frame, 25000u);
    EXPECT_EQ(found[2].frame, 49000u);
}

TEST(Metronome, ALoopWrapOntoABeatClicksAtTheWrapFrame) {
    // The loop [0, 3000) wraps at frame 75000, between the beats at 72000 and 96000.
    const auto found =
        onsets(clicks(100000, 0, {.on = true, .gain = 1.0F}, nullptr, {true, 0, 3000}));
    std::vector<std::size_t> frames;
    for (const Onset& onset : found) {
        frames.push_back(onset.frame);
    }
    EXPECT_EQ(frames, (std::vector<std::size_t>{0, 24000, 48000, 72000, 75000, 99000}));
    EXPECT_FLOAT_EQ(found[4].first_sample, 0.251188643150958F);  // the loop start is a downbeat
}

TEST(Metronome, ZeroGainStartsNoClick) {
    const auto out = clicks(24000 * 2, 0, {.on = true, .gain = 0.0F});
    EXPECT_TRUE(onsets(out).empty());
}

TEST(CountIn, StartsTheSameBarsEarlierAtTheSameOffset) {
    const MeterMap meters(nullptr, {4, 4});
    struct Case {
        Tick locate;
        std::uint8_t bars;
        std::optional<Tick> start;
    };
    for (const Case& test : {Case{8640, 1, 4800}, Case{0, 2, -7680}, Case{7680, 2, 0},
                             Case{7680, 200, 7680 - 16 * 3840}}) {
        const CountInRequest request{
            .play = true, .recording = true, .bars = test.bars, .locate = test.locate};
        EXPECT_EQ(count_in_start(request, meters), test.start) << test.locate;
    }
    EXPECT_EQ(count_in_start({.play = true, .bars = 1, .locate = 0}, meters), std::nullopt);
    EXPECT_EQ(
        count_in_start(
            {.play = true, .recording = true, .bars = 1, .locate = 4000, .loop = {true, 0, 3840}},
            meters),
        std::nullopt);
}

}  // namespace
}  // namespace norva
