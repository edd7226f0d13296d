#include "helper/storage/wav_writer.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace norva::disk {
namespace {

constexpr std::size_t BUFFER_BYTES = 1 << 20;
constexpr std::uint16_t FORMAT_PCM = 1;
constexpr std::uint16_t FORMAT_FLOAT = 3;
constexpr std::uint16_t CHANNELS = 2;

template <class T>
void put(Bytes& out, T value) {
    std::uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

void put_text(Bytes& out, const char (&text)[5]) {
    out.insert(out.end(), text, text + 4);
}

constexpr std::uint32_t sample_bytes(SampleFormat format) {
    return format == SampleFormat::Int16 ? 2 : format == SampleFormat::Int24 ? 3 : 4;
}

// Scaled so that a sample read back by dividing by the full scale is the nearest value.
std::int32_t to_integer(float sample, double full_scale) {
    const double scaled = std::nearbyint(static_cast<double>(sample) * full_scale);
    return static_cast<std::int32_t>(std::clamp(scaled, -full_scale, full_scale - 1));
}

// Writes one sample's bytes at `out`, little-endian as the processor keeps them.
template <SampleFormat FORMAT>
void put_sample(std::uint8_t* out, float sample) {
    if constexpr (FORMAT == SampleFormat::Int16) {
        const auto value = static_cast<std::int16_t>(to_integer(sample, 32768.0));
        std::memcpy(out, &value, sizeof value);
    } else if constexpr (FORMAT == SampleFormat::Int24) {
        const auto value = static_cast<std::uint32_t>(to_integer(sample, 8388608.0));
        out[0] = static_cast<std::uint8_t>(value);
        out[1] = static_cast<std::uint8_t>(value >> 8);
        out[2] = static_cast<std::uint8_t>(value >> 16);
    } else {
        const float value = std::isfinite(sample) ? sample : 0.0F;
        std::memcpy(out, &value, sizeof value);
    }
}

// The frames' samples, left then right, from `out` on, and their peak and clips. A NaN leaves
// the peak as it is, as `std::fmax` would, without a call for each sample.
template <SampleFormat FORMAT>
void put_frames(std::span<const float> left, std::span<const float> right, std::uint8_t* out,
                WavFigures& figures, std::size_t first = 0) {
    out += first * CHANNELS * sample_bytes(FORMAT);
    for (std::size_t i = first; i < left.size(); ++i) {
        for (const float sample : {left[i], right[i]}) {
            const float size = std::fabs(sample);
            figures.peak = size > figures.peak ? size : figures.peak;
            figures.clipped += size > 1.0F ? 1 : 0;
            put_sample<FORMAT>(out, sample);
            out += sample_bytes(FORMAT);
        }
    }
}

using Bits4 = std::uint32_t __attribute__((vector_size(16)));

// Floats four frames at a time, with what `put_frames` gives them: a magnitude's bits order as the
// magnitudes do, every NaN's above those of an infinity, so that the tests are comparisons of
// integers. Returns how many frames it wrote; the rest are left to `put_frames`.
std::size_t put_float_frames4(std::span<const float> left, std::span<const float> right,
                              std::uint8_t* out, WavFigures& figures) {
    constexpr std::size_t LANES = 4;
    const Bits4 magnitude = Bits4{} + 0x7FFFFFFFU;
    const Bits4 infinity = Bits4{} + std::bit_cast<std::uint32_t>(HUGE_VALF);
    const Bits4 one = Bits4{} + std::bit_cast<std::uint32_t>(1.0F);
    Bits4 peak{};
    Bits4 clipped{};
    std::size_t i = 0;
    for (; i + LANES <= left.size(); i += LANES, out += LANES * CHANNELS * sizeof(float)) {
        Bits4 sides[2];
        std::memcpy(&sides[0], left.data() + i, sizeof sides[0]);
        std::memcpy(&sides[1], right.data() + i, sizeof sides[1]);
        for (Bits4& side : sides) {
            const Bits4 size = side & magnitude;
            const Bits4 counted = size <= infinity;
            peak = peak > (size & counted) ? peak : size & counted;
            clipped -= (size > one) & counted;
            side &= size < infinity;
        }
        const Bits4 low = __builtin_shufflevector(sides[0], sides[1], 0, 4, 1, 5);
        const Bits4 high = __builtin_shufflevector(sides[0], sides[1], 2, 6, 3, 7);
        std::memcpy(out, &low, sizeof low);
        std::memcpy(out + sizeof low, &high, sizeof high);
    }
    for (std::size_t lane = 0; lane < LANES; ++lane) {
        figures.peak = std::max(figures.peak, std::bit_cast<float>(peak[lane]));
        figures.clipped += clipped[lane];
    }
    return i;
}

}  // namespace

Bytes wav_header(std::uint32_t sample_rate, SampleFormat format, std::uint64_t frames) {
    const std::uint32_t block = CHANNELS * sample_bytes(format);
    // A RIFF size field holds 32 bits; the longest export (30 minutes at 96 kHz) fits.
    const auto data = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        frames * block, std::uint64_t{0xFFFFFFFF} - (WAV_HEADER_BYTES - 8)));
    Bytes header;
    header.reserve(WAV_HEADER_BYTES);
    put_text(header, "RIFF");
    put<std::uint32_t>(header, static_cast<std::uint32_t>(data + WAV_HEADER_BYTES - 8));
    put_text(header, "WAVE");
    put_text(header, "fmt ");
    put<std::uint32_t>(header, 16);
    put<std::uint16_t>(header, format == SampleFormat::Float32 ? FORMAT_FLOAT : FORMAT_PCM);
    put<std::uint16_t>(header, CHANNELS);
    put<std::uint32_t>(header, sample_rate);
    put<std::uint32_t>(header, sample_rate * block);
    put<std::uint16_t>(header, static_cast<std::uint16_t>(block));
    put<std::uint16_t>(header, static_cast<std::uint16_t>(sample_bytes(format) * 8));
    put_text(header, "data");
    put<std::uint32_t>(header, data);
    return header;
}

