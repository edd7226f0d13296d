// The control side's table of audio sources: what each source is, which of its samples the audio
// side holds, which clips and tracks use it, and which reads of its files are wanted. It never
// touches a file; its commands go to the audio thread through the inbox. Control side only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "engine/audio_source/layout.hpp"
#include "engine/audio_source/read_request.hpp"
#include "engine/msg/codec_error.hpp"
#include "engine/msg/limits.hpp"
#include "engine/msg/song_values.hpp"
#include "engine/song/links.hpp"
#include "engine/song/rt_command.hpp"
#include "engine/time/ticks.hpp"

namespace norva {

// Where a clip plays from its source. The loop is relative to the offset.
struct ClipRange {
    SourceIndex source = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::optional<FrameRange> loop{};
};

class AudioSources {
public:
    static constexpr std::uint64_t MEMORY_BUDGET = 300'000'000;

    // `budget` bounds the bytes of samples held, streams aside when memory runs short.
    AudioSources(RingConsumer<SourceDemand> demands, std::shared_ptr<SourceLoadStatus> status,
                 std::uint64_t budget = MEMORY_BUDGET);

    // A source at `index`, replacing any there. Fails only with `OutOfMemory`.
    Result<void, CodecError> add(SourceIndex index, std::uint32_t sample_rate,
                                 std::uint8_t channels, std::uint64_t frames,
                                 const ContentHash& hash);
    void remove(SourceIndex index);
    // Forgets every source, clip and track; generations go on, so older reads stay ignored.
    void reset();

    void use_ranges(ClipIndex clip, const ClipRange& range);

    // Where a track's arrangement enters its audio clips, as clip and frames into the clip. The
    // samples at each entry are preloaded like a clip's start, so that no placement starts in
    // silence while its stream fills.
    struct ClipEntry {
        ClipIndex clip = 0;
        std::uint64_t offset = 0;
        Tick start = 0;
        std::uint64_t length = 0;  // Frames of the source.
    };
    void use_entries(TrackIndex track, std::vector<ClipEntry> entries);

    // Where the transport was last sent and at what tempo: the samples that each placement plays
    // there are preloaded too, so that a render that starts inside a placement is not silent
    // while its stream fills.
    void note_locate(Tick tick) noexcept { located_ = tick; }
    // The song's loop start, where the transport jumps back to: the samples there are preloaded
    // as well, so that a wrap into the middle of a long placement is not silent either.
    void note_loop(std::optional<Tick> start) noexcept { loop_start_ = start; }
    void note_tempo(double bpm) noexcept { tempo_ = bpm; }
    void forget_clip(ClipIndex clip);

    // The generation that a new track at `index` carries; never 0.
    std::uint32_t register_track(TrackIndex index);
    void forget_track(TrackIndex index);

    // Plans the reads that the sources and streams want at `now_ms`: takes the clip players'
    // demands, probes new sources, keeps streams filled and loads chunks within the budget.
    void update(std::uint64_t now_ms);

    // The reads planned by the latest update, for the caller to perform.
    [[nodiscard]] std::vector<ReadRequest> take_reads();

    // The answer to a read. A read whose source was replaced or failed in the meantime is
    // dropped without effect.
    void complete_read(std::uint32_t request_id, ByteView bytes, std::uint64_t file_size);
    void fail_read(std::uint32_t request_id, ReadFailure reason);

    // Nothing is loaded, waiting or planned.
    [[nodiscard]] bool idle() const noexcept;
    [[nodiscard]] bool reads_pending() const noexcept { return !pending_.empty(); }
    // Hashes of the sources that clips tried to play and whose reading failed.
    void collect_failed(std::vector<ContentHash>& failed) const;

    static constexpr std::size_t MAX_READS_IN_FLIGHT = 8;
    // The most sample bytes one chunk or stream read asks for.
    static constexpr std::uint64_t SAMPLE_READ_BYTES = 262'144;

