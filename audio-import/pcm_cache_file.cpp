#include "audio-import/pcm_cache_file.hpp"

#include <cstring>

namespace norva::audio_import {
namespace {

constexpr std::size_t BUFFER_BYTES = 1 << 20;

}  // namespace

Bytes pcm_cache_header(AudioFormat format, std::uint64_t frames) {
    Bytes header;
    append_bytes(header, as_byte_view("NVPCM001"));
    append_le<std::uint32_t>(header, format.sample_rate);
    append_le<std::uint16_t>(header, format.channels);
    append_le<std::uint16_t>(header, 0);
    append_le<std::uint64_t>(header, frames);
    append_le<std::uint64_t>(header, 1);
    return header;
}

PcmCacheWriter::PcmCacheWriter(platform::File& file, AudioFormat format)
    : file_(file), format_(format), buffer_(pcm_cache_header(format, 0)) {
    buffer_.reserve(BUFFER_BYTES + PCM_CACHE_HEADER_BYTES);
}

platform::IoResult<void> PcmCacheWriter::append(std::span<const float> interleaved) {
    frames_ += interleaved.size() / format_.channels;
    while (!interleaved.empty()) {
        const std::size_t room = (BUFFER_BYTES - std::min(buffer_.size(), BUFFER_BYTES)) / 4;
        const std::size_t count = std::min(interleaved.size(), std::max<std::size_t>(room, 1));
        const std::size_t start = buffer_.size();
        buffer_.resize(start + count * 4);
        std::memcpy(buffer_.data() + start, interleaved.data(), count * 4);
        interleaved = interleaved.subspan(count);
        if (buffer_.size() >= BUFFER_BYTES) {
            NORVA_TRY(write_buffer());
        }
    }
    return {};
}

platform::IoResult<void> PcmCacheWriter::write_buffer() {
    NORVA_TRY(file_.write(buffer_));
    buffer_.clear();
    return {};
}

platform::IoResult<void> PcmCacheWriter::finish() {
    NORVA_TRY(write_buffer());
    return file_.write_at(0, pcm_cache_header(format_, frames_));
}

}  // namespace norva::audio_import
