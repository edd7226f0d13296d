// Audio thread: an audio voice's reads from chunks and streams, and its demands.
#include "engine/clips/audio_voice_read.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

#include "base/saturating.hpp"
#include "engine/song/links.hpp"
#include "engine/song/spsc_ring.hpp"

namespace norva {

namespace {

constexpr std::size_t MAX_COVER_HOPS = 34;

const LoadedChunk* chunk_holding(const SourceRecord& source, std::uint64_t frame,
                                 std::size_t& hint) noexcept {
    const auto holds = [frame](const LoadedChunk* chunk) {
        return chunk != nullptr && frame >= chunk->start_frame &&
               frame - chunk->start_frame < chunk->length && chunk->channels > 0 &&
               (frame - chunk->start_frame + 1) * chunk->channels <= chunk->samples.size();
    };
    if (hint < CHUNKS_PER_SOURCE && holds(source.chunks[hint].get())) {
        return source.chunks[hint].get();
    }
    for (std::size_t slot = 0; slot < CHUNKS_PER_SOURCE; ++slot) {
        if (holds(source.chunks[slot].get())) {
            hint = slot;
            return source.chunks[slot].get();
        }
    }
    return nullptr;
}

// The first frame from `position` on that no loaded chunk holds, following the loop; none when
// the chunks hold everything up to the end.
std::optional<std::uint64_t> covered_until(const SourceRecord& source, const AudioVoice& voice,
                                           std::uint64_t position) noexcept {
    std::size_t hint = 0;
    for (std::size_t hop = 0; hop < MAX_COVER_HOPS; ++hop) {
        if (voice.looping && position >= voice.loop_end) {
            position = voice.loop_start;
        }
        if (!voice.looping && position >= voice.end) {
            return std::nullopt;
        }
        const LoadedChunk* chunk = chunk_holding(source, position, hint);
        if (chunk == nullptr) {
            return position;
        }
        position = chunk->start_frame + chunk->length;
    }
    return std::nullopt;
}

// Readies the smoothing of a loop seam after `last`, the loop's last frame as read, with what the
// source plays after it: the frame at the loop's end where a chunk holds it, else a guess, as
// where the loop ends with its file. A loop over the whole file is that file played again, and
// nothing shows another continuation: its seam is left as the file repeated end to end plays it.
void arm_seam(AudioVoice& voice, const SourceRecord* source, const Frame& last) noexcept {
    if (source == nullptr || (voice.loop_start == 0 && voice.loop_end >= source->frames)) {
        return;
    }
    std::size_t hint = voice.chunk_hint;
    const LoadedChunk* chunk = chunk_holding(*source, voice.loop_end, hint);
    if (chunk == nullptr) {
        voice.seam.guess(last, voice.last_read);
        return;
    }
    const float* samples =
        chunk->samples.data() + (voice.loop_end - chunk->start_frame) * chunk->channels;
    voice.seam.expect(
        {samples[0], voice.channels > 1 ? (chunk->channels > 1 ? samples[1] : 0.0F) : samples[0]},
        fade_frames(voice.source_rate));
}

std::uint64_t next_read_position(const AudioVoice& voice, std::uint64_t position) noexcept {
    const std::uint64_t next = position + 1;
    if (voice.looping && next >= voice.loop_end && voice.loop_end > voice.loop_start) {
        return voice.loop_start + (next - voice.loop_end) % (voice.loop_end - voice.loop_start);
    }
    return next;
}

}  // namespace

std::uint32_t fade_frames(double rate) noexcept {
    return std::max<std::uint32_t>(1, saturating_cast<std::uint32_t>(std::round(rate * 0.002)));
}

void push_demand(AudioVoice& voice, std::size_t slot, const AudioPlayContext& context,
                 const SourceRecord* source) noexcept {
    StreamReading& stream = voice.stream;
    stream.frames_since_demand = 0;
    if (context.demands == nullptr || voice.source_left) {
        stream.demand_owed = false;
        return;
    }
    SourceDemand demand{
        .range = voice.looping ? SourceDemand::Range::Looping : SourceDemand::Range::Once,
        .loop_start = voice.loop_start,
        .loop_end = voice.loop_end,
        .voice_start = voice.play_frame,
        .range_end = voice.end,
        .track = context.track,
        .track_generation = context.track_generation,
        .stream_generation = stream.generation,
        .source = voice.clip.source,
        .keep_alive = stream.demand_refresh,
        .stream_slot = static_cast<std::uint8_t>(slot),
    };
    if (source != nullptr) {
        if (const std::optional<std::uint64_t> gap =
                covered_until(*source, voice, voice.read_position)) {
            demand.reposition = true;
            demand.read_position = *gap;
            // A voice that reads chunks takes its stream from where they end.
            if (!stream.streaming) {
                stream.waiting_position = *gap;
            }
        }
    }
    stream.demand_owed = context.demands->push(std::move(demand)).has_value();
}

void read_ahead(AudioVoice& voice, std::size_t slot, const AudioPlayContext& context,
                const SourceRecord* source, std::uint64_t frames) noexcept {
    StreamReading& stream = voice.stream;
    if (stream.demand_owed) {
        push_demand(voice, slot, context, source);
    }
    std::uint64_t count = std::clamp<std::uint64_t>(frames, 1, ReadAhead::FRAMES);
    // Past the clip's end nothing is read, so that its last frames count no underrun.
    if (!voice.looping && voice.read_position < voice.end) {
        count = std::min(count, voice.end - voice.read_position);
    }
    bool took_stream = false;
    bool missing = false;
    const std::span<Frame> room = voice.ahead.room(count);
    for (Frame& frame : room) {
        frame = fetch(voice, slot, context, source, took_stream);
        // Past the end of what the voice plays nothing is missing.
        if (!voice.past_end) {
            missing = missing || !frame.valid;
            stream.count_frame(frame.valid);
        }
    }
    voice.ahead.fill(count);

    if (stream.periodic_due(count, voice.source_rate)) {
        stream.demand_refresh = true;
        push_demand(voice, slot, context, source);
        stream.demand_refresh = false;
    }
    const bool has_stream = slot < context.streams.size() && context.streams[slot] != nullptr;
    const bool long_gap = stream.long_gap(voice.source_rate);
    if (context.status != nullptr && missing && ((has_stream && took_stream) || long_gap)) {
        context.status->underruns.fetch_add(1, std::memory_order_relaxed);
        if (long_gap) {
            stream.frames_without_data = 0;
        }
    }
}

// Reads the frame at the voice's read position from a chunk, else from its stream, and moves the
// read position on.
Frame fetch(AudioVoice& voice, std::size_t slot, const AudioPlayContext& context,
            const SourceRecord* source, bool& took_stream) noexcept {
    Frame frame;
    const std::uint64_t distance = voice.frames_ahead;
    voice.frames_ahead = saturating_add(distance, std::uint64_t{1});
    if (voice.past_end) {
        return frame;
    }
    StreamReading& stream = voice.stream;
    const std::uint64_t position = voice.read_position;
    const LoadedChunk* chunk = nullptr;
    if (source != nullptr && position < voice.end) {
        chunk = chunk_holding(*source, position, voice.chunk_hint);
        if (chunk != nullptr && stream.streaming) {
            // A chunk that arrived while the voice streams is read instead; the stream skips
            // the frame, so that both stay on the voice's position.
            stream.debt = saturating_add(stream.debt, std::uint64_t{1});
        }
        if (chunk == nullptr && !stream.streaming && stream.begin_at(position)) {
            push_demand(voice, slot, context, source);
        }
    }
    if (chunk != nullptr) {
        const float* samples =
            chunk->samples.data() + (position - chunk->start_frame) * chunk->channels;
        frame.left = samples[0];
        frame.right = voice.channels > 1 ? (chunk->channels > 1 ? samples[1] : 0.0F) : samples[0];
        frame.valid = true;
    } else if (stream.streaming && position < voice.end) {
        StreamBuffer* buffer =
            slot < context.streams.size() ? context.streams[slot].get() : nullptr;
        took_stream = stream.take(buffer, voice.channels, frame) || took_stream;
    }

    voice.seam.smooth(frame, fade_frames(voice.source_rate));
    const std::uint64_t next = next_read_position(voice, position);
    if (next < position) {
        // A voice that ends at its loop's end, where its file ends too, plays no frame after it:
        // its clip plays once.
        const bool plays_across = !voice.span_left || *voice.span_left > distance + 1;
        if (!plays_across && source != nullptr && voice.loop_end >= source->frames) {
            voice.past_end = true;
        } else if (frame.valid) {
            arm_seam(voice, source, frame);
        }
    }
    voice.last_read = frame;
    voice.read_position = next;
    return frame;
}

}  // namespace norva
