// Plays an audio track's clips: decides which clip the arrangement or a launch wants at each
// tick, keeps or crossfades the sounding voice, and renders up to two voices that read a source
// at its own rate through a cubic interpolator, behind short fades so that nothing clicks.
// Samples come from the source's loaded chunks or from the track's streams; what is missing
// plays as silence and is asked for again. Audio thread only; never allocates.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "engine/clips/audio_voice.hpp"
#include "engine/time/transport.hpp"

namespace norva {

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

class AudioClipPlayer {
public:
    enum class Mode : std::uint8_t { Play, StopAll };

    // Adds the voices of frames [from, to) of the step into `left` and `right`, which hold the
    // whole step. Without a segment (transport stopped) nothing new starts.
    void render(const AudioPlayContext& context, Mode mode, const AudioSession& session,
                const Segment* segment, std::uint64_t from, std::uint64_t to, std::span<float> left,
                std::span<float> right) noexcept;

    // Whether a voice still sounds from the source record of this stamp.
    [[nodiscard]] bool plays(std::uint64_t source_stamp) const noexcept {
        return std::ranges::any_of(voices_, [source_stamp](const AudioVoice& voice) {
            return !voice.free() && voice.source_stamp == source_stamp;
        });
    }

    [[nodiscard]] bool idle() const noexcept {
        return voices_[0].free() && voices_[1].free() && !pending_;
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
    // Lets the current placement's voice end where its frames and those of the parts that go on
    // from them end, judged on the frames they play, from the moment it takes the voice: a part
    // shorter than a block ends before the next look.
    void follow_played_span(const AudioPlayContext& context, const Segment& segment,
                            std::uint64_t frame) noexcept;
    void render_voices(const AudioPlayContext& context, std::uint64_t from, std::uint64_t to,
                       std::span<float> left, std::span<float> right) noexcept;
    // A voice that ran out of frames: a launched clip ends its launch, and a placement does not
    // start again while its ticks last.
    void end_voice(AudioVoice& voice) noexcept;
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
