// Audio thread. The click is computed sample by sample only while it sounds, at most 20 ms a beat.

#include "engine/time/metronome.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "base/saturating.hpp"

namespace norva {
namespace {

constexpr std::uint8_t MAX_COUNT_IN_BARS = 16;
constexpr double CLICK_SECONDS = 0.02;
constexpr double CLICK_DECAY_SECONDS = 0.003;
constexpr float MAX_GAIN = 4.0F;

struct ClickKind {
    double frequency;
    double amplitude;
};
constexpr ClickKind DOWNBEAT{1500.0, 0.251188643150958};  // -12 dB
constexpr ClickKind BEAT{1000.0, 0.1778279410038923};     // -15 dB

}  // namespace

std::optional<Tick> count_in_start(const CountInRequest& request, const MeterMap& meters) noexcept {
    if (!request.play || request.bars == 0 || !request.recording || request.transport_playing ||
        !request.locate || (request.loop.on && *request.locate >= request.loop.end)) {
        return std::nullopt;
    }
    const Tick target = *request.locate;
    const std::int64_t bars = std::min(request.bars, MAX_COUNT_IN_BARS);
    const Tick offset = saturating_sub(target, meters.bar_start(target));
    const Tick start = meters.bar_tick(saturating_sub(meters.bar_index(target), bars));
    if (start == std::numeric_limits<Tick>::min()) {
        return start;
    }

    // The offset is kept only when it stays inside the bar that starts there.
    const Tick bar_length = meters.meter_at(start).meter.bar_ticks();
    const Tick next = saturating_add(start, 1);
    Tick bar_end = next;
    const Tick next_bar_start = meters.bar_start(next);
    if (next_bar_start != next) {
        bar_end = saturating_add(next_bar_start, meters.meter_at(next).meter.bar_ticks());
        if (const auto change = meters.next_change_after(next)) {
            bar_end = std::min(bar_end, *change);
        }
    }
    if (offset < bar_length && saturating_add(start, offset) < bar_end) {
        return saturating_add(start, offset);
    }
    return start;
}

Metronome::Metronome(double sample_rate, std::size_t max_block_frames)
    : rate_(sample_rate),
      phase_(0),
      left_(max_block_frames),
      right_(max_block_frames),
      delay_line_(MAX_COMPENSATION) {
    change_rate(sample_rate);
}

void Metronome::change_rate(double sample_rate) noexcept {
    rate_ = sample_rate;
    length_ = std::max<std::uint32_t>(
        1, saturating_cast<std::uint32_t>(std::round(sample_rate * CLICK_SECONDS)));
    phase_ = length_;
    delay_line_.empty();
}

void Metronome::render_click(std::size_t from, std::size_t to) noexcept {
    for (std::size_t frame = from; frame < to && phase_ < length_; ++frame) {
        const double phase = phase_;
        auto value = static_cast<float>(amplitude_ * std::cos(step_ * phase) *
                                        std::exp(-phase / (rate_ * CLICK_DECAY_SECONDS)));
        if (std::fabs(value) < 1e-20F) {
            value = 0.0F;
        }
        left_[frame] += value;
        right_[frame] += value;
        ++phase_;
    }
}

void Metronome::start_click(bool downbeat, float gain) noexcept {
    const ClickKind& kind = downbeat ? DOWNBEAT : BEAT;
    step_ = 2.0 * std::numbers::pi * kind.frequency / rate_;
    amplitude_ = kind.amplitude * gain;
    phase_ = 0;
}

void Metronome::render(std::span<const Segment> segments, const ClickSettings& settings,
                       const MeterMap& meters, std::uint32_t delay, std::uint32_t ramp,
                       std::span<float> left, std::span<float> right) noexcept {
    const std::size_t frames = std::min({left.size(), right.size(), left_.size()});
    const std::span<float> clicks_left(left_.data(), frames);
    const std::span<float> clicks_right(right_.data(), frames);
    const bool click_on = settings.on || settings.count_in_end.has_value();

    if (!click_on) {
        phase_ = length_;
        if (!delay_line_.holds_sound()) {
            return;
        }
        std::fill(clicks_left.begin(), clicks_left.end(), 0.0F);
        std::fill(clicks_right.begin(), clicks_right.end(), 0.0F);
    } else {
        const float gain =
            std::isfinite(settings.gain) ? std::clamp(settings.gain, 0.0F, MAX_GAIN) : 0.0F;
        std::fill(clicks_left.begin(), clicks_left.end(), 0.0F);
        std::fill(clicks_right.begin(), clicks_right.end(), 0.0F);
        std::size_t done = 0;
        for (const Segment& segment : segments) {
            Tick limit = segment.end_tick;
            if (!settings.on && settings.count_in_end) {
                limit = std::min(limit, *settings.count_in_end);
            }
            Tick tick = segment.start_tick;
            while (tick < limit) {
                const MeterRegion region = meters.meter_at(tick);
                const Tick region_end =
                    std::min(meters.next_change_after(tick).value_or(limit), limit);
                const Tick beat = region.meter.beat_ticks();
                const Tick bar = region.meter.bar_ticks();
                const Tick since = saturating_sub(tick, region.start);
                Tick beat_tick = saturating_add(
                    region.start,
                    saturating_mul(floor_div(since, beat) + (floor_mod(since, beat) != 0), beat));
                for (; beat_tick < region_end; beat_tick = saturating_add(beat_tick, beat)) {
                    const auto at = std::min<std::size_t>(
                        std::max<std::size_t>(done, segment.frame_of(beat_tick)), frames);
                    render_click(done, at);
                    done = at;
                    if (gain > 0.0F) {
                        start_click(floor_mod(saturating_sub(beat_tick, region.start), bar) == 0,
                                    gain);
                    }
                    if (beat_tick == std::numeric_limits<Tick>::max()) {
                        break;
                    }
                }
                tick = region_end;
            }
        }
        render_click(done, frames);
    }

    const std::uint32_t requested =
        std::min<std::uint32_t>(delay, static_cast<std::uint32_t>(delay_line_.mask()));
    if (requested == 0 && delay_line_.delay() == 0 && !delay_line_.fading()) {
        delay_line_.empty();
    } else {
        delay_line_.follow(requested, clicks_left, clicks_right, ramp);
    }
    for (std::size_t frame = 0; frame < frames; ++frame) {
        left[frame] += clicks_left[frame];
        right[frame] += clicks_right[frame];
    }
}

}  // namespace norva
