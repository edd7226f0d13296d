// The slice repeater: at points of the tempo grid, drawn from the seed and the grid index, or at
// once when `capture` turns on, it records a slice while it plays through and repeats it until the
// gate ends. Every draw depends on the seed and the song position alone, so a song sounds the same
// from any start and in export. Audio thread, but for the constructor.
#include "engine/devices/hiccup.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "base/saturating.hpp"
#include "engine/devices/block_split.hpp"
#include "engine/devices/construct.hpp"
#include "engine/devices/device_base.hpp"
#include "engine/devices/dsp/fast_math.hpp"
#include "engine/devices/dsp/modulator.hpp"
#include "engine/devices/dsp/sample.hpp"
#include "engine/devices/dsp/smoother.hpp"
#include "engine/devices/dsp/state_variable_filter.hpp"
#include "engine/time/ticks.hpp"

namespace norva::hiccup {

namespace {

enum Param : std::uint32_t {
    Interval,
    Chance,
    Seed,
    Capture,
    Size,
    Gate,
    Variation,
    Decay,
    Filter,
    Pitch,
    Mode,
    Mix,
};

enum class Variations : std::uint32_t { Fixed, Shorter, Random };
enum class SweepKind : std::uint32_t { Off, LowPass, HighPass };
enum class Modes : std::uint32_t { Layer, Insert, RepeatsOnly };

constexpr std::array<std::string_view, 7> INTERVALS{"sixteenth", "eighth",   "quarter",  "half",
                                                    "bar",       "two_bars", "four_bars"};
constexpr std::array<std::string_view, 9> SIZES{
    "sixty_fourth", "thirty_second",  "sixteenth_triplet",
    "sixteenth",    "eighth_triplet", "eighth",
    "quarter",      "half",           "bar"};
constexpr std::array<std::string_view, 3> VARIATIONS{"fixed", "shorter", "random"};
constexpr std::array<std::string_view, 3> FILTERS{"off", "low_pass", "high_pass"};
constexpr std::array<std::string_view, 3> MODES{"layer", "insert", "repeats_only"};

// One parameter a row, in display order.
// clang-format off
constexpr std::array PARAMS{
    param(Interval, "interval").choices(INTERVALS).initial(4)
        .doc("How often a slice may be captured, on the transport's grid: every 1/16 note to every "
             "4 bars of the time signature. Captures happen only while the transport plays."),
    param(Chance, "chance").range(0, 100).step(1).initial(100).percent()
        .doc("Chance that a capture happens at each grid point, from 0 to 100 %. The draw depends "
             "only on the seed and the grid position: playback and export give the same captures."),
    param(Seed, "seed").range(0, 1000).step(1)
        .doc("Seed of the chance and random length draws, from 0 to 1000: the same seed gives the "
             "same captures, another seed another sequence."),
    param(Capture, "capture").choices(OFF_ON_CHOICES)
        .doc("Manual capture: turning it on captures at once and the repeats last while it stays "
             "on; off ends them. A capture starts only when the value turns on; a transport stop "
             "ends it."),
    param(Size, "size").choices(SIZES).initial(3)
        .doc("Length of the repeated slice, as a note value of the project tempo: 1/64 to 1 bar, "
             "with triplets (T). A slice longer than 12 seconds is shortened to 12 seconds."),
    param(Gate, "gate").range(1, 100).initial(25).percent()
        .doc("How long the repeats last after a capture, as a share of the interval, from 1 to 100 "
             "%. The slice plays first, then repeats until the gate ends."),
    param(Variation, "variation").choices(VARIATIONS)
        .doc("Length of each repeat. Fixed: the slice. Shorter: halved every two slices, a roll "
             "speeding up (1/8, 1/16, 1/32). Random: the slice, half or a quarter, from the seed. "
             "Never under 1/8 of the slice nor 40 ms, unless the slice is shorter."),
    param(Decay, "decay").range(0, 100).percent()
        .doc("Level lost at each repeat, from 0 to 100 %: at 50 %, each repeat is half as loud as "
             "the one before. A change applies from the next repeat."),
    param(Filter, "filter").choices(FILTERS)
        .doc("A filter that closes over the repeats. Low-pass: from 20 kHz down to 200 Hz at the "
             "end of the gate, darker at each repeat. High-pass: from 20 Hz up to 2 kHz, thinner "
             "at each repeat. A change applies from the next capture."),
    param(Pitch, "pitch").range(-12, 12).step(1).semitones()
        .doc("Pitch of the repeats, from -12 to +12 semitones, by playing the slice faster or "
             "slower. Raised, a repeat ends when the slice runs out. A change applies from the "
             "next repeat."),
    param(Mode, "mode").choices(MODES).initial(1)
        .doc("How the repeats meet the sound. Layer: on top of it. Insert: the sound is muted "
             "while the repeats play. Repeats only: only the captured slices and their repeats are "
             "heard."),
    param(Mix, "mix").range(0, 100).initial(100).smoothing(0.02).percent()
        .doc("Level of the repeats, from 0 to 100 %. In insert mode it also sets how much the "
             "sound is muted while they play."),
};
// clang-format on

// 2^(semitones / 12) from -12 to +12.
constexpr std::array<double, 25> SPEEDS{
    0.5,
    0.52973154717964763,
    0.56123102415468651,
    0.59460355750136051,
    0.62996052494743660,
    0.66741992708501718,
    0.70710678118654757,
    0.74915353843834076,
    0.79370052598409979,
    0.84089641525371450,
    0.89089871814033927,
    0.94387431268169353,
    1.0,
    1.0594630943592953,
    1.1224620483093730,
    1.1892071150027210,
    1.2599210498948732,
    1.3348398541700344,
    1.4142135623730951,
    1.4983070768766815,
    1.5874010519681994,
    1.6817928305074290,
    1.7817974362806785,
    1.8877486253633870,
    2.0,
};

constexpr double EPSILON = 0.000001;
constexpr std::uint64_t NO_END = std::numeric_limits<std::uint64_t>::max();
constexpr float SQRT2 = 1.41421356F;
// A quarter note in ticks, for the note lengths of the grid and the slices.
constexpr auto QUARTER = static_cast<double>(PPQ);

[[nodiscard]] std::uint64_t draw(std::uint64_t value) noexcept {
    return device::splitmix64(value);
}

// The grid's step in ticks, at least 1.
[[nodiscard]] double interval_ticks(std::uint32_t index, std::uint8_t numerator,
                                    std::uint8_t denominator) noexcept {
    constexpr std::array<double, 4> NOTES{QUARTER / 4, QUARTER / 2, QUARTER, 2 * QUARTER};
    const double bar = device::bar_ticks(numerator, denominator);
    double ticks = 4.0 * bar;
    if (index < NOTES.size()) {
        ticks = NOTES[index];
    } else if (index == 4) {
        ticks = bar;
    } else if (index == 5) {
        ticks = 2.0 * bar;
    }
    return std::max(ticks, 1.0);
}

[[nodiscard]] double size_ticks(std::uint32_t index, std::uint8_t numerator,
                                std::uint8_t denominator) noexcept {
    constexpr std::array<double, 8> NOTES{QUARTER / 16, QUARTER / 8, QUARTER / 6, QUARTER / 4,
                                          QUARTER / 3,  QUARTER / 2, QUARTER,     2 * QUARTER};
    return index < NOTES.size() ? NOTES[index] : device::bar_ticks(numerator, denominator);
}

[[nodiscard]] std::uint32_t whole(float value) noexcept {
    return value <= 0.0F ? 0 : saturating_cast<std::uint32_t>(value);
}

// One repeat being played from the rings.
struct Voice {
    std::uint64_t start = 0;
    double speed = 1.0;
    std::uint32_t slice_len = 0;
    std::uint32_t pos = 0;
    std::uint32_t len = 0;
    std::uint32_t fade = 1;
    float level = 0.0F;