    // Commands for the audio thread, oldest first.
    [[nodiscard]] bool has_commands() const noexcept { return !commands_.empty(); }
    [[nodiscard]] RtCommand take_command();

    // A source's rate and channels as the audio side must use them: 0 becomes 1, and channels
    // stop at 64.
    [[nodiscard]] static std::uint32_t usable_rate(std::uint32_t rate) noexcept;
    [[nodiscard]] static std::uint16_t usable_channels(std::uint8_t channels) noexcept;

    [[nodiscard]] std::optional<std::uint32_t> track_generation(TrackIndex index) const;
    [[nodiscard]] const ClipRange* clip_range(ClipIndex clip) const;
    [[nodiscard]] bool has_source(SourceIndex index) const noexcept;

private:
    enum class SourceState : std::uint8_t {
        DirectLittle = 0,
        DirectBig = 1,
        DirectFloat = 2,
        NeedsProbe = 3,
        HeaderInFlight = 4,
        Cached = 6,
        Failed = 7,
    };

    struct Chunk {
        enum class State : std::uint8_t { Empty, Allocated, Reading, Sent };
        State state = State::Empty;
        std::vector<float> samples{};
        std::uint64_t start = 0;
        std::uint64_t length = 0;
        std::uint64_t filled = 0;
        std::uint64_t sent_bytes = 0;
        bool preload = false;
        std::uint32_t request = 0;

        [[nodiscard]] std::uint64_t memory() const noexcept;
    };

    struct Slot {
        std::array<Chunk, CHUNKS_PER_SOURCE> chunks{};
        SourceLayout layout{};
        std::uint64_t retry_at_ms = 0;
        SourceState state = SourceState::NeedsProbe;
        ContentHash hash{};
        std::uint64_t frames = 0;
        std::uint32_t sample_rate = 1;
        std::uint16_t channels = 1;
        std::uint64_t last_use_ms = 0;
        std::uint32_t generation = 0;
        bool used = false;

        [[nodiscard]] bool readable() const noexcept;
        // Held in ranges as its clips want them, not whole.
        [[nodiscard]] bool streamed() const noexcept;
        [[nodiscard]] std::uint64_t frame_bytes() const noexcept;
        [[nodiscard]] std::uint64_t byte_offset(std::uint64_t frame) const noexcept;
        [[nodiscard]] MediaFile file() const noexcept;
        [[nodiscard]] float sample(const std::uint8_t* bytes) const noexcept;
    };

    struct StreamRange {
        SourceDemand::Range range = SourceDemand::Range::Once;
        std::uint64_t loop_start = 0;
        std::uint64_t loop_end = 0;
        std::uint64_t voice_start = 0;
        std::uint64_t range_end = 0;

        [[nodiscard]] bool loops_at(std::uint64_t position) const noexcept;
        [[nodiscard]] std::uint64_t advance(std::uint64_t position,
                                            std::uint64_t frames) const noexcept;
        [[nodiscard]] std::uint64_t still_to_read(std::uint64_t position) const noexcept;
    };

    struct Stream {
        StreamRange range{};
        bool in_flight = false;
        std::uint32_t request = 0;
        std::uint64_t position = 0;
        StreamRef buffer{};
        std::uint64_t last_progress_ms = 0;
        std::uint64_t last_seen = 0;
        std::uint32_t track_generation = 0;
        std::uint32_t stream_generation = 0;
        SourceIndex source = 0;
        std::uint32_t source_generation = 0;
        bool waiting = false;
        bool released = false;
    };

    struct PendingRead {
        enum class Kind : std::uint8_t { Probe, CacheHeader, Stream, Chunk };
        Kind kind = Kind::Probe;
        SourceIndex source = 0;
        std::uint32_t generation = 0;
        std::size_t chunk = 0;
        std::uint64_t frames = 0;
        // Stream reads only.
        TrackIndex track = 0;
        std::uint8_t stream_slot = 0;
        std::uint32_t stream_generation = 0;
        StreamRef buffer{};
    };

