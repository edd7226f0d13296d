// Take recording: while recording is on and the transport plays, the live notes played on armed
// MIDI tracks are stamped with the ticks at which the player heard them (one output latency
// earlier, plus the user's offset) and collected as the notes of the running take.
// Audio thread only; every list has a fixed length.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "engine/msg/limits.hpp"
#include "engine/time/transport.hpp"

namespace norva {

struct LiveEvent;

struct RecordedNote {
    TrackIndex track = 0;
    Tick start_tick = 0;
    Tick length = 1;
    std::uint8_t pitch = 0;
    std::uint8_t velocity = 0;
};

// What one step of the recorder reads of the renderer.
struct TakeStep {
    const TransportClock& clock;
    std::uint64_t frames = 0;
    bool recording = false;
    std::int32_t record_offset_us = 0;
    // The longest track chain delay plus the master chain latency.
    std::uint32_t output_latency = 0;
    // The live events of the block; empty on later steps.
    std::span<const LiveEvent> events;
    // Whether a note on this track is taken into the take: the track exists, is armed and is not
    // an audio track.
    bool (*records_track)(const void* context, TrackIndex track) = nullptr;
    const void* track_context = nullptr;
};

class TakeRecorder {
public:
    static constexpr std::size_t CAPACITY = 256;
    // Notes played this much before the end of a count-in still belong to the take.
    static constexpr Tick EARLY_TICKS = PPQ / 4;

    // A count-in began: the notes of an earlier one are forgotten.
    void start_count_in(Tick end) noexcept;

    void step(const TakeStep& step) noexcept;

    // Before each report: `written` of this take's notes had been written when the page was last
    // sent a report, which carried the newest of them, as many as the ring holds. Every note that
    // left the ring before a report that the page was sent carried it counts in `take_lost`.
    void account_reported(std::optional<std::uint32_t> written) noexcept;
    // Some note of the take has reached neither the page nor `take_lost` yet.
    [[nodiscard]] bool unreported() const noexcept { return accounted_ < take_written_; }

    [[nodiscard]] const std::optional<Tick>& count_in() const noexcept { return count_in_; }
    [[nodiscard]] bool active() const noexcept { return active_; }
    [[nodiscard]] std::uint32_t take_number() const noexcept { return take_number_; }
    [[nodiscard]] std::uint32_t take_written() const noexcept { return take_written_; }
    [[nodiscard]] std::uint32_t take_lost() const noexcept { return take_lost_; }
    [[nodiscard]] std::uint32_t take_bad_time() const noexcept { return take_bad_time_; }
    // The ring of the take's notes, indexed by the low byte of `take_written`.
    [[nodiscard]] const std::array<RecordedNote, CAPACITY>& take() const noexcept { return take_; }
    [[nodiscard]] std::int64_t latency_samples() const noexcept { return latency_samples_; }

private:
    struct HeldNote {
        Tick start_tick = 0;
        std::int64_t start_sample = 0;
        TrackIndex track = 0;
        std::uint8_t pitch = 0;
        std::uint8_t velocity = 0;
        bool held = false;
    };

    void release_unrecorded() noexcept;
    void shift_held(std::int64_t by) noexcept;
    void update_latency(std::int32_t latency_us, double rate) noexcept;
    void close(HeldNote& note, std::int64_t at, double samples_per_tick) noexcept;
    void capture(const TakeStep& step, double rate, std::optional<double> early_threshold) noexcept;
    [[nodiscard]] double sample_to_tick(const TakeStep& step,
                                        std::optional<std::uint64_t> position) const noexcept;

    std::optional<Tick> count_in_;
    std::array<HeldNote, CAPACITY> held_{};
    std::array<RecordedNote, CAPACITY> take_{};
    std::array<RecordedNote, CAPACITY> pre_roll_{};
    std::uint64_t take_start_ = 0;
    double last_samples_per_tick_ = 0.0;
    std::int64_t latency_samples_ = 0;
    double latency_rate_ = 0.0;
    std::size_t pre_roll_count_ = 0;
    std::uint32_t take_number_ = 0;
    std::uint32_t take_written_ = 0;
    // The notes of the take that a report sent to the page carried or that were counted lost.
    std::uint32_t accounted_ = 0;
    std::uint32_t take_lost_ = 0;
    std::uint32_t take_bad_time_ = 0;
    std::int32_t latency_us_ = 0;
    std::uint32_t pre_roll_lost_ = 0;
    std::uint32_t pre_roll_bad_time_ = 0;
    bool active_ = false;
};

}  // namespace norva