    [[nodiscard]] bool sounding() const noexcept { return pos < len; }

    // Resampled from the slice, faded in and out so that no repeat clicks.
    void next(const std::vector<float>& ring_left, const std::vector<float>& ring_right,
              float& left, float& right) noexcept {
        if (pos >= len) {
            left = 0.0F;
            right = 0.0F;
            return;
        }
        const std::uint32_t frame = pos++;
        const double source_position = static_cast<double>(frame) * speed;
        const std::uint32_t index =
            std::min(static_cast<std::uint32_t>(std::floor(source_position)), slice_len - 1);
        const auto fraction =
            static_cast<float>(std::clamp(source_position - static_cast<double>(index), 0.0, 1.0));
        const auto fade_f = static_cast<float>(fade);
        const float gain = std::min({static_cast<float>(frame) / fade_f,
                                     static_cast<float>(len - frame) / fade_f, 1.0F}) *
                           level;
        const std::size_t size = ring_left.size();
        const std::size_t here = static_cast<std::size_t>((start + index) % size);
        const std::size_t after = index + 1 < slice_len ? (here + 1 == size ? 0 : here + 1) : here;
        left = (ring_left[here] + (ring_left[after] - ring_left[here]) * fraction) * gain;
        right = (ring_right[here] + (ring_right[after] - ring_right[here]) * fraction) * gain;
    }
};

class Hiccup final : public DeviceBase<DESCRIPTOR> {
public:
    explicit Hiccup(const AudioConfig& config)
        : rate_(config.device_rate()),
          fade_len_(static_cast<std::uint32_t>(std::ceil(0.002 * rate_))),
          ring_left_(device::zeroed_buffer<float>(ring_length(config.buffer_rate()))),
          ring_right_(device::zeroed_buffer<float>(ring_left_.size())),
          capacity_(static_cast<std::uint32_t>(std::max<std::int64_t>(
              static_cast<std::int64_t>(ring_left_.size()) - 2 * fade_len_ - 4, 1))),
          mix_(initial(Mix) / 100.0F, ramp_length(Mix, rate_)),
          // At 120 beats a minute until the first block gives the tempo.
          samples_per_tick_(rate_ / ticks_per_second(120.0)) {
        for_each_default([this](std::uint32_t id, float value) { set_param(id, value); });
        open_sweep();
    }