    using StreamKey = std::uint64_t;
    [[nodiscard]] static StreamKey stream_key(TrackIndex track, std::uint8_t slot) noexcept {
        return std::uint64_t{track} << 8 | slot;
    }

    [[nodiscard]] Slot* slot(SourceIndex index) noexcept;
    bool issue_read(MediaFile file, const ContentHash& hash, std::uint64_t offset,
                    std::uint64_t length, PendingRead pending);

    void take_demands();
    void probe_sources();
    // A stretch of a source's frames that a chunk is wanted for; a preload is part of a long
    // source, the other kind the whole of a short one.
    struct WantedRange {
        std::uint64_t start = 0;
        std::uint64_t end = 0;
        bool preload = false;
    };
    void plan_chunks(SourceIndex index, Slot& source);
    void collect_wanted();
    [[nodiscard]] std::vector<WantedRange> wanted_ranges(SourceIndex index, const Slot& source);
    void allocate_chunks(Slot& source, std::span<const WantedRange> wanted);
    void issue_chunk_reads(SourceIndex index, Slot& source);
    void serve_streams();
    void release_idle_streams();
    void ensure_stream_buffer(Stream& stream, TrackIndex track, std::uint8_t stream_slot,
                              std::uint32_t rate, std::uint16_t channels);
    void empty_ring_if_stale(Stream& stream);

    void complete_probe(const PendingRead& read, ByteView bytes, std::uint64_t file_size);
    void complete_header(const PendingRead& read, ByteView bytes, std::uint64_t file_size);
    void complete_chunk(std::uint32_t request_id, const PendingRead& read, ByteView bytes);
    void complete_stream(std::uint32_t request_id, const PendingRead& read, ByteView bytes);
    void fail_source(Slot& source);
    void free_unsent_chunks(Slot& source);

    void release_chunk(SourceIndex index, std::size_t chunk);
    void send_chunk(SourceIndex index, std::size_t chunk);
    void make_room(std::uint64_t bytes, std::uint64_t loading_last_use);
    [[nodiscard]] std::uint64_t memory_in_use() const noexcept;
    // Every change of a chunk's memory goes through these, which keep `chunk_bytes_`.
    void empty_chunk(Chunk& chunk) noexcept;
    void forget_chunks(SourceIndex index) noexcept;
    // How far into an entry a tick lies, in source frames.
    [[nodiscard]] std::optional<std::uint64_t> frames_into(const ClipEntry& entry,
                                                           std::optional<Tick> tick,
                                                           std::uint64_t rate) const noexcept;

    void drop_source_commands(SourceIndex index);
    void drop_track_streams(TrackIndex index);
    void publish_status() noexcept;

    std::vector<std::optional<Slot>> slots_;
    std::vector<std::uint32_t> generations_;
    std::vector<ReadRequest> outgoing_;
    // Per source, what its clips want of it; gathered again by every update.
    std::vector<std::vector<WantedRange>> wanted_;
    std::vector<ReadRequest> staged_;
    std::deque<RtCommand> commands_;
    std::unordered_map<ClipIndex, ClipRange> clip_ranges_;
    std::unordered_map<TrackIndex, std::uint32_t> track_generations_;
    std::unordered_map<TrackIndex, std::vector<ClipEntry>> clip_entries_;
    std::unordered_map<StreamKey, Stream> streams_;
    std::unordered_map<std::uint32_t, PendingRead> pending_;
    RingConsumer<SourceDemand> demands_;
    std::shared_ptr<SourceLoadStatus> status_;
    std::uint64_t budget_ = MEMORY_BUDGET;
    std::optional<Tick> located_{};
    std::optional<Tick> loop_start_{};
    double tempo_ = 120.0;
    std::uint64_t now_ms_ = 0;
    std::uint64_t stream_bytes_ = 0;
    std::uint64_t chunk_bytes_ = 0;
    std::uint32_t next_request_id_ = 1;
    std::uint32_t next_track_generation_ = 1;
    bool over_budget_ = false;
};

}  // namespace norva
