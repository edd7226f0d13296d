// Which files are read in place, and how their bytes become samples.
#include "engine/audio_source/layout.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <limits>

#include "tests/engine/audio_source/media_files.hpp"

namespace norva {
namespace {

using test::put_be;
using test::put_id;
using test::put_le;

TEST(Layout, AWavIsFoundPastOtherChunksAndCountedUpToTheFileEnd) {
    const Bytes samples = test::pcm16({1, 2, 3, 4, 5, 6});
    const Bytes file = test::wav_file({}, samples, true);
    const SourceLayout found = layout::probe(file, file.size());
    EXPECT_EQ(found.encoding, SampleEncoding::IntLittle);
    EXPECT_EQ(found.width, 2);
    EXPECT_EQ(found.channels, 2);
    EXPECT_EQ(found.sample_rate, 48000U);
    EXPECT_EQ(found.data_offset, file.size() - samples.size());
    EXPECT_EQ(found.frames, 3U);

    // A data chunk that claims more than the file holds.
    const Bytes cut = test::wav_file({}, samples, false, 4000);
    EXPECT_EQ(layout::probe(cut, cut.size()).frames, 3U);
}

TEST(Layout, RefusesFormatsItCannotReadInPlace) {
    const Bytes samples(24, 0);
    for (const test::WavFormat format : {
             test::WavFormat{.tag = 3, .channels = 2, .bits = 32, .block_align = 6},
             test::WavFormat{.tag = 1, .channels = 2, .bits = 8, .block_align = 2},
             test::WavFormat{.tag = 2, .channels = 2, .bits = 16, .block_align = 4},
             test::WavFormat{.tag = 1, .channels = 0, .bits = 16, .block_align = 0},
         }) {
        const Bytes file = test::wav_file(format, samples);
        EXPECT_EQ(layout::probe(file, file.size()).encoding, SampleEncoding::Unknown) << format.tag;
    }
}

Bytes extensible(std::uint16_t bits, std::uint16_t valid_bits, bool whole) {
    Bytes out;
    put_id(out, "RIFF");
    put_le(out, 0, 4);
    put_id(out, "WAVE");
    put_id(out, "fmt ");
    put_le(out, 40, 4);
    put_le(out, 0xFFFE, 2);
    put_le(out, 1, 2);
    put_le(out, 48000, 4);
    put_le(out, 48000 * bits / 8, 4);
    put_le(out, bits / 8, 2);
    put_le(out, bits, 2);
    put_le(out, 22, 2);
    put_le(out, valid_bits, 2);
    if (!whole) {
        return out;  // The read ends inside the extension.
    }
    put_le(out, 0, 4);
    put_le(out, 1, 2);  // Integer PCM.
    out.resize(out.size() + 14, 0);
    put_id(out, "data");
    put_le(out, 8, 4);
    out.resize(out.size() + 8, 0);
    return out;
}

TEST(Layout, ReadsTheExtensibleFormatOnlyWhenEveryFieldIsThere) {
    const Bytes good = extensible(24, 24, true);
    EXPECT_EQ(layout::probe(good, good.size()).width, 3);
    const Bytes padded = extensible(32, 24, true);
    EXPECT_EQ(layout::probe(padded, padded.size()).encoding, SampleEncoding::Unknown);
    const Bytes short_read = extensible(24, 24, false);
    EXPECT_EQ(layout::probe(short_read, 1000).encoding, SampleEncoding::Unknown);
}

Bytes aiff(std::string_view form, std::uint16_t bits, std::string_view compression,
           std::uint16_t exponent, std::uint64_t mantissa) {
    Bytes out;
    put_id(out, "FORM");
    put_be(out, 0, 4);
    put_id(out, form);
    put_id(out, "COMM");
    put_be(out, form == "AIFC" ? 22 : 18, 4);
    put_be(out, 1, 2);
    put_be(out, 2, 4);
    put_be(out, bits, 2);
    put_be(out, exponent, 2);
    put_be(out, mantissa, 8);
    if (form == "AIFC") {
        put_id(out, compression);
    }
    put_id(out, "SSND");
    put_be(out, 8 + 2 * bits / 8, 4);
    put_be(out, 0, 4);
    put_be(out, 0, 4);
    out.resize(out.size() + 2 * bits / 8, 0x40);
    return out;
}

TEST(Layout, ReadsAiffByteOrdersAndOnlyWholeRates) {
    // 44100 = 0xAC44 · 2^0, as an extended float: exponent 16383 + 15.
    constexpr std::uint64_t MANTISSA_44100 = std::uint64_t{0xAC44} << 48;
    struct Case {
        Bytes file;
        SampleEncoding encoding;
        std::uint8_t width;
    };
    for (const auto& [file, encoding, width] : {
             Case{aiff("AIFF", 16, "NONE", 16398, MANTISSA_44100), SampleEncoding::IntBig, 2},
             Case{aiff("AIFC", 16, "sowt", 16398, MANTISSA_44100), SampleEncoding::IntLittle, 2},
             Case{aiff("AIFC", 32, "fl32", 16398, MANTISSA_44100), SampleEncoding::Float, 1},
             Case{aiff("AIFF", 16, "NONE", 16398, MANTISSA_44100 | 1U << 15),
                  SampleEncoding::Unknown, 0},
         }) {
        const SourceLayout found = layout::probe(file, file.size());
        EXPECT_EQ(found.encoding, encoding);
        if (encoding != SampleEncoding::Unknown) {
            EXPECT_EQ(found.width, width);
            EXPECT_EQ(found.sample_rate, 44100U);
            EXPECT_EQ(found.frames, 2U);
        }
    }
}

TEST(Layout, DecodesEachWidthAndCleansWhatIsNotANormalNumber) {
    const std::uint8_t minus_half_16[] = {0x00, 0xC0};
    EXPECT_EQ(layout::decode_sample(SampleEncoding::IntLittle, 2, minus_half_16), -0.5F);
    const std::uint8_t quarter_24_big[] = {0x20, 0x00, 0x00};
    EXPECT_EQ(layout::decode_sample(SampleEncoding::IntBig, 3, quarter_24_big), 0.25F);
    const std::uint8_t min_32[] = {0x00, 0x00, 0x00, 0x80};
    EXPECT_EQ(layout::decode_sample(SampleEncoding::IntLittle, 4, min_32), -1.0F);
    const std::uint8_t one_big_float[] = {0x3F, 0x80, 0x00, 0x00};
    EXPECT_EQ(layout::decode_sample(SampleEncoding::Float, 1, one_big_float), 1.0F);
    for (const float unclean :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
          std::numeric_limits<float>::denorm_min()}) {
        const auto bits = std::bit_cast<std::uint32_t>(unclean);
        const std::uint8_t bytes[] = {
            static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
            static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
        EXPECT_EQ(layout::decode_cached(bytes), 0.0F);
    }
}

}  // namespace
}  // namespace norva