    void process(const BlockContext& context, std::span<const DeviceEvent> events,
                 DeviceIo io) noexcept override {
        const std::uint32_t n = block_frames(context, io);
        Grid grid = begin_block(context, n);
        handle_capture_event(grid.start_tick);

        const std::uint32_t last = n == 0 ? 0 : n - 1;
        std::uint32_t pos = 0;
        std::size_t next_event = 0;
        while (true) {
            const std::optional<std::uint32_t> due = next_grid_point(grid, pos, n);
            if (next_event < events.size()) {
                const DeviceEvent& event = events[next_event];
                const std::uint32_t at = std::clamp(event.frame, pos, std::max(pos, last));
                // An event at the same frame as a grid point comes first.
                if (!due || at <= *due) {
                    render(io, pos, at);
                    pos = std::max(pos, at);
                    ++next_event;
                    if (event.kind == DeviceEvent::Kind::ParamChange) {
                        apply_in_block(event, grid, pos, context.playing);
                    }
                    continue;
                }
            }
            if (!due) {
                render(io, pos, n);
                return;
            }
            render(io, pos, *due);
            pos = std::max(pos, *due);
            draw_at(grid, *due);
        }
    }

    void set_param(std::uint32_t id, float value) noexcept override {
        const std::optional<float> conformed = conform(id, value);
        if (!conformed) {
            return;
        }
        const float v = *conformed;
        switch (id) {
            case Interval:
                interval_ = whole(v);
                break;
            case Chance:
                chance_ = whole(v);
                break;
            case Seed:
                seed_ = whole(v);
                break;
            case Capture: {
                const bool on = v >= 0.5F;
                if (on != capture_param_) {
                    capture_param_ = on;
                    capture_event_ = on ? CaptureEvent::On : CaptureEvent::Off;
                }
                break;
            }
            case Size:
                size_ = whole(v);
                break;
            case Gate:
                gate_ = v;
                break;
            case Variation:
                variation_ = static_cast<Variations>(std::min<std::uint32_t>(whole(v), 2));
                break;
            case Decay:
                decay_factor_ = 1.0F - v / 100.0F;
                break;
            case Filter:
                filter_ = static_cast<SweepKind>(std::min<std::uint32_t>(whole(v), 2));
                break;
            case Pitch:
                speed_ =
                    SPEEDS[static_cast<std::size_t>(std::clamp(std::lround(v) + 12L, 0L, 24L))];
                break;
            case Mode:
                mode_ = static_cast<Modes>(std::min<std::uint32_t>(whole(v), 2));
                break;
            case Mix:
                mix_.set_target(v / 100.0F);
                break;
            default:
                break;
        }
    }

