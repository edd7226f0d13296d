// Writes a stereo WAV file as the export renders it: plain RIFF, 16-bit or 24-bit integer samples
// rounded and clamped without dither, or 32-bit floats. The header is completed at the end, and
// the file may be cut back to fewer frames first. Each megabyte starts on its way to the disk
// once written, so that the flush after `finish` waits for little more than the last one. Export
// thread.
#pragma once

#include <cstdint>
#include <span>

#include "base/bytes.hpp"
#include "platform/file.hpp"

namespace norva::disk {

enum class SampleFormat { Int16, Int24, Float32 };

inline constexpr std::size_t WAV_HEADER_BYTES = 44;

// What was written. The peak and the clip count cover every frame appended: frames that `finish`
// cuts off are the export's silent end, which holds no clipped sample.
struct WavFigures {
    std::uint64_t frames = 0;
    float peak = 0.0F;          // linear
    std::uint64_t clipped = 0;  // samples beyond ±1
};

class WavWriter {
public:
    WavWriter(platform::File& file, std::uint32_t sample_rate, SampleFormat format);

    platform::IoResult<void> append(std::span<const float> left, std::span<const float> right);

    // Keeps the first `frames` frames, completes the header and writes what is buffered. It
    // does not flush the file to the disk.
    platform::IoResult<WavFigures> finish(std::uint64_t frames);

    [[nodiscard]] std::uint64_t frames() const noexcept { return frames_; }
    [[nodiscard]] std::uint32_t bytes_per_frame() const noexcept;

private:
    platform::IoResult<void> write_buffer();

    platform::File& file_;
    std::uint32_t sample_rate_;
    SampleFormat format_;
    std::uint64_t frames_ = 0;
    WavFigures figures_;
    Bytes buffer_;
    // Bytes of the file written so far, where the buffer goes next.
    std::uint64_t written_ = 0;
};

// The 44-byte header of a file of `frames` frames.
[[nodiscard]] Bytes wav_header(std::uint32_t sample_rate, SampleFormat format,
                               std::uint64_t frames);

}  // namespace norva::disk
