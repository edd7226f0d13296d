// The status block's reading rule, and the spectra computed from scope snapshots.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>
#include <vector>

#include "engine/status/spectrum.hpp"
#include "engine/status/status_report.hpp"

namespace norva {
namespace {

std::uint32_t word_at(const std::vector<std::uint8_t>& bytes, std::size_t word) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + 4 * word, 4);
    return value;
}

TEST(StatusReport, OnlyCompleteReportsAreRead) {
    StatusReport report;
    std::vector<std::uint8_t> bytes;
    EXPECT_FALSE(report.read(bytes));  // nothing written yet

    report.begin_write(1);
    report.set(status::STATE, 0x0B);
    EXPECT_FALSE(report.read(bytes));  // being written

    report.end_write(2);
    ASSERT_EQ(report.read(bytes), 2u);
    EXPECT_EQ(bytes.size(), 132u);  // header and the master's meters
    EXPECT_EQ(word_at(bytes, 0), 0x0Bu);
}

TEST(StatusReport, LengthFollowsTheCountsWithinTheirCaps) {
    StatusReport report;
    report.begin_write(1);
    report.set(status::TRACK_METERS, 3);
    report.set(status::CLIP_STATES, 100);  // at most two a track
    report.set(status::RECORDED_NOTES, 1000);
    report.set(status::LIVE_VALUES, 2);
    report.set(status::SPECTRA, 1);
    report.end_write(2);
    EXPECT_EQ(report.meaningful_bytes(), 132u + 60 + 16 * 6 + 32 * 256 + 24 + 396);

    StatusReport short_block(40);
    short_block.begin_write(1);
    short_block.set(status::TRACK_METERS, 4096);
    short_block.set(100, 7);  // beyond the block: dropped
    short_block.end_write(2);
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(short_block.read(bytes));
    EXPECT_EQ(bytes.size(), 160u);
}

TEST(StatusReport, ThreadedReadersNeverKeepATornCopy) {
    StatusReport report;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        std::uint32_t sequence = 0;
        for (std::uint32_t round = 1; round <= 2000; ++round) {
            report.begin_write(sequence + 1);
            report.set(status::TRACK_METERS, 10);
            for (std::size_t word = 28; word < 28 + 55; ++word) {
                report.set(word, round);
            }
            sequence += 2;
            report.end_write(sequence);
        }
        done = true;
    });
    std::vector<std::uint8_t> bytes;
    while (!done) {
        if (report.read(bytes)) {
            const std::uint32_t round = word_at(bytes, 28);
            for (std::size_t word = 28; word < 28 + 55; ++word) {
                ASSERT_EQ(word_at(bytes, word), round);
            }
        }
    }
    writer.join();
    EXPECT_TRUE(report.read(bytes));
    EXPECT_EQ(word_at(bytes, 28), 2000u);
}

std::vector<float> sine(double frequency, double rate, std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t index = 0; index < count; ++index) {
        samples[index] = static_cast<float>(
            std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(index) / rate));
    }
    return samples;
}

double band_centre(std::size_t band) {
    return 20.0 * std::pow(1000.0, (band + 0.5) / 96.0);
}

TEST(Spectrum, FullScaleSineReadsAboutZeroDecibelsInItsBand) {
    SpectrumAnalysis analysis;
    BandLevels levels{};
    // Band 60 is centred near 1.1 kHz; with 8192 points its bins are 5.86 Hz apart.
    analysis.bands(sine(band_centre(60), 48000.0, 8192), 48000.0F, levels);
    EXPECT_NEAR(levels[60], 0.0F, 1.5F);
    EXPECT_LT(levels[30], -60.0F);

    // 1000 samples go through a 1024-point transform, whose window covers them all.
    analysis.bands(sine(band_centre(70), 48000.0, 1000), 48000.0F, levels);
    EXPECT_NEAR(levels[70], 0.0F, 1.5F);
}

TEST(Spectrum, SilenceBandsAboveNyquistAndBadRatesGiveTheFloor) {
    SpectrumAnalysis analysis;
    BandLevels levels{};
    analysis.bands(std::vector<float>(4096, 0.0F), 48000.0F, levels);
    for (float level : levels) {
        EXPECT_EQ(level, -140.0F);
    }
    const auto noise_like = sine(5000.0, 22050.0, 4096);
    analysis.bands(noise_like, 22050.0F, levels);
    for (std::size_t band = 0; band < 96; ++band) {
        if (20.0 * std::pow(1000.0, band / 96.0) >= 11025.0) {
            EXPECT_EQ(levels[band], -140.0F) << band;
        }
    }
    analysis.bands(noise_like, std::nanf(""), levels);
    EXPECT_EQ(levels[50], -140.0F);
}

void write_snapshot(ScopeBlock& scope, std::uint32_t sequence, const std::vector<float>& samples) {
    scope.begin_write(sequence - 1);
    scope.set(1, 1);
    scope.set(scope::record_word(0), 3);
    scope.set(scope::record_word(0) + 1, 2);
    scope.set_float(scope::record_word(0) + 2, 48000.0F);
    scope.set(scope::record_word(0) + 3, static_cast<std::uint32_t>(samples.size()));
    for (std::size_t index = 0; index < samples.size(); ++index) {
        scope.set_float(scope::record_word(0) + 4 + index, samples[index]);
    }
    scope.end_write(sequence);
}

TEST(Spectrum, EachWholeSnapshotIsPublishedOnce) {
    SpectrumAnalysis analysis;
    ScopeBlock scope;
    SpectrumBlock spectra;
    analysis.run(scope, spectra);
    EXPECT_EQ(spectra.sequence(), 0u);  // no snapshot yet

    scope.begin_write(1);  // a snapshot being written is left alone
    analysis.run(scope, spectra);
    EXPECT_EQ(spectra.sequence(), 0u);

    write_snapshot(scope, 2, sine(band_centre(60), 48000.0, 8192));
    analysis.run(scope, spectra);
    ASSERT_EQ(spectra.sequence(), 2u);
    EXPECT_EQ(spectra.get(1), 1u);
    EXPECT_EQ(spectra.get(spectrum::set_word(0)), 3u);
    EXPECT_EQ(spectra.get(spectrum::set_word(0) + 1), 2u);
    float level = 0.0F;
    const std::uint32_t bits = spectra.get(spectrum::set_word(0) + 3 + 60);
    std::memcpy(&level, &bits, 4);
    EXPECT_NEAR(level, 0.0F, 1.5F);

    analysis.run(scope, spectra);
    EXPECT_EQ(spectra.sequence(), 2u);  // the same snapshot again
    write_snapshot(scope, 4, std::vector<float>(16, 0.0F));
    analysis.run(scope, spectra);
    EXPECT_EQ(spectra.sequence(), 4u);
}

}  // namespace
}  // namespace norva