    void reset() noexcept override {
        capturing_ = false;
        tail_left_ = 0;
        was_playing_ = false;
        capture_event_ = CaptureEvent::None;
        position_valid_ = false;
        mix_.reset();
        dry_level_ = mode_ == Modes::RepeatsOnly ? 0.0F : 1.0F;
        filter_left_.clear();
        filter_right_.clear();
        // The sweep opens again as it was built, so no trace of the last capture's filter stays.
        open_sweep();
    }

private:
    enum class CaptureEvent : std::uint8_t { Off, On, None };

    // Where the tempo grid stands within one block.
    struct Grid {
        // The song position of the block's first frame.
        double start_tick = 0.0;
        // The grid's step in ticks.
        double step_ticks = 1.0;
        std::int64_t index = 0;
        // A grid point this far before the block's first frame still counts, in samples.
        double first_bound = -EPSILON;
        bool on = false;
        // A tempo beyond any song's could put every grid point of a long stretch into one sample.
        std::uint32_t points_left = 0;
    };

    // The bookkeeping at the start of a block: tempo, meter, a stop, a jump of the song position,
    // and the first grid point that the block may hold.
    Grid begin_block(const BlockContext& context, std::uint32_t n) noexcept {
        const double per_tick = rate_ / ticks_per_second(context.tempo);
        if (per_tick > 0.0 && std::isfinite(per_tick)) {
            samples_per_tick_ = per_tick;
        }
        numerator_ = context.numerator;
        denominator_ = context.denominator;

        if (was_playing_ && !context.playing) {
            end_capture();
        }
        was_playing_ = context.playing;

        Grid grid;
        grid.start_tick = std::isfinite(context.tick) ? context.tick : 0.0;
        const bool ok = context.playing && std::abs(grid.start_tick) < 1e12;
        grid.on = ok && n > 0;
        const bool jump =
            grid.on && (!position_valid_ || std::abs(grid.start_tick - expected_tick_) > 0.001);
        if (jump && capturing_ && !manual_ && elapsed_ < 2) {
            capturing_ = false;
        }
        // After a jump a grid point just under one sample before the block still counts.
        grid.first_bound = jump ? -0.999999 : -EPSILON;
        grid.step_ticks = interval_ticks(interval_, numerator_, denominator_);
        grid.index =
            grid.on ? first_grid_index(grid.start_tick, grid.step_ticks, grid.first_bound) : 0;
        grid.points_left = n;
        position_valid_ = ok;
        expected_tick_ = grid.start_tick + static_cast<double>(n) / samples_per_tick_;
        return grid;
    }

    [[nodiscard]] double grid_offset(const Grid& grid, std::int64_t index) const noexcept {
        return (static_cast<double>(index) * grid.step_ticks - grid.start_tick) * samples_per_tick_;
    }

    // The frame of the next grid point at or after `pos`, when the block holds one.
    [[nodiscard]] std::optional<std::uint32_t> next_grid_point(Grid& grid, std::uint32_t pos,
                                                               std::uint32_t n) const noexcept {
        if (!grid.on || grid.points_left == 0) {
            return std::nullopt;
        }
        const double bound = pos == 0 ? grid.first_bound : static_cast<double>(pos) - EPSILON;
        double offset = grid_offset(grid, grid.index);
        while (std::isfinite(offset) && offset < bound) {
            offset = grid_offset(grid, ++grid.index);
        }
        if (!std::isfinite(offset) || offset >= static_cast<double>(n) - EPSILON) {
            return std::nullopt;
        }
        return static_cast<std::uint32_t>(
            std::min<double>(std::max(std::floor(offset + EPSILON), 0.0), n - 1.0));
    }

    // The seeded draw of a grid point: it depends on the seed and the grid index alone. While a
    // manual capture runs, grid points are lost.
    void draw_at(Grid& grid, std::uint32_t at) noexcept {
        if (!(capturing_ && manual_)) {
            const auto index = static_cast<std::uint64_t>(grid.index);
            const std::uint64_t roll = draw(draw(index ^ draw(seed_))) % 100;
            if (roll < chance_) {
                // The capture ends at the next grid point at the latest.
                const double next = grid_offset(grid, grid.index + 1);
                std::optional<std::uint64_t> cap;
                if (std::isfinite(next)) {
                    const double distance = std::floor(next + EPSILON) - at;
                    cap = distance < 1.0 ? 1 : saturating_cast<std::uint64_t>(distance);
                }
                start_capture(false, index, cap);
            }
        }
        ++grid.index;
        --grid.points_left;
    }

