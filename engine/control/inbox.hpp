// The control side of an engine: it takes frames, keeps the song's shape and queues commands for
// the audio thread. It holds no lock; its owner lets one thread in at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "engine/audio_source/audio_sources.hpp"
#include "engine/audio_source/read_request.hpp"
#include "engine/control/command_queue.hpp"
#include "engine/control/live_outlet.hpp"
#include "engine/control/song_mirror.hpp"
#include "engine/control/staging.hpp"
#include "engine/devices/device.hpp"
#include "engine/msg/codec_error.hpp"
#include "engine/msg/limits.hpp"
#include "engine/song/links.hpp"

namespace norva {

class ScopeBlock;
class SpectrumBlock;
class SpectrumAnalysis;

// The ring ends and shared cells that the control side holds.
struct ControlSideLinks {
    RingProducer<RtCommand> commands;
    RingConsumer<RetiredObject> retired;
    RingConsumer<RemovedObject> removed;
    RingProducer<LiveEvent> live;
    RingConsumer<SourceDemand> demands;
    std::shared_ptr<LiveEventOverflow> live_overflow;
    std::shared_ptr<EngineCounters> counters;
    std::shared_ptr<SourceLoadStatus> source_status;
    std::shared_ptr<const ScopeBlock> scope;
    std::shared_ptr<SpectrumBlock> spectra;
};

class EngineInbox {
public:
    static constexpr std::uint64_t BACKLOG_LIMIT = 64 * 1024 * 1024;

    // Fails only with `OutOfMemory`.
    static Result<std::unique_ptr<EngineInbox>, CodecError> create(float sample_rate,
                                                                   ControlSideLinks links);
    ~EngineInbox();
    EngineInbox(const EngineInbox&) = delete;
    EngineInbox& operator=(const EngineInbox&) = delete;

    // Reads and applies a buffer of frames. What the command queue has no room for waits in the
    // backlog, and so does every later buffer until the backlog is read; `EngineBusy` says that the
    // backlog is full. A buffer that opens with an acceptable reset discards the backlog.
    Result<void, StreamError> feed(ByteView bytes);

    // For the upkeep loop: flushes, queues owed live releases, refreshes the counters and the
    // spectra, and reads on in the backlog. Of several buffers that stop at an error, the first
    // one's is returned.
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

    [[nodiscard]] std::uint16_t epoch() const noexcept { return epoch_; }
    [[nodiscard]] float sample_rate() const noexcept { return audio_config_.sample_rate; }
    [[nodiscard]] std::size_t backlog_bytes() const noexcept { return backlog_bytes_; }

    // Frames that were passed over and lists that were dropped unfinished.
    [[nodiscard]] std::uint32_t skipped_frames() const noexcept { return skipped_frames_; }
    // Of those, the frames whose message was refused: damaged, out of range or without target.
    [[nodiscard]] std::uint32_t rejected_frames() const noexcept { return rejected_frames_; }

    // The song's tracks, in ascending order.
    [[nodiscard]] std::vector<TrackIndex> tracks() const;

    // One read of frames, without the backlog and without the refresh: for the offline engine,
    // which waits instead of queueing.
    Result<void, StreamError> read_frames(ByteView bytes);

    // Copies the counters for the status report and runs one step of the spectrum analysis.
    void refresh() noexcept;

    void push_command(RtCommand command);
    [[nodiscard]] std::size_t pending_commands() const noexcept { return queue_.pending(); }
    [[nodiscard]] const SongMirror& song() const noexcept { return song_; }
    [[nodiscard]] AudioSources& sources() noexcept { return sources_; }

private:
    struct BacklogEntry {
        std::vector<std::uint8_t> data;
        std::size_t consumed = 0;
    };

    EngineInbox(float sample_rate, ControlSideLinks links,
                std::unique_ptr<SpectrumAnalysis> analysis);

    Result<void, StreamError> read_and_refresh(ByteView bytes);
    Result<void, CodecError> queue_bytes(ByteView bytes);
    Result<void, StreamError> drain_backlog();
    [[nodiscard]] bool opens_with_acceptable_reset(ByteView bytes) const;

public:
    // Hands the audio sources' commands to the queue while few commands wait.
    void move_source_commands();

private:
    CommandQueue queue_;
    LiveOutlet live_;
    std::shared_ptr<EngineCounters> counters_;
    std::shared_ptr<const ScopeBlock> scope_;
    std::shared_ptr<SpectrumBlock> spectra_;
    std::unique_ptr<SpectrumAnalysis> analysis_;

    SongMirror song_;
    Staging staging_;
    AudioSources sources_;
    AudioConfig audio_config_;
    std::uint32_t skipped_frames_ = 0;
    std::uint32_t rejected_frames_ = 0;
    std::uint16_t epoch_ = 0;

    std::deque<BacklogEntry> backlog_;
    std::size_t backlog_bytes_ = 0;
};

}  // namespace norva
