// The samples of audio sources as the audio side holds them: preloaded chunks inside a source
// record, and per track up to two stream buffers that the control side keeps filled ahead of the
// player. `SourceDemand` is how the player asks for samples.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/msg/limits.hpp"

namespace norva {

inline constexpr std::size_t CHUNKS_PER_SOURCE = 16;

struct LoadedChunk {
    // Interleaved, `channels` samples a frame.
    std::vector<float> samples{};
    std::uint64_t start_frame = 0;
    std::uint64_t length = 0;  // Frames.
    std::uint16_t channels = 0;
};

struct SourceRecord {
    std::array<std::unique_ptr<LoadedChunk>, CHUNKS_PER_SOURCE> chunks{};
    std::uint64_t frames = 0;
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
};

// A ring of interleaved frames shared by the control side, which writes it, and the audio thread,
// which reads it. The buffer is shared by reference count; the audio side only moves references.
struct StreamBuffer {
    std::vector<float> samples{};
    std::uint64_t capacity = 0;  // Frames.
    std::uint16_t channels = 0;
    // Frames written so far; only the control side stores it.
    std::atomic<std::uint64_t> write_position{0};
    // Frames consumed so far; only the audio thread stores it.
    std::atomic<std::uint64_t> read_position{0};
    // The stream generation of the data in the ring.
    std::atomic<std::uint32_t> generation{0};

    StreamBuffer(std::uint64_t frames, std::uint16_t channel_count)
        : samples(frames * channel_count), capacity(frames), channels(channel_count) {}
};

using StreamRef = std::shared_ptr<StreamBuffer>;

// What a clip player reads, sent from the audio thread to the stream planning.
struct SourceDemand {
    enum class Range : std::uint8_t { Once, Looping, Empty };

    Range range = Range::Once;
    std::uint64_t loop_start = 0;  // Source frames.
    std::uint64_t loop_end = 0;
    // Where the playing voice started; kept with the range.
    std::uint64_t voice_start = 0;
    // The frame after the last that the clip plays.
    std::uint64_t range_end = 0;
    // Present when the read position below applies.
    bool reposition = false;
    std::uint64_t read_position = 0;
    TrackIndex track = 0;
    std::uint32_t track_generation = 0;
    std::uint32_t stream_generation = 0;
    SourceIndex source = 0;
    // Only keeps the stream alive; it continues unchanged.
    bool keep_alive = false;
    std::uint8_t stream_slot = 0;
};

}  // namespace norva