    // A parameter change inside the block: a new interval moves the grid at once, and `capture`
    // acts at the event's song position.
    void apply_in_block(const DeviceEvent& event, Grid& grid, std::uint32_t pos,
                        bool playing) noexcept {
        const std::uint32_t before = interval_;
        set_param(event.id, event.value);
        const double frames = pos;
        if (grid.on && interval_ != before) {
            grid.step_ticks = interval_ticks(interval_, numerator_, denominator_);
            grid.index = first_grid_index(grid.start_tick, grid.step_ticks, frames - EPSILON);
        }
        handle_capture_event(playing ? grid.start_tick + frames / samples_per_tick_
                                     : grid.start_tick);
    }

    // Twelve seconds and room for the fades either side.
    [[nodiscard]] static std::size_t ring_length(float buffer_rate) noexcept {
        const double rate = buffer_rate;
        const double fade = std::max(std::ceil(0.002 * rate), 1.0);
        return static_cast<std::size_t>(std::ceil(12.0 * rate) + 2.0 * fade + 4.0);
    }

    // The smallest grid index whose sample offset from `start_tick` is at least `bound`.
    [[nodiscard]] std::int64_t first_grid_index(double start_tick, double step_ticks,
                                                double bound) const noexcept {
        const double guess = std::clamp(
            std::ceil((bound / samples_per_tick_ + start_tick) / step_ticks), -1e15, 1e15);
        auto index = static_cast<std::int64_t>(std::isfinite(guess) ? guess : 0.0);
        const auto offset = [&](std::int64_t at) {
            return (static_cast<double>(at) * step_ticks - start_tick) * samples_per_tick_;
        };
        for (int step = 0; step < 4 && offset(index) < bound; ++step) {
            ++index;
        }
        for (int step = 0; step < 4 && offset(index - 1) >= bound; ++step) {
            --index;
        }
        return index;
    }

    void handle_capture_event(double position) noexcept {
        if (capture_event_ == CaptureEvent::On) {
            const double floored = std::clamp(std::floor(position), -9e15, 9e15);
            const std::uint64_t key =
                std::isfinite(position)
                    ? static_cast<std::uint64_t>(static_cast<std::int64_t>(floored)) ^ (1ULL << 63U)
                    : 1ULL << 63U;
            start_capture(true, key, std::nullopt);
        } else if (capture_event_ == CaptureEvent::Off && capturing_ && manual_) {
            end_capture();
        }
        capture_event_ = CaptureEvent::None;
    }

    // A repeat that is cut short goes on as a 2 ms tail.
    void keep_tail() noexcept {
        if (capturing_ && repeat_count_ >= 1 && voice_.sounding()) {
            tail_ = voice_;
            tail_left_ = fade_len_;
        }
    }

    void start_capture(bool manual, std::uint64_t key, std::optional<std::uint64_t> cap) noexcept {
        keep_tail();
        const double slice =
            std::round(samples_per_tick_ * size_ticks(size_, numerator_, denominator_));
        slice_len_ =
            static_cast<std::uint32_t>(std::clamp(slice, 1.0, static_cast<double>(capacity_)));
        double gate = std::round(interval_ticks(interval_, numerator_, denominator_) *
                                 static_cast<double>(gate_) / 100.0 * samples_per_tick_);
        gate = std::isfinite(gate) ? std::clamp(gate, 1.0, 1e15) : 1.0;
        gate_len_ = static_cast<std::uint64_t>(gate);

        elapsed_ = 0;
        slice_start_ = write_pos_;
        if (manual) {
            gate_end_ = NO_END;
        } else {
            gate_end_ = cap ? std::min(gate_len_, std::max<std::uint64_t>(*cap, 1)) : gate_len_;
        }
        key_ = key;
        next_repeat_ = slice_len_;
        voice_ = {};
        repeat_count_ = 0;
        halvings_ = 0;
        at_length_ = 0;
        level_ = 1.0F;
        capturing_ = true;
        manual_ = manual;
    }

    void end_capture() noexcept {
        keep_tail();
        capturing_ = false;
    }

