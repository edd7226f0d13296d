// The control side of an engine: it takes frames, keeps the song's shape and queues commands for
// the audio thread. It holds no lock; its owner lets one thread in at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "engine/audio_source/read_request.hpp"
#include "engine/msg/codec_error.hpp"
#include "engine/msg/limits.hpp"

namespace norva {

class EngineInbox {
public:
    // Reads and applies a buffer of frames. What the command queue has no room for waits in the
    // backlog, and so does every later buffer until the backlog is read; `EngineBusy` says that the
    // backlog is full. A buffer that opens with an acceptable reset discards the backlog.
    Result<void, StreamError> feed(ByteView bytes);

    // For the upkeep loop: flushes, refreshes the counters and the spectra, and reads on in the
    // backlog. Of several buffers that stop at an error, the first one's is returned.
    Result<void, StreamError> upkeep();

    void discard_backlog() noexcept;

    // Moves waiting commands into the ring and frees what the audio thread has handed back.
    void flush();

    // Rebuilds every device for the new rate and moves the renderer to it; the song and the epoch
    // stay. The engine's own rate changes nothing. A rate outside 8000 to 192000 Hz fails with
    // `LimitExceeded`, too full a command ring with `EngineBusy`, and a failure changes nothing.
    Result<void, CodecError> change_rate(std::uint32_t sample_rate);

    // For the feeder: the reads that the audio sources want now. The caller performs them, without
    // holding the inbox, and answers each through `finish_read`.
    [[nodiscard]] std::vector<ReadRequest> plan_reads(std::uint64_t now_ms);
    void finish_read(std::uint32_t request_id, const ReadResult& result);

    [[nodiscard]] std::uint16_t epoch() const noexcept;
    [[nodiscard]] float sample_rate() const noexcept;
    [[nodiscard]] std::size_t backlog_bytes() const noexcept;

    // Frames that were passed over and lists that were dropped unfinished.
    [[nodiscard]] std::uint32_t skipped_frames() const noexcept;

    // The song's tracks, in ascending order.
    [[nodiscard]] std::vector<TrackIndex> tracks() const;
};

}  // namespace norva
