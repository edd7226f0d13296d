// The one place of the live engine's control side, and the figures the running output publishes.
// The audio output thread installs and removes the engine; the server, the live notes and the
// upkeep loop work on it under the slot's lock. The render callback never takes that lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "engine/msg/codec_error.hpp"
#include "helper/audio/live_engine.hpp"

namespace norva {

// Epochs wrap: `a` is newer than `b` when their 16-bit difference, read as signed, is above 0.
constexpr bool epoch_is_newer(std::uint16_t a, std::uint16_t b) noexcept {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(a - b)) > 0;
}

// What the page is told of the first stream that the engine refused since it last heard of one.
struct StreamRefusal {
    std::int32_t code = 0;  // The bitwise NOT of the error's code.
    std::uint32_t at = 0;   // Of the refused frame, within its buffer.
    std::uint16_t epoch = 0;

    bool operator==(const StreamRefusal&) const = default;
};

class LiveEngine {
public:
    explicit LiveEngine(std::unique_ptr<EngineControl> control);

    [[nodiscard]] EngineControl& control() noexcept { return *control_; }

    // The stream epoch that the page and the helper agree on.
    [[nodiscard]] std::uint16_t epoch() const noexcept { return epoch_; }
    void raise_epoch(std::uint16_t epoch) noexcept;

    // Takes the inbox's epoch, unless frames of an older one still wait in its backlog.
    void follow_inbox_epoch() noexcept;

    // Logs the refusal and reports it as the page is told of it; the epoch follows the inbox's
    // when that moved on.
    StreamRefusal log_refusal(const StreamError& error);
    // The same, and only the first one since the last `take_refusal` is kept for the page.
    void note_refusal(const StreamError& error);
    [[nodiscard]] std::optional<StreamRefusal> take_refusal() noexcept;

    // For a release of every note: nothing older is pending, and the epoch is the inbox's.
    void start_afresh() noexcept;

    // The binary messages that the page sent this engine, refused ones included.
    [[nodiscard]] std::uint64_t messages_received() const noexcept { return messages_received_; }
    void count_message() noexcept;

private:
    std::unique_ptr<EngineControl> control_;
    std::optional<StreamRefusal> refusal_;
    std::uint16_t epoch_;
    std::uint64_t messages_received_ = 0;
};

class EngineSlot {
public:
    // The slot, locked. An empty slot has no engine, and its id and rate mean nothing.
    class Guard {
    public:
        [[nodiscard]] LiveEngine* engine() noexcept {
            return slot_->engine_ ? &*slot_->engine_ : nullptr;
        }
        [[nodiscard]] std::uint64_t engine_id() const noexcept { return slot_->engine_id_; }
        [[nodiscard]] float output_rate() const noexcept { return slot_->output_rate_; }
        void set_output_rate(float rate) noexcept { slot_->output_rate_ = rate; }

    private:
        friend class EngineSlot;
        explicit Guard(EngineSlot& slot) : lock_(slot.mutex_), slot_(&slot) {}

        std::unique_lock<std::mutex> lock_;
        EngineSlot* slot_;
    };

    [[nodiscard]] Guard lock() { return Guard(*this); }

    // Replaces any engine it held. Ids only grow: every engine of the run has its own.
    std::uint64_t install(LiveEngine engine, float output_rate);

    // The engine that was there goes after the lock is given back.
    void clear();

    // For the server tick.
    [[nodiscard]] std::optional<StreamRefusal> take_refusal();

private:
    std::mutex mutex_;
    std::optional<LiveEngine> engine_;
    std::uint64_t engine_id_ = 0;
    float output_rate_ = 0;
};

// Written by the render callback with single atomic stores, read anywhere without a lock.
class OutputStatus {
public:
    std::atomic<std::uint32_t> voices = 0;
    std::atomic<std::uint32_t> buffer_frames = 0;  // Of the last callback; 0 before the first.
    std::atomic<std::uint32_t> latency_us = 0;     // From a callback to its playback.

    // What the running engine publishes; null while there is none.
    void set_engine_status(std::shared_ptr<const StatusReport> status);
    [[nodiscard]] std::shared_ptr<const StatusReport> engine_status() const;

    void zero_figures() noexcept;
    // Drops the engine's status as well.
    void clear() noexcept;

    // Buffer time plus device latency, for the page's hello; nothing before the first callback.
    [[nodiscard]] std::optional<double> estimated_latency_ms(float output_rate) const noexcept;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const StatusReport> engine_status_;
};

}  // namespace norva
