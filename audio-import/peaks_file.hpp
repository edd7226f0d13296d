// Writes a peaks file, the page's overview of imported audio: for every 256 frames and each
// channel the lowest and the highest sample. Import thread.
//
// Little-endian: "NVPEAK01", u32 sample rate, u16 channels, u16 0, u64 frames, u32 frames per
// peak (256), u32 0; then for each run of 256 frames (the last may be shorter), for each channel,
// f32 minimum and f32 maximum.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "audio-import/decoder.hpp"
#include "base/bytes.hpp"
#include "platform/file.hpp"

namespace norva::audio_import {

inline constexpr std::uint32_t FRAMES_PER_PEAK = 256;
inline constexpr std::size_t PEAKS_HEADER_BYTES = 32;

class PeaksWriter {
public:
    PeaksWriter(platform::File& file, AudioFormat format);

    platform::IoResult<void> append(std::span<const float> interleaved);

    // Writes the last, shorter run and completes the header.
    platform::IoResult<void> finish();

private:
    void close_run();
    platform::IoResult<void> write_buffer();

    platform::File& file_;
    AudioFormat format_;
    std::uint64_t frames_ = 0;
    std::uint32_t run_frames_ = 0;
    std::vector<float> run_low_;
    std::vector<float> run_high_;
    Bytes buffer_;
};

[[nodiscard]] Bytes peaks_header(AudioFormat format, std::uint64_t frames);

}  // namespace norva::audio_import
