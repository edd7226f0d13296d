// Audio thread. The live events of a block are scanned once; each scans the held notes.

#include "engine/time/take_recorder.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/saturating.hpp"
#include "engine/song/rt_command.hpp"

namespace norva {
namespace {

constexpr std::int32_t MAX_LATENCY_US = 2'000'000;
constexpr std::int64_t LAST_SAMPLE = std::numeric_limits<std::int64_t>::max();

std::uint32_t bump(std::uint32_t count) noexcept {
    return saturating_add(count, 1U);
}

std::int64_t as_position(std::uint64_t sample) noexcept {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(sample, LAST_SAMPLE));
}

// Sample rate as the recorder uses it: whole hertz, 48000 in place of 0.
std::uint32_t whole_rate(double rate) noexcept {
    const auto value = saturating_cast<std::uint32_t>(rate);
    return value == 0 ? 48000 : value;
}

double tick_at_step_end(const TakeStep& step) noexcept {
    const double start = step.clock.start_tick();
    const double per_tick = step.clock.samples_per_tick();
    return per_tick > 0.0 ? start + static_cast<double>(step.frames) / per_tick : start;
}

}  // namespace

void TakeRecorder::start_count_in(Tick end) noexcept {
    count_in_ = end;
    pre_roll_count_ = 0;
    pre_roll_lost_ = 0;
    pre_roll_bad_time_ = 0;
    if (!active_) {
        release_unrecorded();
    }
}

void TakeRecorder::release_unrecorded() noexcept {
    for (HeldNote& note : held_) {
        note.held = false;
    }
}

void TakeRecorder::shift_held(std::int64_t by) noexcept {
    for (HeldNote& note : held_) {
        if (note.held) {
            note.start_sample = saturating_add(note.start_sample, by);
        }
    }
}

void TakeRecorder::update_latency(std::int32_t latency_us, double rate) noexcept {
    latency_us = std::clamp(latency_us, -MAX_LATENCY_US, MAX_LATENCY_US);
    const double samples = std::round(rate * static_cast<double>(latency_us) / 1e6);
    const std::int64_t latency =
        std::isfinite(samples) ? saturating_cast<std::int64_t>(samples) : 0;
    if (latency != latency_samples_) {
        shift_held(saturating_sub(latency_samples_, latency));
    }
    latency_us_ = latency_us;
    latency_samples_ = latency;
    latency_rate_ = rate;
}

void TakeRecorder::close(HeldNote& note, std::int64_t at, double samples_per_tick) noexcept {
    if (!note.held) {
        return;
    }
    note.held = false;
    double length = 0.0;
    if (samples_per_tick > 0.0) {
        length = std::round(
            static_cast<double>(std::max<std::int64_t>(saturating_sub(at, note.start_sample), 0)) /
            samples_per_tick);
    }
    const Tick ticks = std::isfinite(length) ? std::max<Tick>(saturating_cast<Tick>(length), 1) : 1;
    const RecordedNote recorded{note.track, note.start_tick, ticks, note.pitch, note.velocity};
    if (active_) {
        take_[take_written_ & 0xFF] = recorded;
        ++take_written_;
    } else if (pre_roll_count_ < pre_roll_.size()) {
        pre_roll_[pre_roll_count_++] = recorded;
    } else {
        pre_roll_lost_ = bump(pre_roll_lost_);
    }
}

