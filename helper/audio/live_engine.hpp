// What the helper drives of a live engine: its control side under the slot's lock, its audio side
// in the device callback. The engine's inbox and renderer stand behind these in the program; the
// tests put small ones in their place, so the output's life can be checked on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "engine/audio_source/read_request.hpp"
#include "engine/msg/codec_error.hpp"
#include "engine/msg/limits.hpp"

namespace norva {

class StatusReport;

// Control side. Any thread, one at a time: its owner is the `EngineSlot`.
class EngineControl {
public:
    virtual ~EngineControl() = default;

    virtual Result<void, StreamError> feed(ByteView bytes) = 0;

    // Flushes, refreshes the counters and the spectra, and reads on in the byte backlog.
    virtual Result<void, StreamError> upkeep() = 0;

    virtual void discard_backlog() noexcept = 0;

    // Moves the queued real-time commands into the ring. A control side that queues nothing has
    // nothing to move.
    virtual void flush() {}

    // The song, the epoch and the engine's identity stay; a failure changes nothing.
    virtual Result<void, CodecError> change_rate(std::uint32_t sample_rate) = 0;

    [[nodiscard]] virtual std::uint16_t epoch() const noexcept = 0;
    [[nodiscard]] virtual float sample_rate() const noexcept = 0;
    [[nodiscard]] virtual std::size_t backlog_bytes() const noexcept = 0;
    [[nodiscard]] virtual std::vector<TrackIndex> tracks() const = 0;

    // The reads that the audio sources want now; the caller performs them without the lock.
    [[nodiscard]] virtual std::vector<ReadRequest> plan_reads(std::uint64_t now_ms) = 0;
    virtual void finish_read(std::uint32_t request_id, const ReadResult& result) = 0;
};

// Audio side. Only the device callback calls it: it never locks, allocates or frees.
class RenderSide {
public:
    virtual ~RenderSide() = default;

    // The real-time commands and live events that the control side queued.
    virtual void apply_commands() noexcept = 0;

    // Renders at most the shorter of the two spans and returns the frames rendered; no more than
    // `MAX_RENDER_FRAMES` at a time.
    virtual std::size_t render(std::span<float> left, std::span<float> right) noexcept = 0;

    // The time that `apply_commands` and `render` took together, for the load in the status.
    virtual void add_render_time(float seconds, std::uint32_t frames) noexcept = 0;

    [[nodiscard]] virtual std::uint32_t sounding_voices() const noexcept = 0;
};

inline constexpr std::size_t MAX_RENDER_FRAMES = 2048;

struct EngineHalves {
    std::unique_ptr<EngineControl> control;
    std::unique_ptr<RenderSide> renderer;
    // What the renderer publishes; the server tick reads it.
    std::shared_ptr<const StatusReport> status;
};

// Builds an engine for a device's rate. Audio output thread.
using EngineFactory = std::function<Result<EngineHalves, CodecError>(float sample_rate)>;

// The engine that plays the page's project.
EngineFactory live_engine_factory();

}  // namespace norva
