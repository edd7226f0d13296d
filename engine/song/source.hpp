// The samples of audio sources as the audio side holds them: preloaded chunks inside a source
// record, and per track up to two stream buffers that the control side keeps filled ahead of the
// player. `SourceDemand` is how the player asks for samples.
#pragma once

#include <algorithm>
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
    // Given by the audio side as the record enters the song, never twice: a voice tells by it
    // whether the record at its source index is still the one it plays.
    std::uint64_t stamp = 0;
};

// Records taken out of the song while voices still play them: each stays readable for those
// voices' fade-out, then goes back. Audio thread only.
class LeavingSources {
public:
    static constexpr std::size_t CAPACITY = 16;

    // Keeps `record` for `frames` more rendered frames; hands it back when there is no room.
    [[nodiscard]] std::unique_ptr<SourceRecord> keep(std::unique_ptr<SourceRecord> record,
                                                     std::uint64_t frames) noexcept {
        for (Entry& entry : entries_) {
            if (entry.record == nullptr) {
                entry = {std::move(record), frames};
                return nullptr;
            }
        }
        return record;
    }

    [[nodiscard]] const SourceRecord* find(std::uint64_t stamp) const noexcept {
        for (const Entry& entry : entries_) {
            if (entry.record != nullptr && entry.record->stamp == stamp) {
                return entry.record.get();
            }
        }
        return nullptr;
    }

    // Counts `frames` rendered, and gives `retire` each record whose time is up.
    template <class Retire>
    void pass(std::uint64_t frames, Retire&& retire) noexcept {
        for (Entry& entry : entries_) {
            if (entry.record == nullptr) {
                continue;
            }
            entry.frames_left -= std::min(entry.frames_left, frames);
            if (entry.frames_left == 0) {
                retire(std::move(entry.record));
            }
        }
    }

private:
    struct Entry {
        std::unique_ptr<SourceRecord> record;
        std::uint64_t frames_left = 0;
    };
    std::array<Entry, CAPACITY> entries_{};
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
