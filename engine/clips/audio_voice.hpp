// One voice of an audio clip player and its parts: where it plays in its source, the four frames
// its interpolation reads, its fades, its read-ahead, its stream reading with the demands behind
// it, and the smoothing of a loop seam. Audio thread only; nothing here allocates.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "engine/msg/limits.hpp"
#include "engine/song/clip.hpp"
#include "engine/song/source.hpp"
#include "engine/song/spsc_ring.hpp"
#include "engine/song/table.hpp"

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

enum class VoiceState : std::uint8_t { Free, Sounding, Stopping };

// x-1, x0, x1, x2 around the play position, and the Catmull-Rom curve through them.
class VoiceHistory {
public:
    // The first frame stands for the one before it too.
    void seed(const Frame& first, const Frame& second, const Frame& third) noexcept;
    void shift_in(const Frame& frame) noexcept;
    // Whether the frame at the play position had data.
    [[nodiscard]] bool has_data() const noexcept { return valid_[1]; }
    [[nodiscard]] std::array<float, 2> at(float fraction) const noexcept;

private:
    std::array<float, 4> left_{};
    std::array<float, 4> right_{};
    std::array<bool, 4> valid_{};
};

// The gain that ramps toward the clip's, the start and stop fade, and the fade that follows
// whether the source had data; each moves by at most one step a frame.
struct VoiceFades {
    float gain = 0.0F;
    float fade = 0.0F;
    float data_fade = 0.0F;

    void move(VoiceState state, bool has_data, float gain_target, float step) noexcept;
    [[nodiscard]] float level(float end_fade) const noexcept {
        return gain * (data_fade * fade * end_fade);
    }
};

// Frames read but not yet played.
class ReadAhead {
public:
    static constexpr std::size_t FRAMES = 256;

    [[nodiscard]] bool used_up() const noexcept { return next_ >= count_; }
    [[nodiscard]] Frame take() noexcept { return frames_[next_++]; }
    // The room to read up to `count` frames into; `fill` then makes them the ones to play.
    [[nodiscard]] std::span<Frame> room(std::size_t count) noexcept {
        return std::span(frames_).first(count);
    }
    void fill(std::size_t count) noexcept {
        next_ = 0;
        count_ = count;
    }

private:
    std::array<Frame, FRAMES> frames_{};
    std::size_t next_ = 0;
    std::size_t count_ = 0;
};

// How the voice reads the track's stream once no chunk held its read position, and the demands
// that ask the control side for it.
struct StreamReading {
    // The stream generation the voice waits for.
    std::uint32_t generation = 0;
    bool streaming = false;
    // Where the voice's stream was last asked to start, under the voice's generation.
    std::optional<std::uint64_t> waiting_position{};
    // Frames that passed while the stream had no data; as many are dropped when data arrives,
    // so that the clip is back in time.
    std::uint64_t debt = 0;
    bool demand_owed = false;
    bool demand_refresh = false;
    std::uint64_t frames_since_demand = 0;
    std::uint64_t frames_without_data = 0;

    // No chunk holds `position`: the stream is read from here on. Answers whether the voice must
    // ask for it anew, under a generation of its own.
    [[nodiscard]] bool begin_at(std::uint64_t position) noexcept;
    // Takes the next frame from `stream` when it holds the voice's data, paying the debt first.
    // Answers whether a frame was taken.
    bool take(StreamBuffer* stream, std::uint16_t channels, Frame& frame) noexcept;
    // Counts a frame read, and how long the voice has gone without data.
    void count_frame(bool valid) noexcept;
    // Counts `count` frames read since the last demand; answers whether a periodic one is due,
    // after a second of source frames.
    [[nodiscard]] bool periodic_due(std::uint64_t count, std::uint32_t source_rate) noexcept;
    // More than a quarter second of source frames without data.
    [[nodiscard]] bool long_gap(std::uint32_t source_rate) const noexcept {
        return frames_without_data > source_rate / 4;
    }
};

// The smoothing of a loop seam: how far the loop's first frame lies from what would have followed
// its last is added back and shrinks to nothing over the source's fade length.
class SeamSmoothing {
public:
    // After the loop's last frame: `next` is what the source plays after it, with the smoothing
    // still running added.
    void expect(const std::array<float, 2>& next, std::uint32_t seam_frames) noexcept;
    // Where the source has no frame after the loop's: the line through the last two frames read,
    // taken one frame on, or, on material so rough from frame to frame that the line strays
    // further, the last frame itself, whichever is nearer the loop's first frame.
    void guess(const Frame& last, const Frame& before) noexcept;
    // Smooths a frame just read: the loop's first one starts the smoothing.
    void smooth(Frame& frame, std::uint32_t seam_frames) noexcept;

private:
    [[nodiscard]] std::array<float, 2> share(std::uint32_t seam_frames) const noexcept;
    [[nodiscard]] float offset(std::size_t side, float first) const noexcept;

    std::array<float, 2> delta_{};
    std::uint32_t left_ = 0;
    bool armed_ = false;
    std::array<float, 2> next_{};
    std::optional<std::array<float, 2>> last_{};
};

struct AudioVoice {
    VoiceState state = VoiceState::Free;
    AudioDecision decision{};
    AudioClip clip{};
    // The stamp of the source record the voice plays.
    std::uint64_t source_stamp = 0;
    // Its record left the song: the voice fades out on the samples it holds and asks for none.
    bool source_left = false;
    std::uint16_t channels = 1;
    std::uint32_t source_rate = 1;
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
    // How far ahead of the voice its placement's start tick puts it, in 32.32 clip frames: a
    // voice that went on from placement to placement carries what their junctions left.
    std::int64_t tick_lead = 0;
    // How far from its frames that start tick may lie: half a tick, in 32.32 clip frames, at the
    // tempo of when the placement took the voice.
    std::uint64_t tick_room = 0;
    VoiceHistory history{};
    VoiceFades fades{};
    ReadAhead ahead{};
    StreamReading stream{};
    SeamSmoothing seam{};
    // The frame read last, against which the loop's end is guessed where the source has no frame
    // there.
    Frame last_read{};
    // How many frames the read position is ahead of x0, in the order they play: the next frame
    // read plays as x0 only when the voice still has that many more to play.
    std::uint64_t frames_ahead = 0;
    // The voice read the last frame it plays where its file ends: nothing is read after it, so
    // that a clip that plays once does not hear its file's start under its end fade.
    bool past_end = false;
    // The chunk slot that held the last frame read.
    std::size_t chunk_hint = 0;

    [[nodiscard]] bool sounding() const noexcept { return state == VoiceState::Sounding; }
    [[nodiscard]] bool free() const noexcept { return state == VoiceState::Free; }
    // A sounding voice fades out and then ends.
    void stop() noexcept {
        if (state == VoiceState::Sounding) {
            state = VoiceState::Stopping;
        }
    }
};

}  // namespace norva
