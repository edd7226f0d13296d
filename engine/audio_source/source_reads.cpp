// What becomes of a finished read: a probe decides whether a file is read in place, a cache
// header is checked against the source, and sample bytes become floats in a chunk or a stream.
// A read whose source was replaced or failed meanwhile is dropped. Control side only.
#include <cstring>

#include "base/saturating.hpp"
#include "engine/audio_source/audio_sources.hpp"

namespace norva {

namespace {

constexpr std::uint64_t RETRY_MS = 2000;
constexpr std::uint64_t CACHE_HEADER_BYTES = 32;
constexpr std::uint64_t LARGEST_CACHED_SAMPLES = 0x3FFF'FFFF'FFFF'FFF7;

std::uint64_t load_le(ByteView bytes, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value |= std::uint64_t{bytes[at + i]} << (8 * i);
    }
    return value;
}

}  // namespace

void AudioSources::complete_read(std::uint32_t request_id, ByteView bytes,
                                 std::uint64_t file_size) {
    const auto found = pending_.find(request_id);
    if (found == pending_.end()) {
        return;
    }
    const PendingRead read = std::move(found->second);
    pending_.erase(found);
    switch (read.kind) {
        case PendingRead::Kind::Probe:
            complete_probe(read, bytes, file_size);
            break;
        case PendingRead::Kind::CacheHeader:
            complete_header(read, bytes, file_size);
            break;
        case PendingRead::Kind::Chunk:
            complete_chunk(request_id, read, bytes);
            break;
        case PendingRead::Kind::Stream:
            complete_stream(request_id, read, bytes);
            break;
    }
    publish_status();
}

void AudioSources::complete_probe(const PendingRead& read, ByteView bytes,
                                  std::uint64_t file_size) {
    Slot* source = slot(read.source);
    if (source == nullptr || source->generation != read.generation) {
        return;
    }
    const SourceLayout found = layout::probe(bytes, file_size);
    if (found.encoding != SampleEncoding::Unknown && found.sample_rate == source->sample_rate &&
        found.channels == source->channels && found.frames == source->frames) {
        source->layout = found;
        source->state = static_cast<SourceState>(found.encoding);
        return;
    }
    source->state = SourceState::HeaderInFlight;
    PendingRead header{.kind = PendingRead::Kind::CacheHeader,
                       .source = read.source,
                       .generation = read.generation};
    if (!issue_read(MediaFile::PcmCache, source->hash, 0, CACHE_HEADER_BYTES, std::move(header))) {
        source->state = SourceState::NeedsProbe;
    }
}

void AudioSources::complete_header(const PendingRead& read, ByteView bytes,
                                   std::uint64_t file_size) {
    Slot* source = slot(read.source);
    if (source == nullptr || source->generation != read.generation) {
        return;
    }
    bool accepted =
        bytes.size() >= CACHE_HEADER_BYTES && std::memcmp(bytes.data(), "NVPCM001", 8) == 0;
    if (accepted) {
        const auto rate = load_le(bytes, 8, 4);
        const auto channels = load_le(bytes, 12, 2);
        const auto frames = load_le(bytes, 16, 8);
        std::uint64_t samples = 0;
        accepted =
            rate == source->sample_rate && channels == source->channels &&
            frames == source->frames && !__builtin_mul_overflow(channels, frames, &samples) &&
            samples <= LARGEST_CACHED_SAMPLES && file_size == samples * 4 + CACHE_HEADER_BYTES;
    }
    source->state = accepted ? SourceState::Cached : SourceState::Failed;
    source->retry_at_ms = now_ms_ + RETRY_MS;
}

void AudioSources::complete_chunk(std::uint32_t request_id, const PendingRead& read,
                                  ByteView bytes) {
    Slot* source = slot(read.source);
    // A source that failed meanwhile has no layout to decode with.
    if (source == nullptr || source->generation != read.generation || !source->readable() ||
        read.chunk >= CHUNKS_PER_SOURCE) {
        return;
    }
    Chunk& chunk = source->chunks[read.chunk];
    if (chunk.state != Chunk::State::Reading || chunk.request != request_id) {
        return;
    }
    chunk.state = Chunk::State::Allocated;
    const std::uint64_t frame_bytes = std::max<std::uint64_t>(source->frame_bytes(), 1);
    const std::uint64_t frames = std::min(bytes.size() / frame_bytes, read.frames);
    if (frames == 0) {
        fail_source(*source);
        return;
    }
    const std::uint64_t sample_bytes = frame_bytes / source->channels;
    for (std::uint64_t i = 0; i < frames; ++i) {
        for (std::uint16_t k = 0; k < source->channels; ++k) {
            const std::uint64_t index = (chunk.filled + i) * source->channels + k;
            if (index < chunk.samples.size()) {
                chunk.samples[index] =
                    source->sample(bytes.data() + i * frame_bytes + k * sample_bytes);
            }
        }
    }
    chunk.filled += frames;
    send_chunk(read.source, read.chunk);
}

