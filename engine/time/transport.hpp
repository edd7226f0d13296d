// The transport clock: it follows play, stop, locate, tempo and loop requests and cuts every
// render step into segments over which ticks are a linear function of frames.
// Audio thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/time/ticks.hpp"

namespace norva {

// The tick at an absolute sample position is anchor_tick + (s - anchor_sample) / samples_per_tick.
struct TickMapping {
    double anchor_tick = 0.0;
    double anchor_sample = 0.0;
    double samples_per_tick = 1.0;

    [[nodiscard]] double tick_at(double sample) const noexcept {
        return anchor_tick + (sample - anchor_sample) / samples_per_tick;
    }
    [[nodiscard]] double sample_at(double tick) const noexcept {
        return (tick - anchor_tick) * samples_per_tick + anchor_sample;
    }
};

// A stretch of one step over which ticks are linear in frames. Frames count from the step's start.
struct Segment {
    std::uint64_t start = 0;
    std::uint64_t frames = 0;
    // Ticks [start_tick, end_tick); after a loop wrap the next segment starts at the loop start.
    Tick start_tick = 0;
    Tick end_tick = 0;
    double anchor_tick = 0.0;
    double anchor_frame = 0.0;
    double samples_per_tick = 1.0;
    Tick tick_offset = 0;

    [[nodiscard]] double tick_of(double frame) const noexcept {
        return anchor_tick + (frame - anchor_frame) / samples_per_tick;
    }
    // The frame on which a tick falls, kept inside the segment.
    [[nodiscard]] std::uint64_t frame_of(Tick tick) const noexcept;
};

// Fixed room, set once; a step of n frames makes at most n + 2 segments.
class SegmentList {
public:
    explicit SegmentList(std::size_t capacity) { storage_.resize(capacity); }

    void clear() noexcept { count_ = 0; }
    void push(const Segment& segment) noexcept {
        if (count_ < storage_.size()) {
            storage_[count_++] = segment;
        }
    }
    [[nodiscard]] std::span<const Segment> segments() const noexcept {
        return {storage_.data(), count_};
    }

private:
    std::vector<Segment> storage_;
    std::size_t count_ = 0;
};

// What the track render is told of one step's time.
struct BlockTimeline {
    std::span<const Segment> segments;
    // While playing, the current mapping taken back to the step start, so after a loop wrap
    // inside the step it lies before the loop start. While stopped, the stopped position.
    double start_tick = 0.0;
    std::uint64_t step_start = 0;
    std::uint64_t locate_count = 0;
    bool playing = false;
};

struct LoopRegion {
    bool on = false;
    Tick start = 0;
    Tick end = 0;

    bool operator==(const LoopRegion&) const = default;
};

// The song's requests as a step sees them. The locate is taken from the song by the caller.
struct TransportRequests {
    double tempo = 120.0;
    bool play = false;
    bool recording = false;
    std::optional<Tick> locate;
    LoopRegion loop;
};

class TransportClock {
public:
    explicit TransportClock(double sample_rate) noexcept;

    // Follows tempo, locate, play, stop and the loop, then opens a step of `frames` frames.
    void begin_step(const TransportRequests& requests, std::uint64_t frames) noexcept;

    // Empties the list and fills it with the step's segments; none while stopped.
    void collect(SegmentList& list) noexcept;

    // The next segment of the current step, or none when the step is covered.
    std::optional<Segment> next_segment() noexcept;

    // Ends the step: the start sample moves on by its frames, playing or not.
    void advance() noexcept;

    // Between steps: counts samples at a new rate from here on. The position in ticks stays.
    void change_rate(double sample_rate) noexcept;

    [[nodiscard]] BlockTimeline timeline(std::span<const Segment> segments) const noexcept;

    // The tick at the current step's first frame (see `BlockTimeline::start_tick`).
    [[nodiscard]] double start_tick() const noexcept;

    [[nodiscard]] bool playing() const noexcept { return playing_; }
    [[nodiscard]] bool recording() const noexcept { return recording_; }
    [[nodiscard]] bool loop_active() const noexcept;
    [[nodiscard]] bool wrap_allowed() const noexcept { return wrap_allowed_; }
    [[nodiscard]] const LoopRegion& loop() const noexcept { return loop_; }
    [[nodiscard]] double sample_rate() const noexcept { return sample_rate_; }
    [[nodiscard]] double tempo() const noexcept { return tempo_; }
    [[nodiscard]] double samples_per_tick() const noexcept { return mapping_.samples_per_tick; }
    [[nodiscard]] double stopped_position() const noexcept { return stopped_position_; }
    [[nodiscard]] const TickMapping& mapping() const noexcept { return mapping_; }
    [[nodiscard]] const std::optional<TickMapping>& previous_mapping() const noexcept {
        return previous_mapping_;
    }
    [[nodiscard]] std::uint64_t step_start() const noexcept { return step_start_; }
    [[nodiscard]] std::uint64_t locate_count() const noexcept { return locate_count_; }

private:
    [[nodiscard]] double step_start_sample() const noexcept {
        return static_cast<double>(step_start_);
    }

    std::optional<TickMapping> previous_mapping_;
    LoopRegion loop_;
    double sample_rate_;
    double tempo_ = 120.0;
    double stopped_position_ = 0.0;
    TickMapping mapping_;
    Tick current_tick_ = 0;
    std::uint64_t step_start_ = 0;
    std::uint64_t step_frames_ = 0;
    std::uint64_t position_ = 0;
    std::uint64_t wraps_ = 0;
    std::uint64_t locate_count_ = 0;
    bool playing_ = false;
    bool recording_ = false;
    bool iterating_ = false;
    bool wrap_allowed_ = false;
    bool loop_was_active_ = false;
};

// Samples per tick at a tempo, or 1.0 when that is not a finite positive number.
[[nodiscard]] double samples_per_tick_at(double sample_rate, double tempo) noexcept;

}  // namespace norva
