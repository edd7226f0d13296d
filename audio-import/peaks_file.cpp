#include "audio-import/peaks_file.hpp"

#include <algorithm>

namespace norva::audio_import {
namespace {

constexpr std::size_t BUFFER_BYTES = 1 << 16;

}  // namespace

Bytes peaks_header(AudioFormat format, std::uint64_t frames) {
    Bytes header;
    append_bytes(header, as_byte_view("NVPEAK01"));
    append_le<std::uint32_t>(header, format.sample_rate);
    append_le<std::uint16_t>(header, format.channels);
    append_le<std::uint16_t>(header, 0);
    append_le<std::uint64_t>(header, frames);
    append_le<std::uint32_t>(header, FRAMES_PER_PEAK);
    append_le<std::uint32_t>(header, 0);
    return header;
}

PeaksWriter::PeaksWriter(platform::File& file, AudioFormat format)
    : file_(file),
      format_(format),
      run_low_(format.channels),
      run_high_(format.channels),
      buffer_(peaks_header(format, 0)) {}

platform::IoResult<void> PeaksWriter::append(std::span<const float> interleaved) {
    const std::size_t channels = format_.channels;
    const std::size_t frames = interleaved.size() / channels;
    // A run's part at a time, each channel on its own, as the samples come.
    for (std::size_t frame = 0; frame < frames;) {
        const std::size_t take =
            std::min<std::size_t>(FRAMES_PER_PEAK - run_frames_, frames - frame);
        for (std::size_t channel = 0; channel < channels; ++channel) {
            const float* samples = interleaved.data() + frame * channels + channel;
            std::size_t i = 0;
            float low = run_low_[channel];
            float high = run_high_[channel];
            if (run_frames_ == 0) {
                low = samples[0];
                high = samples[0];
                i = 1;
            }
            for (; i < take; ++i) {
                const float sample = samples[i * channels];
                low = std::min(low, sample);
                high = std::max(high, sample);
            }
            run_low_[channel] = low;
            run_high_[channel] = high;
        }
        frame += take;
        frames_ += take;
        run_frames_ += static_cast<std::uint32_t>(take);
        if (run_frames_ == FRAMES_PER_PEAK) {
            close_run();
            if (buffer_.size() >= BUFFER_BYTES) {
                NORVA_TRY(write_buffer());
            }
        }
    }
    return {};
}

void PeaksWriter::close_run() {
    for (std::size_t channel = 0; channel < format_.channels; ++channel) {
        append_le(buffer_, run_low_[channel]);
        append_le(buffer_, run_high_[channel]);
    }
    run_frames_ = 0;
}

platform::IoResult<void> PeaksWriter::write_buffer() {
    NORVA_TRY(file_.write(buffer_));
    buffer_.clear();
    return {};
}

platform::IoResult<void> PeaksWriter::finish() {
    if (run_frames_ > 0) {
        close_run();
    }
    NORVA_TRY(write_buffer());
    return file_.write_at(0, peaks_header(format_, frames_));
}

}  // namespace norva::audio_import