WavWriter::WavWriter(platform::File& file, std::uint32_t sample_rate, SampleFormat format)
    : file_(file), sample_rate_(sample_rate), format_(format) {
    buffer_ = wav_header(sample_rate, format, 0);
    buffer_.reserve(BUFFER_BYTES);
}

std::uint32_t WavWriter::bytes_per_frame() const noexcept {
    return CHANNELS * sample_bytes(format_);
}

platform::IoResult<void> WavWriter::append(std::span<const float> left,
                                           std::span<const float> right) {
    const std::size_t count = std::min(left.size(), right.size());
    const std::size_t bytes = sample_bytes(format_);
    // Grown once for the whole block and filled in place, rather than a byte at a time.
    const std::size_t start = buffer_.size();
    buffer_.resize(start + count * CHANNELS * bytes);
    std::uint8_t* out = buffer_.data() + start;
    left = left.first(count);
    right = right.first(count);
    switch (format_) {
        case SampleFormat::Int16:
            put_frames<SampleFormat::Int16>(left, right, out, figures_);
            break;
        case SampleFormat::Int24:
            put_frames<SampleFormat::Int24>(left, right, out, figures_);
            break;
        case SampleFormat::Float32:
            put_frames<SampleFormat::Float32>(left, right, out, figures_,
                                              put_float_frames4(left, right, out, figures_));
            break;
    }
    frames_ += count;
    if (buffer_.size() >= BUFFER_BYTES) {
        return write_buffer();
    }
    return {};
}

platform::IoResult<void> WavWriter::write_buffer() {
    if (!buffer_.empty()) {
        NORVA_TRY(file_.write(buffer_));
        file_.start_write_back(written_, buffer_.size());
        written_ += buffer_.size();
        buffer_.clear();
    }
    return {};
}

platform::IoResult<WavFigures> WavWriter::finish(std::uint64_t frames) {
    NORVA_TRY(write_buffer());
    frames = std::min(frames, frames_);
    NORVA_TRY(file_.set_size(WAV_HEADER_BYTES + frames * bytes_per_frame()));
    NORVA_TRY(file_.write_at(0, wav_header(sample_rate_, format_, frames)));
    WavFigures figures = figures_;
    figures.frames = frames;
    return figures;
}

}  // namespace norva::disk