void AudioSources::complete_stream(std::uint32_t request_id, const PendingRead& read,
                                   ByteView bytes) {
    auto found = streams_.find(stream_key(read.track, read.stream_slot));
    if (found == streams_.end()) {
        return;
    }
    Stream& stream = found->second;
    if (stream.request == request_id) {
        stream.in_flight = false;
    }
    Slot* source = slot(read.source);
    if (stream.buffer != read.buffer || !stream.buffer ||
        stream.buffer->generation.load(std::memory_order_relaxed) != read.stream_generation ||
        stream.stream_generation != read.stream_generation || source == nullptr ||
        source->generation != read.generation || !source->readable()) {
        return;
    }
    StreamBuffer& buffer = *stream.buffer;
    const std::uint64_t frame_bytes = std::max<std::uint64_t>(source->frame_bytes(), 1);
    const std::uint64_t write = buffer.write_position.load(std::memory_order_relaxed);
    const std::uint64_t consumed = buffer.read_position.load(std::memory_order_acquire);
    const std::uint64_t held = write > consumed ? write - consumed : 0;
    const std::uint64_t free = buffer.capacity > held ? buffer.capacity - held : 0;
    const std::uint64_t whole = bytes.size() / frame_bytes;
    // A file cut short would be asked for again at every update.
    if (whole == 0 && read.frames > 0) {
        fail_source(*source);
        return;
    }
    const std::uint64_t frames = std::min({whole, read.frames, free});
    const std::uint64_t sample_bytes = frame_bytes / source->channels;
    const std::uint16_t channels = buffer.channels;
    for (std::uint64_t i = 0; i < frames; ++i) {
        const std::uint64_t base = ((write + i) % buffer.capacity) * channels;
        for (std::uint16_t k = 0; k < channels && k < source->channels; ++k) {
            buffer.samples[base + k] =
                source->sample(bytes.data() + i * frame_bytes + k * sample_bytes);
        }
    }
    buffer.write_position.store(write + frames, std::memory_order_release);
    stream.position = stream.range.advance(stream.position, frames);
}

void AudioSources::free_unsent_chunks(Slot& source) {
    for (auto& chunk : source.chunks) {
        if (chunk.state == Chunk::State::Allocated || chunk.state == Chunk::State::Reading) {
            empty_chunk(chunk);
        }
    }
}

void AudioSources::fail_source(Slot& source) {
    source.retry_at_ms = now_ms_ + RETRY_MS;
    source.state = SourceState::Failed;
    free_unsent_chunks(source);
}

void AudioSources::fail_read(std::uint32_t request_id, ReadFailure reason) {
    const auto found = pending_.find(request_id);
    if (found == pending_.end()) {
        return;
    }
    const PendingRead read = std::move(found->second);
    pending_.erase(found);
    if (read.kind == PendingRead::Kind::Stream) {
        auto stream = streams_.find(stream_key(read.track, read.stream_slot));
        if (stream != streams_.end() && stream->second.request == request_id) {
            stream->second.in_flight = false;
        }
    }
    Slot* source = slot(read.source);
    if (source != nullptr && source->generation == read.generation) {
        if (reason == ReadFailure::Changed) {
            // Raised in the table as well, so that a source added later at this index does not
            // take the old file's reads.
            generations_[read.source] = next_nonzero(source->generation);
            source->generation = generations_[read.source];
            source->state = SourceState::NeedsProbe;
            free_unsent_chunks(*source);
            for (std::size_t c = 0; c < CHUNKS_PER_SOURCE; ++c) {
                release_chunk(read.source, c);
            }
        } else {
            fail_source(*source);
        }
    }
    publish_status();
}

}  // namespace norva