    void start_repeat() noexcept {
        const auto min_len = std::max<std::uint32_t>(
            std::min(std::max(static_cast<std::uint32_t>(std::lround(rate_ * 0.04)),
                              static_cast<std::uint32_t>(std::lround(slice_len_ * 0.125))),
                     std::max<std::uint32_t>(slice_len_, 1)),
            1);
        repeat_count_ = saturating_add(repeat_count_, 1U);

        std::uint32_t length = slice_len_;
        if (variation_ == Variations::Shorter) {
            if (at_length_ >= (2U << std::min(halvings_, 16U)) &&
                (slice_len_ >> std::min(halvings_ + 1, 31U)) >= min_len) {
                ++halvings_;
                at_length_ = 0;
            }
            ++at_length_;
            length = slice_len_ >> std::min(halvings_, 31U);
        } else if (variation_ == Variations::Random) {
            const std::uint64_t r = draw(repeat_count_ ^ draw(key_ ^ draw(seed_)));
            length = std::max(slice_len_ >> (r % 3), min_len);
        }
        length = length == 0 ? 1 : std::min(length, std::max<std::uint32_t>(slice_len_, 1));

        level_ = dsp::flush(std::clamp(decay_factor_, 0.0F, 1.0F) * level_);

        std::uint64_t played = length;
        if (speed_ > 1.0) {
            // A raised repeat ends when the slice runs out.
            const auto through =
                static_cast<std::uint64_t>(std::floor(static_cast<double>(slice_len_) / speed_));
            played = std::min<std::uint64_t>(length, std::max<std::uint64_t>(through, 1));
        }
        played = std::min(played, gate_end_ - elapsed_);

        const std::uint32_t fade = std::max(std::min(fade_len_, length / 4), 1U);
        voice_ = {slice_start_, speed_, slice_len_, 0, static_cast<std::uint32_t>(played),
                  fade,         level_};
        next_repeat_ = saturating_add(elapsed_, static_cast<std::uint64_t>(length));

        if (repeat_count_ == 1) {
            filter_kind_ = filter_;
        }
        // The sweep's cutoff moves from its start to its end as the gate goes by, evenly in pitch.
        const bool high = filter_kind_ == SweepKind::HighPass;
        const double start_hz = high ? 20.0 : 20000.0;
        const double end_hz = high ? 2000.0 : 200.0;
        const double gate_progress =
            std::min(1.0, static_cast<double>(elapsed_) /
                              static_cast<double>(std::max<std::uint64_t>(gate_len_, 1)));
        const double cutoff_hz =
            std::clamp(start_hz * std::pow(end_hz / start_hz, gate_progress), 10.0, 0.45 * rate_);
        const auto target = static_cast<float>(dsp::tan_pi(cutoff_hz / rate_));
        filter_g_steps_ = fade;
        filter_g_step_ = (target - filter_g_) / static_cast<float>(fade);
    }

    void open_sweep() noexcept {
        filter_g_ = static_cast<float>(
            std::tan(std::numbers::pi * std::min(0.45 * rate_, 20000.0) / rate_));
        filter_g_step_ = 0.0F;
        filter_g_steps_ = 0;
        sweep_coefficients();
    }

    void sweep_coefficients() noexcept {
        const float a1 = 1.0F / (1.0F + filter_g_ * (filter_g_ + SQRT2));
        const float a2 = filter_g_ * a1;
        sweep_ = {a1, a2, filter_g_ * a2, SQRT2};
    }

    [[nodiscard]] float swept(StateVariableFilter& state, float repeat) const noexcept {
        const SvfOutput out = state.tick(repeat, sweep_);
        switch (filter_kind_) {
            case SweepKind::HighPass:
                return out.high;
            case SweepKind::LowPass:
                return out.low;
            case SweepKind::Off:
                break;
        }
        return repeat;
    }

