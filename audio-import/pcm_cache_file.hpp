// Writes a PCM cache file: a 32-byte header, then the decoded audio as interleaved little-endian
// f32. The engine reads it in place of a file it cannot read itself. Import thread.
//
// Header, little-endian: "NVPCM001", u32 sample rate, u16 channels, u16 0, u64 frames, u64 1.
#pragma once

#include <cstdint>
#include <span>

#include "audio-import/decoder.hpp"
#include "base/bytes.hpp"
#include "platform/file.hpp"

namespace norva::audio_import {

inline constexpr std::size_t PCM_CACHE_HEADER_BYTES = 32;

class PcmCacheWriter {
public:
    // Writes into an empty file; the frame count goes into the header at `finish`.
    PcmCacheWriter(platform::File& file, AudioFormat format);

    platform::IoResult<void> append(std::span<const float> interleaved);

    // Completes the header and writes what is buffered. It does not flush the file to the disk.
    platform::IoResult<void> finish();

    [[nodiscard]] std::uint64_t frames() const noexcept { return frames_; }

private:
    platform::IoResult<void> write_buffer();

    platform::File& file_;
    AudioFormat format_;
    std::uint64_t frames_ = 0;
    Bytes buffer_;
};

[[nodiscard]] Bytes pcm_cache_header(AudioFormat format, std::uint64_t frames);

}  // namespace norva::audio_import
