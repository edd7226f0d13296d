// The peaks of audio that comes in blocks of every size, runs split across them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "audio-import/peaks_file.hpp"
#include "tests/support/temporary_folder.hpp"

namespace norva::audio_import {
namespace {

TEST(Peaks, RunsSplitAcrossBlocksKeepEachChannelsLowestAndHighest) {
    constexpr std::size_t CHANNELS = 3;
    constexpr std::size_t FRAMES = 1000;
    std::vector<float> samples(FRAMES * CHANNELS);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Each channel its own pattern, with its extremes inside the runs.
        samples[i] = static_cast<float>((i * 7919 + i / CHANNELS * 31) % 2001) / 1000.0f - 1.0f;
    }
    test::TemporaryFolder folder;
    auto file = platform::File::open(folder / "peaks", platform::OpenMode::CreateNew);
    ASSERT_TRUE(file);
    PeaksWriter writer(*file, {.sample_rate = 48000, .channels = CHANNELS});
    std::size_t frame = 0;
    for (const std::size_t block : {1, 255, 1, 300, 0, 7, 436}) {
        ASSERT_TRUE(writer.append(std::span(samples).subspan(frame * CHANNELS, block * CHANNELS)));
        frame += block;
    }
    ASSERT_EQ(frame, FRAMES);
    ASSERT_TRUE(writer.finish());
    file->close();

    const std::string bytes = folder.read("peaks");
    const std::size_t runs = (FRAMES + FRAMES_PER_PEAK - 1) / FRAMES_PER_PEAK;
    ASSERT_EQ(bytes.size(), PEAKS_HEADER_BYTES + runs * CHANNELS * 8);
    EXPECT_EQ(
        bytes.substr(0, 32),
        std::string(reinterpret_cast<const char*>(peaks_header({48000, CHANNELS}, FRAMES).data()),
                    32));
    for (std::size_t run = 0; run < runs; ++run) {
        for (std::size_t channel = 0; channel < CHANNELS; ++channel) {
            float low = 2;
            float high = -2;
            for (std::size_t f = run * FRAMES_PER_PEAK;
                 f < std::min(FRAMES, (run + 1) * FRAMES_PER_PEAK); ++f) {
                low = std::min(low, samples[f * CHANNELS + channel]);
                high = std::max(high, samples[f * CHANNELS + channel]);
            }
            float got[2];
            std::memcpy(got, bytes.data() + PEAKS_HEADER_BYTES + (run * CHANNELS + channel) * 8, 8);
            EXPECT_EQ(got[0], low) << "run " << run << ", channel " << channel;
            EXPECT_EQ(got[1], high) << "run " << run << ", channel " << channel;
        }
    }
}

}  // namespace
}  // namespace norva::audio_import
