// Puts each decoded frame where the stream's timeline says it belongs, with silence where audio is
// missing, as pages or packets lost from a damaged file leave it: by the frames' timestamps, or in
// Ogg by what its pages say. A wobble of timestamps that comes back is no gap, and a gap longer
// than a recording can lose is damage. Decoder's thread.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "audio-import/import_error.hpp"
#include "audio-import/ogg_timeline.hpp"
#include "base/result.hpp"

namespace norva::audio_import {

// The longest gap that is filled: longer ones are taken for damage rather than for audio that a
// recorder lost, so that a timestamp gone wrong cannot make a small file decode to hours.
inline constexpr std::uint32_t MOST_GAP_SECONDS = 10;

// The gaps between the stream's timestamps that were filled with silence.
struct FilledGaps {
    std::uint64_t count = 0;
    std::uint64_t frames = 0;
};

enum class Timeline {
    Timestamps,  // each frame's timestamp
    OggPages,    // the granule positions and sequence numbers of the pages
};

struct FrameTime {
    // The frame's timestamp, in frames of the stream's rate.
    std::optional<std::int64_t> stamp;
    // What the Ogg pages say of the packet that the frame decodes.
    OggPacketMark mark;
};

class FramePlacer {
public:
    struct Setup {
        Timeline timeline = Timeline::Timestamps;
        std::uint32_t sample_rate = 0;
        std::uint16_t channels = 0;
        // Timestamps closer than this to where the audio so far ends continue it.
        std::int64_t tolerance = 0;
        // The frames that the container says the stream lasts, when it says so.
        std::optional<std::uint64_t> declared_frames;
    };

    explicit FramePlacer(const Setup& setup);

    // Takes a decoded frame's interleaved samples; fails when the gap before it is damage.
    Result<void, ImportFailure> add(std::span<const float> samples, const FrameTime& time);

    // At the end of the stream; `end` is where the Ogg pages say its audio ends.
    Result<void, ImportFailure> finish(std::optional<std::int64_t> end);

    // The next samples to hand on, valid until the next call; empty when none are ready.
    std::span<const float> take();

    // The frames taken in so far, silence included, whether handed on or not.
    [[nodiscard]] std::uint64_t placed() const { return committed_ + held_frames_; }
    [[nodiscard]] FilledGaps gaps() const { return gaps_; }

private:
    struct Block {
        std::uint64_t silence = 0;
        std::vector<float> samples;
    };
    struct HeldFrame {
        std::uint64_t frames = 0;
        std::optional<std::int64_t> stamp;
    };

    Result<void, ImportFailure> add_by_stamp(std::span<const float> samples,
                                             std::optional<std::int64_t> stamp);
    Result<void, ImportFailure> add_by_pages(std::span<const float> samples, const FrameTime& time);
    Result<void, ImportFailure> confirm_gap();
    void hold(std::span<const float> samples, std::optional<std::int64_t> stamp);
    void append(std::span<const float> samples, std::optional<std::int64_t> stamp);
    // Hands on what is held, with `gap` frames of silence before its frame `at`.
    Result<void, ImportFailure> release(std::uint64_t gap, std::size_t at);
    // Where in what is held its timestamps jump ahead the most; 0 when they tell nothing.
    [[nodiscard]] std::size_t largest_jump(std::optional<std::int64_t> next_stamp) const;
    Result<void, ImportFailure> check_gap(std::uint64_t at, std::uint64_t gap) const;

    Setup setup_;
    std::uint64_t most_gap_frames_;
    std::uint64_t confirm_frames_;

    std::deque<Block> ready_;
    Block taken_;
    std::uint64_t committed_ = 0;

    std::vector<float> held_;
    std::vector<HeldFrame> held_list_;
    std::uint64_t held_frames_ = 0;
    // Where the timestamp of the last frame handed on puts its end.
    std::optional<std::int64_t> last_end_;

    // Timestamps: where they put frame 0 of the output, and a gap that waits for the frames after
    // it to show that it stays.
    std::optional<std::int64_t> anchor_;
    std::optional<std::uint64_t> pending_gap_;

    // Ogg pages: the granule position of frame 0 of the output, and where in what is held a page
    // was lost.
    std::optional<std::int64_t> origin_;
    bool origin_settled_ = false;
    std::optional<std::size_t> loss_at_;

    FilledGaps gaps_;
};

}  // namespace norva::audio_import
