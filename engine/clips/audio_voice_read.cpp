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

// The smoothing that the running loop seam adds to the frame being read.
std::array<float, 2> seam_share(const AudioVoice& voice, std::uint32_t seam_frames) noexcept {
    const float share = static_cast<float>(voice.seam_left) / static_cast<float>(seam_frames);
    return {voice.seam_delta[0] * share, voice.seam_delta[1] * share};
}

// Readies the smoothing of a loop seam after `last`, the loop's last frame as read, with what the
// source plays after it: the frame at the loop's end where a chunk holds it, with the smoothing
// still running. Else a guess: the line through the last two frames read, taken one frame on,
// or, on material so rough from frame to frame that the line strays further, the last frame
// itself (`seam_offset` takes the nearer of the two).
void arm_seam(AudioVoice& voice, const SourceRecord* source, const Frame& last) noexcept {
    voice.seam_armed = true;
    std::size_t hint = voice.chunk_hint;
    const LoadedChunk* chunk = source != nullptr && voice.loop_end < source->frames
                                   ? chunk_holding(*source, voice.loop_end, hint)
                                   : nullptr;
    if (chunk != nullptr) {
        const float* samples =
            chunk->samples.data() + (voice.loop_end - chunk->start_frame) * chunk->channels;
        voice.seam_next = {samples[0], voice.channels > 1
                                           ? (chunk->channels > 1 ? samples[1] : 0.0F)
                                           : samples[0]};
        if (voice.seam_left > 0) {
            const std::array<float, 2> smoothing =
                seam_share(voice, fade_frames(voice.source_rate));
            voice.seam_next[0] += smoothing[0];
            voice.seam_next[1] += smoothing[1];
        }
        voice.seam_last.reset();
        return;
    }
    voice.seam_last = {last.left, last.right};
    voice.seam_next = *voice.seam_last;
    if (voice.last_read.valid) {
        voice.seam_next = {2.0F * last.left - voice.last_read.left,
                           2.0F * last.right - voice.last_read.right};
    }
}

// The offset that joins the loop's first frame to what was to follow its last, on one side.
float seam_offset(const AudioVoice& voice, std::size_t side, float first) noexcept {
    const float offset = voice.seam_next[side] - first;
    if (!voice.seam_last) {
        return offset;
    }
    const float from_last = (*voice.seam_last)[side] - first;
    return std::fabs(from_last) < std::fabs(offset) ? from_last : offset;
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
    voice.frames_since_demand = 0;
    if (context.demands == nullptr) {
        voice.demand_owed = false;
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
        .stream_generation = voice.generation,
        .source = voice.clip.source,
        .keep_alive = voice.demand_refresh,
        .stream_slot = static_cast<std::uint8_t>(slot),
    };
    if (source != nullptr) {
        if (const std::optional<std::uint64_t> gap =
                covered_until(*source, voice, voice.read_position)) {
            demand.reposition = true;
            demand.read_position = *gap;
            // A voice that reads chunks takes its stream from where they end.
            if (!voice.streaming) {
                voice.waiting_position = *gap;
            }
        }
    }
    voice.demand_owed = context.demands->push(std::move(demand)).has_value();
}

void read_ahead(AudioVoice& voice, std::size_t slot, const AudioPlayContext& context,
                const SourceRecord* source, std::uint64_t frames) noexcept {
    if (voice.demand_owed) {
        push_demand(voice, slot, context, source);
    }
    std::uint64_t count = std::clamp<std::uint64_t>(frames, 1, AudioVoice::READ_AHEAD);
    // Past the clip's end nothing is read, so that its last frames count no underrun.
    if (!voice.looping && voice.read_position < voice.end) {
        count = std::min(count, voice.end - voice.read_position);
    }
    bool took_stream = false;
    bool missing = false;
    for (std::size_t i = 0; i < count; ++i) {
        const Frame frame = fetch(voice, slot, context, source, took_stream);
        voice.ahead[i] = frame;
        missing = missing || !frame.valid;
        voice.frames_without_data =
            frame.valid ? 0 : saturating_add(voice.frames_without_data, std::uint64_t{1});
    }
    voice.ahead_next = 0;
    voice.ahead_count = count;

    voice.frames_since_demand = saturating_add(voice.frames_since_demand, count);
    if (voice.frames_since_demand >= voice.source_rate) {
        voice.demand_refresh = true;
        push_demand(voice, slot, context, source);
        voice.demand_refresh = false;
    }
    const bool has_stream = slot < context.streams.size() && context.streams[slot] != nullptr;
    const bool long_gap = voice.frames_without_data > voice.source_rate / 4;
    if (context.status != nullptr && missing && ((has_stream && took_stream) || long_gap)) {
        context.status->underruns.fetch_add(1, std::memory_order_relaxed);
        if (long_gap) {
            voice.frames_without_data = 0;
        }
    }
}