    void render(DeviceIo io, std::uint32_t begin, std::uint32_t end) noexcept {
        const std::size_t ring_size = ring_left_.size();
        const float dry_step = 1.0F / static_cast<float>(fade_len_);
        for (std::uint32_t frame = begin; frame < end; ++frame) {
            const float mix = std::clamp(mix_.next(), 0.0F, 1.0F);
            const float in_left = dsp::clean_input(io.left[frame]);
            const float in_right = dsp::clean_input(io.right[frame]);
            float dry_target = mode_ == Modes::RepeatsOnly ? 0.0F : 1.0F;
            float repeat_left = 0.0F;
            float repeat_right = 0.0F;

            if (capturing_) {
                const std::uint64_t back = gate_end_ > fade_len_ ? gate_end_ - fade_len_ : 0;
                if (elapsed_ < slice_len_) {
                    ring_left_[write_pos_] = in_left;
                    ring_right_[write_pos_] = in_right;
                    write_pos_ = write_pos_ + 1 == ring_size ? 0 : write_pos_ + 1;
                    if (mode_ == Modes::RepeatsOnly) {
                        // The slice is heard as it is captured.
                        dry_target = elapsed_ < back ? mix : 0.0F;
                    }
                } else {
                    if (elapsed_ >= next_repeat_) {
                        start_repeat();
                    }
                    voice_.next(ring_left_, ring_right_, repeat_left, repeat_right);
                    if (mode_ == Modes::Insert) {
                        dry_target = elapsed_ < back ? 1.0F - mix : 1.0F;
                    } else if (mode_ == Modes::RepeatsOnly) {
                        dry_target = 0.0F;
                    }
                }
                ++elapsed_;
                if (elapsed_ >= gate_end_) {
                    capturing_ = false;
                }
            }

            if (tail_left_ > 0) {
                float tail_out_left = 0.0F;
                float tail_out_right = 0.0F;
                tail_.next(ring_left_, ring_right_, tail_out_left, tail_out_right);
                const float share = static_cast<float>(tail_left_) / static_cast<float>(fade_len_);
                repeat_left += tail_out_left * share;
                repeat_right += tail_out_right * share;
                --tail_left_;
            }

            if (filter_g_steps_ > 0) {
                filter_g_ += filter_g_step_;
                --filter_g_steps_;
                sweep_coefficients();
            }
            repeat_left = swept(filter_left_, repeat_left);
            repeat_right = swept(filter_right_, repeat_right);

            dry_level_ += std::clamp(dry_target - dry_level_, -dry_step, dry_step);
            io.left[frame] = dsp::flush(repeat_left * mix + in_left * dry_level_);
            io.right[frame] = dsp::flush(repeat_right * mix + in_right * dry_level_);
        }
    }

    float rate_;
    std::uint32_t fade_len_;
    std::vector<float> ring_left_;
    std::vector<float> ring_right_;
    std::uint32_t capacity_;
    ParamSmoother mix_;
    double samples_per_tick_;

    bool position_valid_ = false;
    double expected_tick_ = 0.0;
    std::uint64_t elapsed_ = 0;
    std::uint64_t slice_start_ = 0;
    std::uint64_t gate_end_ = 0;
    std::uint64_t gate_len_ = 0;
    std::uint64_t key_ = 0;
    std::uint64_t next_repeat_ = 0;
    Voice voice_;
    std::uint32_t slice_len_ = 0;
    std::uint32_t repeat_count_ = 0;
    std::uint32_t halvings_ = 0;
    std::uint32_t at_length_ = 0;
    float level_ = 1.0F;
    bool capturing_ = false;
    bool manual_ = false;
    std::size_t write_pos_ = 0;

    Voice tail_;
    std::uint32_t tail_left_ = 0;
    StateVariableFilter filter_left_;
    StateVariableFilter filter_right_;
    SweepKind filter_kind_ = SweepKind::Off;
    float filter_g_ = 0.0F;
    float filter_g_step_ = 0.0F;
    std::uint32_t filter_g_steps_ = 0;
    SvfCoefficients sweep_;

    // The parameters, which the constructor sets to their defaults.
    std::uint32_t interval_ = 0;
    std::uint32_t chance_ = 0;
    std::uint32_t seed_ = 0;
    std::uint32_t size_ = 0;
    float gate_ = 0.0F;
    Variations variation_ = Variations::Fixed;
    float decay_factor_ = 0.0F;
    SweepKind filter_ = SweepKind::Off;
    double speed_ = 0.0;
    Modes mode_ = Modes::Layer;
    float dry_level_ = 1.0F;
    std::uint8_t numerator_ = 4;
    std::uint8_t denominator_ = 4;
    bool capture_param_ = false;
    bool was_playing_ = false;
    CaptureEvent capture_event_ = CaptureEvent::None;
};

}  // namespace

const DeviceDescriptor DESCRIPTOR{
    .kind = static_cast<std::uint32_t>(DeviceKind::Hiccup),
    .id = "norva.hiccup",
    .name = "Hiccup",
    .role = DeviceRole::Effect,
    .params = PARAMS,
    .state_bytes = 18438560,
};

Result<std::unique_ptr<DeviceProcessor>, CodecError> create(const AudioConfig& config) {
    return device::construct<Hiccup>(config);
}

}  // namespace norva::hiccup