double TakeRecorder::sample_to_tick(const TakeStep& step,
                                    std::optional<std::uint64_t> position) const noexcept {
    const TransportClock& clock = step.clock;
    const double start_tick = clock.start_tick();
    if (latency_samples_ == 0 && !position) {
        return start_tick;
    }
    const std::int64_t x = as_position(position.value_or(clock.step_start()));
    const std::int64_t u = saturating_sub(x, latency_samples_);
    const auto& previous = clock.previous_mapping();
    const double earliest_sample =
        std::ceil(previous ? previous->anchor_sample : clock.mapping().anchor_sample);
    const std::uint64_t earliest = saturating_cast<std::uint64_t>(earliest_sample);

    // The mapping in force at a sample position, if any.
    const auto mapping_at = [&](double sample) -> const TickMapping* {
        if (sample >= clock.mapping().anchor_sample) {
            return &clock.mapping();
        }
        if (previous && sample >= previous->anchor_sample) {
            return &*previous;
        }
        return nullptr;
    };

    double tick = start_tick;
    if (u >= 0 && static_cast<std::uint64_t>(u) >= earliest) {
        const auto sample = static_cast<double>(u);
        if (const TickMapping* mapping = mapping_at(sample);
            mapping != nullptr && mapping->samples_per_tick > 0.0) {
            const double value = mapping->tick_at(sample);
            if (std::isfinite(value)) {
                tick = value;
            }
        }
    } else {
        // Before the covered range: extrapolated backwards at the current tempo.
        const double per_tick = clock.samples_per_tick();
        const auto earliest_at = static_cast<double>(earliest);
        if (const TickMapping* mapping = mapping_at(earliest_at);
            per_tick > 0.0 && mapping != nullptr && mapping->samples_per_tick > 0.0) {
            const double at_earliest = mapping->tick_at(earliest_at);
            if (std::isfinite(at_earliest)) {
                const auto before = static_cast<double>(saturating_sub(as_position(earliest), u));
                tick = at_earliest - before / per_tick;
            }
        }
    }

    if (clock.playing() && clock.loop_active() && clock.wrap_allowed()) {
        const auto start = static_cast<double>(clock.loop().start);
        const auto end = static_cast<double>(clock.loop().end);
        if (end > start && tick >= end) {
            double folded = std::fmod(tick - end, end - start);
            if (folded < 0.0) {
                folded += std::fabs(end - start);
            }
            tick = start + folded;
        }
    }
    return tick;
}

void TakeRecorder::capture(const TakeStep& step, double rate,
                           std::optional<double> early_threshold) noexcept {
    const std::uint64_t step_start = step.clock.step_start();
    const double per_tick = step.clock.samples_per_tick();
    const auto& previous = step.clock.previous_mapping();
    const std::uint64_t earliest = saturating_cast<std::uint64_t>(
        std::ceil(previous ? previous->anchor_sample : step.clock.mapping().anchor_sample));
    const auto one_second = static_cast<std::uint64_t>(whole_rate(rate));
    const std::int64_t at_start = saturating_sub(as_position(step_start), latency_samples_);

    for (const LiveEvent& event : step.events) {
        std::optional<std::uint64_t> stamp;
        if (event.frame) {
            const std::uint64_t frame = *event.frame;
            const bool plausible = frame >= step_start ? frame - step_start <= one_second
                                                       : step_start - frame <= one_second;
            if (plausible) {
                stamp = frame >= step_start ? frame : std::max(frame, earliest);
            } else if (active_) {
                take_bad_time_ = bump(take_bad_time_);
            } else {
                pre_roll_bad_time_ = bump(pre_roll_bad_time_);
            }
        }
        std::uint64_t position = stamp.value_or(step_start);
        const std::int64_t heard = saturating_sub(as_position(position), latency_samples_);

        const auto first_held = [&](std::uint8_t pitch) -> HeldNote* {
            for (HeldNote& note : held_) {
                if (note.held && note.track == event.track && note.pitch == pitch) {
                    return &note;
                }
            }
            return nullptr;
        };

        switch (event.kind) {
            case LiveEvent::Kind::AllNotesOff:
            case LiveEvent::Kind::LiveNotesOff:
                for (HeldNote& note : held_) {
                    if (note.held && note.track == event.track) {
                        close(note, at_start, per_tick);
                    }
                }
                break;
            case LiveEvent::Kind::NoteOff:
                if (HeldNote* note = first_held(event.note)) {
                    close(*note, heard, per_tick);
                }
                break;
            case LiveEvent::Kind::NoteOn: {
                // A repeated key ends the note it still holds.
                if (HeldNote* note = first_held(event.note)) {
                    close(*note, heard, per_tick);
                }
                if (active_ && stamp) {
                    position = std::max(position, take_start_);
                    stamp = position;
                }
                if (event.velocity == 0 || step.records_track == nullptr ||
                    !step.records_track(step.track_context, event.track)) {
                    break;
                }
                const double tick = sample_to_tick(step, stamp);
                if (early_threshold && tick < *early_threshold) {
                    break;
                }
                const auto free_slot = std::find_if(
                    held_.begin(), held_.end(), [](const HeldNote& note) { return !note.held; });
                if (free_slot == held_.end()) {
                    if (active_) {
                        take_lost_ = bump(take_lost_);
                    } else {
                        pre_roll_lost_ = bump(pre_roll_lost_);
                    }
                    break;
                }
                *free_slot = {
                    .start_tick = std::isfinite(tick) ? saturating_cast<Tick>(std::floor(tick)) : 0,
                    .start_sample = saturating_sub(as_position(position), latency_samples_),
                    .track = event.track,
                    .pitch = event.note,
                    .velocity = event.velocity,
                    .held = true,
                };
                break;
            }
        }
    }
}