// Reads the frame at the voice's read position from a chunk, else from its stream, and moves the
// read position on.
Frame fetch(AudioVoice& voice, std::size_t slot, const AudioPlayContext& context,
            const SourceRecord* source, bool& took_stream) noexcept {
    Frame frame;
    const std::uint64_t position = voice.read_position;
    const LoadedChunk* chunk = nullptr;
    if (source != nullptr && position < voice.end) {
        chunk = chunk_holding(*source, position, voice.chunk_hint);
        if (chunk != nullptr && voice.streaming) {
            // A chunk that arrived while the voice streams is read instead; the stream skips
            // the frame, so that both stay on the voice's position.
            voice.stream_debt = saturating_add(voice.stream_debt, std::uint64_t{1});
        }
        if (chunk == nullptr && !voice.streaming) {
            // No chunk holds it: the voice reads its stream from here on. A stream already asked
            // for from this very frame is kept, so that it is ready when the chunks run out;
            // otherwise the voice takes a generation of its own, so that no older stream's
            // samples are taken for it.
            voice.streaming = true;
            voice.stream_debt = 0;
            if (voice.waiting_position != position) {
                voice.generation = next_nonzero(voice.generation);
                voice.waiting_position = position;
                push_demand(voice, slot, context, source);
            }
        }
    }
    if (chunk != nullptr) {
        const float* samples =
            chunk->samples.data() + (position - chunk->start_frame) * chunk->channels;
        frame.left = samples[0];
        frame.right = voice.channels > 1 ? (chunk->channels > 1 ? samples[1] : 0.0F) : samples[0];
        frame.valid = true;
    } else if (voice.streaming && position < voice.end) {
        StreamBuffer* stream =
            slot < context.streams.size() ? context.streams[slot].get() : nullptr;
        if (stream != nullptr &&
            stream->generation.load(std::memory_order_acquire) == voice.generation &&
            stream->channels == voice.channels && stream->capacity > 0) {
            const std::uint64_t written = stream->write_position.load(std::memory_order_acquire);
            std::uint64_t read = stream->read_position.load(std::memory_order_relaxed);
            // Frames that passed while the stream was empty are dropped now, so that the clip
            // is back in time instead of late by as much.
            const std::uint64_t skip =
                std::min(voice.stream_debt, written - std::min(read, written));
            read += skip;
            voice.stream_debt -= skip;
            if (read < written && voice.stream_debt == 0) {
                const float* samples =
                    stream->samples.data() + (read % stream->capacity) * stream->channels;
                frame.left = samples[0];
                frame.right = voice.channels > 1 ? samples[1] : samples[0];
                frame.valid = true;
                ++read;
                took_stream = true;
            }
            stream->read_position.store(read, std::memory_order_release);
        }
        if (!frame.valid) {
            voice.stream_debt = saturating_add(voice.stream_debt, std::uint64_t{1});
        }
    }

    // A loop seam: how far the loop's first frame lies from what would have followed its last,
    // is added back and shrinks to nothing over the source's fade length. A loop that runs into
    // its own start has nothing to smooth.
    const std::uint32_t seam_frames = fade_frames(voice.source_rate);
    if (voice.seam_armed) {
        voice.seam_armed = false;
        if (frame.valid) {
            voice.seam_delta = {seam_offset(voice, 0, frame.left),
                                seam_offset(voice, 1, frame.right)};
            voice.seam_left = seam_frames;
        }
    }
    if (voice.seam_left > 0) {
        const std::array<float, 2> smoothing = seam_share(voice, seam_frames);
        frame.left += smoothing[0];
        frame.right += smoothing[1];
        --voice.seam_left;
    }
    const std::uint64_t next = next_read_position(voice, position);
    if (next < position && frame.valid) {
        arm_seam(voice, source, frame);
    }
    voice.last_read = frame;
    voice.read_position = next;
    return frame;
}

}  // namespace norva
