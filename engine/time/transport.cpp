// Audio thread. Per step: a handful of divisions and at most n + 2 segments.

#include "engine/time/transport.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/saturating.hpp"

namespace norva {

double samples_per_tick_at(double sample_rate, double tempo) noexcept {
    const double value = samples_per_tick(sample_rate, tempo);
    return std::isfinite(value) && value > 0.0 ? value : 1.0;
}

std::uint64_t Segment::frame_of(Tick tick) const noexcept {
    const double ticks = static_cast<double>(saturating_add(tick, tick_offset));
    const double frame = std::floor((ticks - anchor_tick) * samples_per_tick + anchor_frame);
    if (frames == 0) {
        return start;
    }
    const std::uint64_t last = start + frames - 1;
    if (!(frame > static_cast<double>(start))) {
        return start;
    }
    return std::min(saturating_cast<std::uint64_t>(frame), last);
}

TransportClock::TransportClock(double sample_rate) noexcept : sample_rate_(sample_rate) {
    mapping_.samples_per_tick = samples_per_tick_at(sample_rate_, tempo_);
}

bool TransportClock::loop_active() const noexcept {
    return loop_.on && (static_cast<double>(loop_.end) - static_cast<double>(loop_.start)) *
                               mapping_.samples_per_tick >=
                           1.0;
}

void TransportClock::begin_step(const TransportRequests& requests, std::uint64_t frames) noexcept {
    const bool was_playing = playing_;

    // A tempo change re-anchors the mapping at the start of this step.
    if (!(requests.tempo == tempo_)) {
        if (playing_) {
            previous_mapping_ = mapping_;
            mapping_.anchor_tick = mapping_.tick_at(step_start_sample());
            mapping_.anchor_sample = step_start_sample();
        }
        tempo_ = requests.tempo;
        mapping_.samples_per_tick = samples_per_tick_at(sample_rate_, tempo_);
    }

    if (requests.locate) {
        ++locate_count_;
    }
    recording_ = requests.recording;
    const bool loop_changed = loop_.on && requests.loop.on ? loop_.start != requests.loop.start ||
                                                                 loop_.end != requests.loop.end
                                                           : loop_.on || requests.loop.on;
    loop_ = requests.loop;

    if (requests.play) {
        if (requests.locate) {
            previous_mapping_.reset();
            playing_ = true;
            mapping_.anchor_tick = static_cast<double>(*requests.locate);
            mapping_.anchor_sample = step_start_sample();
            current_tick_ = *requests.locate;
        } else if (!playing_) {
            previous_mapping_.reset();
            playing_ = true;
            mapping_.anchor_tick = stopped_position_;
            mapping_.anchor_sample = step_start_sample();
            current_tick_ = saturating_cast<Tick>(std::ceil(stopped_position_));
        }
    } else {
        if (playing_) {
            stopped_position_ = mapping_.tick_at(step_start_sample());
            playing_ = false;
        }
        if (requests.locate) {
            stopped_position_ = static_cast<double>(*requests.locate);
            current_tick_ = *requests.locate;
        }
    }

    // Starting beyond the loop end plays on without wrapping until the loop or position changes.
    const bool active = loop_active();
    if (loop_changed || requests.locate || !was_playing || active != loop_was_active_) {
        wrap_allowed_ = requests.play && loop_.on && active &&
                        static_cast<double>(loop_.end) > mapping_.tick_at(step_start_sample());
    }
    loop_was_active_ = active;

    step_frames_ = frames;
    position_ = 0;
    wraps_ = 0;
    iterating_ = true;
}

void TransportClock::collect(SegmentList& list) noexcept {
    list.clear();
    while (playing_) {
        const auto segment = next_segment();
        if (!segment) {
            break;
        }
        list.push(*segment);
    }
}

std::optional<Segment> TransportClock::next_segment() noexcept {
    const double start = step_start_sample();
    const double frames = static_cast<double>(step_frames_);
    const auto segment_from = [&](std::uint64_t end_position, Tick end_tick) {
        return Segment{
            .start = position_,
            .frames = end_position - position_,
            .start_tick = current_tick_,
            .end_tick = end_tick,
            .anchor_tick = mapping_.anchor_tick,
            .anchor_frame = mapping_.anchor_sample - start,
            .samples_per_tick = mapping_.samples_per_tick,
        };
    };

    while (playing_ && iterating_ && position_ < step_frames_) {
        if (loop_active() && wrap_allowed_) {
            const double wrap_sample = mapping_.sample_at(static_cast<double>(loop_.end));
            if (wrap_sample <= start + frames) {
                ++wraps_;
                if (wraps_ <= step_frames_ + 1) {
                    const std::uint64_t wrap_frame =
                        saturating_cast<std::uint64_t>(std::ceil(wrap_sample - start));
                    const std::uint64_t end_position =
                        std::max(position_, std::min(wrap_frame, step_frames_));
                    const Segment segment =
                        segment_from(end_position, std::max(current_tick_, loop_.end));

                    previous_mapping_ = mapping_;
                    mapping_.anchor_tick = static_cast<double>(loop_.start);
                    mapping_.anchor_sample = wrap_sample;
                    wrap_allowed_ = true;
                    current_tick_ = loop_.start;
                    position_ = end_position;
                    if (segment.frames == 0 && segment.start_tick >= segment.end_tick) {
                        continue;
                    }
                    return segment;
                }
            }
        }

        // A loop that would wrap endlessly within one step stops wrapping.
        if (wraps_ > step_frames_ + 1) {
            wrap_allowed_ = false;
        }
        const Tick end_tick =
            std::max(current_tick_,
                     saturating_cast<Tick>(std::ceil((start + frames - mapping_.anchor_sample) /
                                                         mapping_.samples_per_tick +
                                                     mapping_.anchor_tick)));
        const Segment segment = segment_from(step_frames_, end_tick);
        current_tick_ = end_tick;
        position_ = step_frames_;
        return segment;
    }
    return std::nullopt;
}

void TransportClock::advance() noexcept {
    if (iterating_) {
        while (next_segment()) {
        }
    }
    step_start_ = saturating_add(step_start_, step_frames_);
    iterating_ = false;
    step_frames_ = 0;
    position_ = 0;
}

void TransportClock::change_rate(double sample_rate) noexcept {
    if (playing_) {
        previous_mapping_.reset();
        mapping_.anchor_tick = mapping_.tick_at(step_start_sample());
        mapping_.anchor_sample = step_start_sample();
    }
    sample_rate_ = sample_rate;
    mapping_.samples_per_tick = samples_per_tick_at(sample_rate_, tempo_);
}

double TransportClock::start_tick() const noexcept {
    return playing_ ? mapping_.tick_at(step_start_sample()) : stopped_position_;
}

BlockTimeline TransportClock::timeline(std::span<const Segment> segments) const noexcept {
    return {
        .segments = segments,
        .start_tick = start_tick(),
        .step_start = step_start_,
        .locate_count = locate_count_,
        .playing = playing_,
    };
}

}  // namespace norva
