// Plays an audio track's clips: decides which clip the arrangement or a launch wants at each
// tick, keeps or crossfades the sounding voice, and renders up to two voices that read a source
// at its own rate through a cubic interpolator, behind short fades so that nothing clicks.
// Samples come from the source's loaded chunks or from the track's streams; what is missing
// plays as silence and is asked for again. Audio thread only; never allocates.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "engine/msg/limits.hpp"
#include "engine/song/clip.hpp"
#include "engine/song/source.hpp"
#include "engine/song/spsc_ring.hpp"
#include "engine/song/table.hpp"
#include "engine/time/transport.hpp"

namespace norva {

struct SongState;
struct SourceLoadStatus;

// What should sound at a tick.
struct AudioDecision {
    enum class Kind : std::uint8_t { Launched, Placement, Nothing };

    Kind kind = Kind::Nothing;
    ClipIndex clip = 0;
    std::uint32_t placement = 0;
    Tick start_tick = 0;
    // Where the decision may change next.
    std::optional<Tick> next_change{};
    // A placement: the clip frame it starts from, and the clip frame, counted on from there
    // without wrapping, at which its frames end (those of the next one too when that goes on
    // in the source where this one stops).
    std::uint64_t source_offset = 0;
    std::uint64_t span_end = 0;

    [[nodiscard]] bool same_as(const AudioDecision& other) const noexcept {
        return kind == other.kind && clip == other.clip && placement == other.placement &&
               start_tick == other.start_tick;
    }
};

// The session's part in what plays: a launched clip, anchored at its launch tick.
struct AudioSession {
    struct Launched {
        Tick tick = 0;
        ClipIndex clip = 0;
    };
    bool follows_launches = false;
    // The launched clip that plays, and the launch tick at which it is anchored.
    std::optional<Launched> launched{};
};

// What a render of the player reads and writes besides the track.
struct AudioPlayContext {
    SongState& song;
    const PlacementArray& placements;
    std::span<const StreamRef> streams;
    TrackIndex track = 0;
    std::uint32_t track_generation = 0;
    double tempo = 120.0;
    std::uint32_t engine_rate = 48000;
    RingProducer<SourceDemand>* demands = nullptr;
    SourceLoadStatus* status = nullptr;
};

// One stereo frame of a source, and whether the source had it.
struct Frame {
    float left = 0.0F;
    float right = 0.0F;
    bool valid = false;
};

struct AudioVoice {
    static constexpr std::size_t READ_AHEAD = 256;

    bool active = false;
    bool stopping = false;
    AudioDecision decision{};
    AudioClip clip{};
    std::uint16_t channels = 1;
    std::uint32_t source_rate = 1;
    std::uint32_t generation = 0;
    bool looping = false;
    // Absolute source frames.
    std::uint64_t loop_start = 0;
    std::uint64_t loop_end = 0;
    std::uint64_t end = 0;
    // The play position in 32.32 source frames: the frame of x0 and the fraction beyond it.
    std::uint64_t play_frame = 0;
    std::uint32_t phase_fraction = 0;
    std::uint64_t read_position = 0;
    std::uint64_t step = 0;
    // A placement's voice: the source frames of it still to play from x0 on. Its frames, not the
    // ticks they cover at the tempo of now, say where it ends.
    std::optional<std::uint64_t> span_left{};
    // x-1, x0, x1, x2 around the play position.
    std::array<float, 4> history_left{};
    std::array<float, 4> history_right{};
    std::array<bool, 4> valid{};
    float gain = 0.0F;
    float fade = 0.0F;
    float data_fade = 0.0F;
    // The stream reading, once no chunk held the read position.
    bool streaming = false;
    // Where the voice's stream was last asked to start, under the voice's generation.
    std::optional<std::uint64_t> waiting_position{};
    // Frames that passed while the stream had no data; as many are dropped when data arrives,
    // so that the clip is back in time.
    std::uint64_t stream_debt = 0;
    bool demand_owed = false;
    bool demand_refresh = false;
    std::uint64_t frames_since_demand = 0;
    std::uint64_t frames_without_data = 0;
    // Loop-seam smoothing: the offset still added and the frames it has left. While the loop's
    // first frame is awaited: what the source would have played after its last, and that last
    // frame when the source has no frame there, so that the next is only a guess.
    std::array<float, 2> seam_delta{};
    std::uint32_t seam_left = 0;
    bool seam_armed = false;
    std::array<float, 2> seam_next{};
    std::optional<std::array<float, 2>> seam_last{};
    // The frame read last, against which the loop's end is extrapolated where the source has
    // no frame there.
    Frame last_read{};
    // The chunk slot that held the last frame read.
    std::size_t chunk_hint = 0;
    // Frames read but not yet played, from `ahead_next` to `ahead_count`.
    std::array<Frame, READ_AHEAD> ahead{};
    std::size_t ahead_next = 0;
    std::size_t ahead_count = 0;
};

class AudioClipPlayer {
public:
    enum class Mode : std::uint8_t { Play, StopAll };

    // Adds the voices of frames [from, to) of the step into `left` and `right`, which hold the
    // whole step. Without a segment (transport stopped) nothing new starts.
    void render(const AudioPlayContext& context, Mode mode, const AudioSession& session,
                const Segment* segment, std::uint64_t from, std::uint64_t to, std::span<float> left,
                std::span<float> right) noexcept;

    [[nodiscard]] bool idle() const noexcept {
        return !voices_[0].active && !voices_[1].active && !pending_;
    }

    // The launched clip that played to its end, for the track render to end the launch.
    [[nodiscard]] std::optional<AudioDecision> take_clip_end() noexcept {
        return std::exchange(clip_end_, std::nullopt);
    }

    // Drops every voice at once, after the output was faded out.
    void silence() noexcept;

    [[nodiscard]] std::span<const AudioVoice, 2> voices() const noexcept { return voices_; }

    [[nodiscard]] AudioDecision decide(const AudioPlayContext& context, const AudioSession& session,
                                       Tick tick) const noexcept;

private:
    void apply(const AudioPlayContext& context, const AudioDecision& decision,
               const Segment& segment, std::uint64_t frame, bool first_step) noexcept;
    void start(const AudioPlayContext& context, const AudioDecision& decision,
               const Segment& segment, std::uint64_t frame) noexcept;
    void render_voices(const AudioPlayContext& context, std::uint64_t from, std::uint64_t to,
                       std::span<float> left, std::span<float> right) noexcept;
    [[nodiscard]] bool slot_free() const noexcept;

    std::array<AudioVoice, 2> voices_{};
    std::size_t current_ = 0;
    std::optional<AudioDecision> pending_{};
    std::optional<AudioDecision> clip_end_{};
    // The placement whose voice played all its frames, so that it does not start again while its
    // ticks last.
    std::optional<AudioDecision> played_through_{};
    // The segment tick at which the last render ended, to tell a continuing segment.
    std::optional<Tick> last_end_tick_{};
};

// The last tick whose frame is not after `frame`.
[[nodiscard]] Tick tick_at_frame(const Segment& segment, std::uint64_t frame) noexcept;

}  // namespace norva