void TakeRecorder::step(const TakeStep& step) noexcept {
    const TransportClock& clock = step.clock;
    const double rate = clock.sample_rate();
    const std::uint32_t rate_whole = whole_rate(rate);
    const std::uint64_t latency_us_wide =
        (std::uint64_t{step.output_latency} * 1'000'000 + rate_whole / 2) / rate_whole;
    const std::int32_t latency_us = saturating_add(
        step.record_offset_us,
        static_cast<std::int32_t>(std::min<std::uint64_t>(latency_us_wide, INT32_MAX)));

    if (active_ && rate != latency_rate_) {
        const std::int64_t old_latency = latency_samples_;
        const double samples = std::round(rate * static_cast<double>(latency_us_) / 1e6);
        latency_samples_ = std::isfinite(samples) ? saturating_cast<std::int64_t>(samples) : 0;
        shift_held(saturating_sub(old_latency, latency_samples_));
        latency_rate_ = rate;
    }

    // A held note keeps the ticks it has across a tempo change.
    const double per_tick = clock.samples_per_tick();
    const double before = last_samples_per_tick_;
    last_samples_per_tick_ = per_tick;
    if (per_tick != before && std::isfinite(per_tick) && per_tick > 0.0 && before > 0.0) {
        const std::int64_t now = saturating_sub(as_position(clock.step_start()), latency_samples_);
        for (HeldNote& note : held_) {
            if (!note.held) {
                continue;
            }
            const double elapsed =
                (per_tick / before) * static_cast<double>(std::max<std::int64_t>(
                                          saturating_sub(now, note.start_sample), 0));
            note.start_sample =
                saturating_sub(now, saturating_cast<std::int64_t>(std::round(elapsed)));
        }
    }

    const bool counting_in = count_in_.has_value();
    const bool rolling = step.recording && clock.playing();
    if (count_in_) {
        if (rolling && static_cast<double>(*count_in_) >= tick_at_step_end(step)) {
            update_latency(latency_us, rate);
            capture(step, rate, static_cast<double>(saturating_sub(*count_in_, EARLY_TICKS)));
            return;
        }
        count_in_.reset();
    }

    if (rolling && !active_) {
        if (!counting_in) {
            pre_roll_count_ = 0;
            pre_roll_lost_ = 0;
            pre_roll_bad_time_ = 0;
            release_unrecorded();
        }
        ++take_number_;
        take_written_ = 0;
        accounted_ = 0;
        take_lost_ = pre_roll_lost_;
        take_bad_time_ = pre_roll_bad_time_;
        active_ = true;
        take_start_ = clock.step_start();
        update_latency(latency_us, rate);
        for (std::size_t index = 0; index < pre_roll_count_; ++index) {
            take_[take_written_ & 0xFF] = pre_roll_[index];
            ++take_written_;
        }
        pre_roll_count_ = 0;
        pre_roll_lost_ = 0;
        pre_roll_bad_time_ = 0;
    } else if (!rolling && active_) {
        const std::int64_t now = saturating_sub(as_position(clock.step_start()), latency_samples_);
        for (HeldNote& note : held_) {
            close(note, now, per_tick);
        }
        active_ = false;
    } else if (!rolling && counting_in) {
        pre_roll_count_ = 0;
        pre_roll_lost_ = 0;
        pre_roll_bad_time_ = 0;
        release_unrecorded();
    }

    if (active_) {
        capture(step, rate, std::nullopt);
    }
}

void TakeRecorder::account_reported(std::optional<std::uint32_t> written) noexcept {
    const auto oldest_kept = [](std::uint32_t count) {
        return count - std::min<std::uint32_t>(count, CAPACITY);
    };
    if (written && *written > accounted_ && *written <= take_written_) {
        // That report carried the notes from its oldest kept one on; those before it and after
        // the last accounted for had already left the ring.
        const std::uint32_t carried_from = oldest_kept(*written);
        if (carried_from > accounted_) {
            take_lost_ = saturating_add(take_lost_, carried_from - accounted_);
        }
        accounted_ = *written;
    }
    const std::uint32_t kept_from = oldest_kept(take_written_);
    if (kept_from > accounted_) {
        take_lost_ = saturating_add(take_lost_, kept_from - accounted_);
        accounted_ = kept_from;
    }
}

}  // namespace norva
