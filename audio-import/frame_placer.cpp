#include "audio-import/frame_placer.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "base/text.hpp"

namespace norva::audio_import {
namespace {

// Silence comes in blocks of this many frames, so memory stays small whatever the gap.
constexpr std::uint64_t SILENCE_BLOCK_FRAMES = 8192;
// How long the audio after a gap in the timestamps must go on from its timestamp for the gap to
// count: recordings stamped by a clock are late by a few milliseconds now and then and on time
// again with the next packet, which is no audio missing.
constexpr std::uint32_t CONFIRM_MILLISECONDS = 100;
// Half the longest block of any codec in Ogg: the most by which the decoder's end of a page's
// audio lies off the page's granule position.
constexpr std::int64_t LEAST_FRAMES_UNLOST = 4096;
// What is held until the timeline places it, at most: one Ogg page's audio is far less.
constexpr std::uint64_t MOST_HELD_SAMPLES = std::uint64_t{1} << 24;

// "12.345 s".
std::string seconds_text(std::uint64_t frames, std::uint32_t rate) {
    const std::uint64_t milliseconds = frames * 1000 / rate;
    const std::uint64_t fraction = milliseconds % 1000;
    return concat(milliseconds / 1000, ".", fraction < 100 ? "0" : "", fraction < 10 ? "0" : "",
                  fraction, " s");
}

}  // namespace

FramePlacer::FramePlacer(const Setup& setup)
    : setup_(setup),
      most_gap_frames_(std::uint64_t{MOST_GAP_SECONDS} * setup.sample_rate),
      confirm_frames_(std::uint64_t{CONFIRM_MILLISECONDS} * setup.sample_rate / 1000) {}

Result<void, ImportFailure> FramePlacer::add(std::span<const float> samples,
                                             const FrameTime& time) {
    if (setup_.timeline == Timeline::OggPages) {
        return add_by_pages(samples, time);
    }
    return add_by_stamp(samples, time.stamp);
}

// A frame that its timestamp puts later than where the audio so far ends follows a gap, owed as
// silence so that the audio after it stays where it belongs, once the frames after it show that
// they go on from there: a frame back on the earlier count takes the gap back. Timestamps that go
// back start a new count instead, and the audio stays continuous.
Result<void, ImportFailure> FramePlacer::add_by_stamp(std::span<const float> samples,
                                                      std::optional<std::int64_t> stamp) {
    const std::int64_t tolerance = setup_.tolerance;
    if (!stamp) {
        if (!pending_gap_) {
            append(samples, stamp);
            return {};
        }
        hold(samples, stamp);
        return confirm_gap();
    }
    const auto position = static_cast<std::int64_t>(placed());
    if (!anchor_) {
        anchor_ = *stamp - position;
        append(samples, stamp);
        return {};
    }
    const std::int64_t expected = *anchor_ + position;
    if (pending_gap_) {
        const auto gap = static_cast<std::int64_t>(*pending_gap_);
        if (std::abs(*stamp - expected) <= tolerance) {
            pending_gap_.reset();
            NORVA_TRY(release(0, 0));
            append(samples, stamp);
            return {};
        }
        if (std::abs(*stamp - (expected + gap)) <= tolerance) {
            hold(samples, stamp);
            return confirm_gap();
        }
        // Neither: the gap stands, and this frame is judged after it.
        pending_gap_.reset();
        NORVA_TRY(release(static_cast<std::uint64_t>(gap), 0));
        return add_by_stamp(samples, stamp);
    }
    const std::int64_t late = *stamp - expected;
    if (late > tolerance) {
        pending_gap_ = static_cast<std::uint64_t>(late);
        hold(samples, stamp);
        return {};
    }
    if (late < -tolerance) {
        anchor_ = *stamp - position;
    }
    append(samples, stamp);
    return {};
}

// The audio after a gap went on from it for long enough, without a frame back on the earlier
// count: the gap stays.
Result<void, ImportFailure> FramePlacer::confirm_gap() {
    if (!pending_gap_ || held_frames_ < confirm_frames_) {
        return {};
    }
    const std::uint64_t gap = *pending_gap_;
    pending_gap_.reset();
    return release(gap, 0);
}

// Each page's granule position says where the audio of the packets that end on it ends; the
// frames of one page wait until the next says so, and what they fall short by is missing. It is
// put where a page was lost, or else where the frames' own timestamps jump ahead.
Result<void, ImportFailure> FramePlacer::add_by_pages(std::span<const float> samples,
                                                      const FrameTime& time) {
    const OggPacketMark& mark = time.mark;
    if (mark.new_chain) {
        origin_.reset();
        NORVA_TRY(release(0, 0));
    }
    if (mark.starts_at) {
        const auto position = static_cast<std::int64_t>(placed());
        if (!origin_ || (!origin_settled_ && !loss_at_)) {
            // Until audio came out, the decoder may still drop what the stream trims at its
            // start: the first granule position after some audio tells where frame 0 lies, and
            // one before it serves only for a page lost before that.
            origin_ = *mark.starts_at - position;
            origin_settled_ = position > 0;
            NORVA_TRY(release(0, 0));
        } else {
            origin_settled_ = true;
            const std::int64_t missing = *mark.starts_at - *origin_ - position;
            // Without a lost page, the decoder may end a page's audio up to half a block early
            // and give it back with the next page.
            const std::int64_t least =
                loss_at_ ? setup_.tolerance : std::max(setup_.tolerance, LEAST_FRAMES_UNLOST);
            if (missing > least) {
                const std::size_t at = loss_at_ ? *loss_at_ : largest_jump(time.stamp);
                NORVA_TRY(release(static_cast<std::uint64_t>(missing), at));
            } else {
                NORVA_TRY(release(0, 0));
                if (missing < -setup_.tolerance) {
                    origin_ = *mark.starts_at - position;
                }
            }
        }
    }
    if (mark.after_loss && !loss_at_) {
        loss_at_ = held_list_.size();
    }
    hold(samples, time.stamp);
    if (held_.size() > MOST_HELD_SAMPLES) {
        NORVA_TRY(release(0, 0));
    }
    return {};
}

Result<void, ImportFailure> FramePlacer::finish(std::optional<std::int64_t> end) {
    if (pending_gap_) {
        const std::uint64_t gap = *pending_gap_;
        pending_gap_.reset();
        return release(gap, 0);
    }
    // A page lost near the end shows only against where the last page puts the end.
    if (setup_.timeline == Timeline::OggPages && end && origin_ && loss_at_) {
        const std::int64_t missing = *end - *origin_ - static_cast<std::int64_t>(placed());
        if (missing > setup_.tolerance) {
            return release(static_cast<std::uint64_t>(missing), *loss_at_);
        }
    }
    return release(0, 0);
}

void FramePlacer::hold(std::span<const float> samples, std::optional<std::int64_t> stamp) {
    const std::uint64_t frames = samples.size() / setup_.channels;
    held_.insert(held_.end(), samples.begin(), samples.end());
    held_list_.push_back({frames, stamp});
    held_frames_ += frames;
}

void FramePlacer::append(std::span<const float> samples, std::optional<std::int64_t> stamp) {
    const std::uint64_t frames = samples.size() / setup_.channels;
    if (frames == 0) {
        return;
    }
    ready_.push_back({0, std::vector<float>(samples.begin(), samples.end())});
    committed_ += frames;
    last_end_ = stamp ? std::optional(*stamp + static_cast<std::int64_t>(frames)) : std::nullopt;
}

Result<void, ImportFailure> FramePlacer::check_gap(std::uint64_t at, std::uint64_t gap) const {
    const std::uint32_t rate = setup_.sample_rate;
    if (gap > most_gap_frames_) {
        return fail(ImportFailure{
            AudioImportError::Corrupt,
            concat("the audio's timestamps jump ", seconds_text(gap, rate), " ahead at ",
                   seconds_text(at, rate), ", more than the ", MOST_GAP_SECONDS,
                   " s that a recording may lose: the file is damaged")});
    }
    if (setup_.declared_frames &&
        at + gap > *setup_.declared_frames + static_cast<std::uint64_t>(setup_.tolerance)) {
        return fail(ImportFailure{AudioImportError::Corrupt,
                                  concat("the audio's timestamps jump ", seconds_text(gap, rate),
                                         " ahead at ", seconds_text(at, rate), ", past the ",
                                         seconds_text(*setup_.declared_frames, rate),
                                         " that the file says it lasts: the file is damaged")});
    }
    return {};
}

Result<void, ImportFailure> FramePlacer::release(std::uint64_t gap, std::size_t at) {
    at = std::min(at, held_list_.size());
    std::uint64_t before = 0;
    for (std::size_t i = 0; i < at; ++i) {
        before += held_list_[i].frames;
    }
    const std::size_t split = static_cast<std::size_t>(before) * setup_.channels;
    if (gap > 0) {
        NORVA_TRY(check_gap(committed_ + before, gap));
    }
    if (split > 0) {
        ready_.push_back(
            {0, std::vector<float>(held_.begin(),
                                   held_.begin() + static_cast<std::ptrdiff_t>(split))});
    }
    if (gap > 0) {
        ready_.push_back({gap, {}});
        gaps_.count += 1;
        gaps_.frames += gap;
    }
    if (split < held_.size()) {
        ready_.push_back({0, std::vector<float>(held_.begin() + static_cast<std::ptrdiff_t>(split),
                                                held_.end())});
    }
    committed_ += held_frames_ + gap;
    if (!held_list_.empty()) {
        const HeldFrame& last = held_list_.back();
        last_end_ = last.stamp ? std::optional(*last.stamp + static_cast<std::int64_t>(last.frames))
                               : std::nullopt;
    }
    held_.clear();
    held_list_.clear();
    held_frames_ = 0;
    loss_at_.reset();
    return {};
}

std::size_t FramePlacer::largest_jump(std::optional<std::int64_t> next_stamp) const {
    std::size_t best = 0;
    std::int64_t largest = setup_.tolerance;
    std::optional<std::int64_t> end = last_end_;
    for (std::size_t i = 0; i <= held_list_.size(); ++i) {
        const std::optional<std::int64_t> stamp =
            i < held_list_.size() ? held_list_[i].stamp : next_stamp;
        if (end && stamp && *stamp - *end > largest) {
            largest = *stamp - *end;
            best = i;
        }
        if (i < held_list_.size()) {
            end = stamp ? std::optional(*stamp + static_cast<std::int64_t>(held_list_[i].frames))
                        : std::nullopt;
        }
    }
    return best;
}

std::span<const float> FramePlacer::take() {
    taken_.samples.clear();
    while (!ready_.empty()) {
        Block& block = ready_.front();
        if (block.silence > 0) {
            const std::uint64_t count = std::min(block.silence, SILENCE_BLOCK_FRAMES);
            block.silence -= count;
            taken_.samples.assign(count * setup_.channels, 0.0F);
            if (block.silence == 0 && block.samples.empty()) {
                ready_.pop_front();
            }
            return taken_.samples;
        }
        taken_.samples.swap(block.samples);
        ready_.pop_front();
        if (!taken_.samples.empty()) {
            return taken_.samples;
        }
    }
    return {};
}

}  // namespace norva::audio_import
