// Track streams: a ring of three seconds for each voice that plays a long source, kept filled
// about two and a half seconds ahead of the player. Control side only.
#include <algorithm>
#include <tuple>

#include "base/saturating.hpp"
#include "engine/audio_source/audio_sources.hpp"

namespace norva {

namespace {

constexpr std::uint64_t IDLE_RELEASE_MS = 10'000;
constexpr std::uint64_t LARGEST_STREAM_BYTES = 1'073'741'824;

std::uint64_t buffered(const StreamBuffer& buffer) noexcept {
    const auto write = buffer.write_position.load(std::memory_order_relaxed);
    const auto read = buffer.read_position.load(std::memory_order_acquire);
    return write > read ? write - read : 0;
}

}  // namespace

bool AudioSources::StreamRange::loops_at(std::uint64_t position) const noexcept {
    return range == SourceDemand::Range::Looping && position < loop_end && loop_start < loop_end;
}

std::uint64_t AudioSources::StreamRange::advance(std::uint64_t position,
                                                 std::uint64_t frames) const noexcept {
    const std::uint64_t moved = saturating_add(position, frames);
    if (loops_at(position)) {
        return moved < loop_end ? moved : loop_start + (moved - loop_end) % (loop_end - loop_start);
    }
    return std::min(moved, range_end);
}

std::uint64_t AudioSources::StreamRange::still_to_read(std::uint64_t position) const noexcept {
    if (loops_at(position)) {
        return loop_end - position;
    }
    return range_end > position ? range_end - position : 0;
}

void AudioSources::empty_ring_if_stale(Stream& stream) {
    auto& buffer = stream.buffer;
    if (buffer && buffer->generation.load(std::memory_order_relaxed) != stream.stream_generation) {
        buffer->write_position.store(buffer->read_position.load(std::memory_order_acquire),
                                     std::memory_order_release);
        buffer->generation.store(stream.stream_generation, std::memory_order_release);
        stream.last_seen = buffer->read_position.load(std::memory_order_relaxed);
    }
}

void AudioSources::take_demands() {
    while (auto demand = demands_.pop()) {
        const SourceDemand& d = *demand;
        if (d.range == SourceDemand::Range::Empty) {
            break;
        }
        const auto generation = track_generation(d.track);
        Slot* source = slot(d.source);
        if (!generation || *generation != d.track_generation || d.stream_slot >= STREAM_SLOTS ||
            source == nullptr) {
            continue;
        }
        source->last_use_ms = now_ms_;
        source->used = true;

        const StreamKey key = stream_key(d.track, d.stream_slot);
        const StreamRange range{d.range, d.loop_start, d.loop_end, d.voice_start, d.range_end};
        if (d.keep_alive) {
            auto found = streams_.find(key);
            if (found != streams_.end() && found->second.stream_generation == d.stream_generation) {
                found->second.last_progress_ms = now_ms_;
                found->second.released = false;
            }
            continue;
        }
        auto [found, made] = streams_.try_emplace(key);
        Stream& stream = found->second;
        if (made) {
            stream.range = range;
            stream.last_progress_ms = now_ms_;
            stream.track_generation = d.track_generation;
            stream.source = d.source;
            stream.source_generation = source->generation;
        }
        stream.track_generation = d.track_generation;
        stream.stream_generation = d.stream_generation;
        stream.range = range;
        stream.source = d.source;
        stream.source_generation = source->generation;
        stream.last_progress_ms = now_ms_;
        stream.in_flight = false;
        if (d.reposition) {
            stream.position = d.read_position;
            stream.waiting = false;
            stream.released = false;
            if (source->readable()) {
                ensure_stream_buffer(stream, d.track, d.stream_slot, source->sample_rate,
                                     source->channels);
                empty_ring_if_stale(stream);
            }
        }
    }
}

void AudioSources::ensure_stream_buffer(Stream& stream, TrackIndex track, std::uint8_t stream_slot,
                                        std::uint32_t rate, std::uint16_t channels) {
    const std::uint64_t frames = rate == 0 ? 1 : 3 * std::uint64_t{rate};
    if (stream.buffer && stream.buffer->channels == channels && stream.buffer->capacity >= frames) {
        return;
    }
    const std::uint64_t new_bytes = std::uint64_t{channels} * 4 * frames;
    const std::uint64_t old_bytes = stream.buffer ? stream.buffer->samples.size() * 4 : 0;
    make_room(new_bytes > old_bytes ? new_bytes - old_bytes : 0, now_ms_ + 1);
    const std::uint64_t total =
        saturating_add(memory_in_use() - std::min(memory_in_use(), old_bytes), new_bytes);
    if (total > budget_) {
        over_budget_ = true;
    }
    StreamRef made;
    if (total <= LARGEST_STREAM_BYTES) {
        try {
            made = std::make_shared<StreamBuffer>(frames, channels);
        } catch (const std::exception&) {
            made = nullptr;
        }
    }
    if (!made) {
        stream.waiting = true;
        over_budget_ = true;
        return;
    }
    stream_bytes_ = saturating_add(stream_bytes_ - std::min(stream_bytes_, old_bytes), new_bytes);
    commands_.push_back(RtCommand{rt::SetTrackStream{.stream = stream_slot,
                                                     .track = track,
                                                     .generation = stream.track_generation,
                                                     .buffer = made}});
    stream.buffer = std::move(made);
    stream.waiting = false;
    stream.last_seen = 0;
}

void AudioSources::serve_streams() {
    std::vector<std::tuple<std::uint64_t, TrackIndex, std::uint8_t>> order;
    for (const auto& [key, stream] : streams_) {
        const Slot* source = stream.source < slots_.size() && slots_[stream.source]
                                 ? &*slots_[stream.source]
                                 : nullptr;
        const std::uint64_t rate = source == nullptr ? 1 : source->sample_rate;
        const std::uint64_t ms = stream.buffer ? buffered(*stream.buffer) * 1000 / rate : 0;
        order.emplace_back(ms, static_cast<TrackIndex>(key >> 8),
                           static_cast<std::uint8_t>(key & 0xFF));
    }
    std::ranges::sort(order);
    for (const auto& [ms, track, stream_slot] : order) {
        Stream& stream = streams_.at(stream_key(track, stream_slot));
        Slot* source = slot(stream.source);
        if (source == nullptr) {
            continue;
        }
        const std::uint64_t ring_frames = 3 * std::uint64_t{source->sample_rate};
        const bool has_fit = stream.buffer && stream.buffer->channels == source->channels &&
                             stream.buffer->capacity >= ring_frames;
        if (!has_fit && !stream.released && stream.stream_generation != 0 &&
            stream.range.still_to_read(stream.position) > 0 &&
            stream.source_generation == source->generation && source->readable()) {
            ensure_stream_buffer(stream, track, stream_slot, source->sample_rate, source->channels);
            empty_ring_if_stale(stream);
        }
        if (!stream.buffer || stream.in_flight ||
            stream.buffer->generation.load(std::memory_order_relaxed) != stream.stream_generation ||
            !source->readable() || source->generation != stream.source_generation) {
            continue;
        }
        const std::uint64_t remaining = stream.range.still_to_read(stream.position);
        if (remaining == 0) {
            continue;
        }
        const std::uint64_t rate = source->sample_rate;
        const std::uint64_t target = std::max<std::uint64_t>(
            std::min(rate * 2500 / 1000, stream.buffer->capacity * 9 / 10), 1);
        const std::uint64_t held = buffered(*stream.buffer);
        // A ring filled to its target takes nothing: below 2 Hz half a second is no frame at
        // all, and a read of no frames would come back with none and be asked for again.
        if (target <= held || target < saturating_add(held, rate / 2)) {
            continue;
        }
        const std::uint64_t frame_bytes = std::max<std::uint64_t>(source->frame_bytes(), 1);
        const std::uint64_t frames =
            std::min({target - held, remaining,
                      std::max<std::uint64_t>(SAMPLE_READ_BYTES / frame_bytes, 1)});
        PendingRead read{.kind = PendingRead::Kind::Stream,
                         .source = stream.source,
                         .generation = stream.source_generation,
                         .frames = frames,
                         .track = track,
                         .stream_slot = stream_slot,
                         .stream_generation = stream.stream_generation,
                         .buffer = stream.buffer};
        const std::uint32_t id = next_request_id_;
        if (!issue_read(source->file(), source->hash, source->byte_offset(stream.position),
                        frames * frame_bytes, std::move(read))) {
            return;
        }
        stream.in_flight = true;
        stream.request = id;
    }
}

void AudioSources::release_idle_streams() {
    for (auto& [key, stream] : streams_) {
        if (!stream.buffer) {
            continue;
        }
        const std::uint64_t read = stream.buffer->read_position.load(std::memory_order_acquire);
        if (read != stream.last_seen) {
            stream.last_seen = read;
            stream.last_progress_ms = now_ms_;
            continue;
        }
        if (now_ms_ - stream.last_progress_ms < IDLE_RELEASE_MS) {
            continue;
        }
        const std::uint64_t bytes = stream.buffer->samples.size() * 4;
        stream_bytes_ = bytes > stream_bytes_ ? 0 : stream_bytes_ - bytes;
        stream.buffer = nullptr;
        stream.in_flight = false;
        stream.released = true;
        commands_.push_back(
            RtCommand{rt::SetTrackStream{.stream = static_cast<std::uint8_t>(key & 0xFF),
                                         .track = static_cast<TrackIndex>(key >> 8),
                                         .generation = stream.track_generation,
                                         .buffer = nullptr}});
    }
}

}  // namespace norva
