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
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "engine/msg/codec_error.hpp"
#include "engine/msg/limits.hpp"
#include "engine/msg/song_values.hpp"
#include "engine/song/links.hpp"
#include "engine/song/rt_command.hpp"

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
    AudioSources(RingConsumer<SourceDemand> demands, std::shared_ptr<SourceLoadStatus> status);

    // A source at `index`, replacing any there. Fails only with `OutOfMemory`.
    Result<void, CodecError> add(SourceIndex index, std::uint32_t sample_rate,
                                 std::uint8_t channels, std::uint64_t frames,
                                 const ContentHash& hash);
    void remove(SourceIndex index);
    // Forgets every source, clip and track; generations go on, so older reads stay ignored.
    void reset();

    void use_ranges(ClipIndex clip, const ClipRange& range);
    void forget_clip(ClipIndex clip);

    // The generation that a new track at `index` carries; never 0.
    std::uint32_t register_track(TrackIndex index);
    void forget_track(TrackIndex index);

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

    struct Slot {
        ContentHash hash{};
        std::uint64_t frames = 0;
        std::uint32_t sample_rate = 1;
        std::uint16_t channels = 1;
        SourceState state = SourceState::NeedsProbe;
        std::uint64_t last_use_ms = 0;
        std::uint32_t generation = 0;
        bool used = false;
    };

    void drop_source_commands(SourceIndex index);
    void drop_track_streams(TrackIndex index);
    void publish_status() noexcept;

    std::vector<std::optional<Slot>> slots_;
    std::vector<std::uint32_t> generations_;
    std::deque<RtCommand> commands_;
    std::unordered_map<ClipIndex, ClipRange> clip_ranges_;
    std::unordered_map<TrackIndex, std::uint32_t> track_generations_;
    RingConsumer<SourceDemand> demands_;
    std::shared_ptr<SourceLoadStatus> status_;
    std::uint64_t now_ms_ = 0;
    std::uint32_t next_track_generation_ = 1;
};

}  // namespace norva
