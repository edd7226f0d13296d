// The chorus, ensemble and vibrato: one or three delay taps moving with a sine or a triangle, free
// or on the song position. When a setting or the position changes, each tap's centre is solved
// again from its current delay and then glides, so that no change bends the pitch.
// Audio thread, but for the constructor.
#include "engine/devices/bloom.hpp"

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
#include "engine/time/ticks.hpp"

namespace norva::bloom {

namespace {

enum Param : std::uint32_t {
    Mode,
    Sync,
    Rate,
    Division,
    Depth,
    Delay,
    Shape,
    StereoPhase,
    Feedback,
    Tone,
    Mix,
};

constexpr std::array<std::string_view, 3> MODES{"chorus", "ensemble", "vibrato"};
constexpr std::array<std::string_view, 10> DIVISIONS{
    "thirty_second", "sixteenth", "eighth_triplet", "eighth", "quarter_triplet",
    "eighth_dotted", "quarter",   "quarter_dotted", "half",   "whole"};
constexpr std::array<std::string_view, 2> SHAPES{"sine", "triangle"};

// One parameter a row, in display order.
// clang-format off
constexpr std::array PARAMS{
    param(Mode, "mode").choices(MODES)
        .doc("Chorus: one moving copy mixed with the dry sound. Ensemble: three copies a third of "
             "a cycle apart, wider. Vibrato: the moving copy alone, no dry sound, so the pitch "
             "wavers (mix does not act)."),
    param(Sync, "sync").choices(device::LFO_SYNCS)
        .doc("Whether the movement runs at its own rate in hertz (free) or follows the project "
             "tempo (synced), cycles counted from the start of the song."),
    param(Rate, "rate").range(0.05, 10).initial(0.8).hertz().logarithmic()
        .doc("Speed of the movement in free mode, in cycles per second, from 0.05 to 10 Hz."),
    param(Division, "division").choices(DIVISIONS).initial(9)
        .doc("Length of one cycle in synced mode, as a note value of the project tempo: 1/32 to a "
             "whole note, with triplets (T) and dotted values (.)."),
    param(Depth, "depth").range(0, 100).initial(40).percent()
        .doc("How far the delay moves, from 0 to 100 %: at 100 % it sweeps 10 ms above the delay "
             "setting and back. More depth, more pitch movement; synced cycles faster than 10 Hz "
             "sweep less. A change never bends the pitch."),
    param(Delay, "delay").range(0.001, 0.03).initial(0.012).seconds().logarithmic()
        .doc("Shortest delay of the moving copies, from 1 to 30 ms: 5 to 20 ms for a chorus; below "
             "5 ms, with feedback, a soft flanger. A change moves there slowly, without a pitch "
             "bend."),
    param(Shape, "shape").choices(SHAPES)
        .doc("Shape of the movement: sine (smooth) or triangle (the delay moves at a steady speed, "
             "so the pitch sits a little sharp, then a little flat)."),
    param(StereoPhase, "stereo_phase").range(0, 180).initial(90)
        .doc("Offset of the right channel's movement, from 0 to 180 degrees: 0 keeps both channels "
             "alike, 180 moves them in opposition, the widest."),
    param(Feedback, "feedback").range(-90, 90).smoothing(0.02).percent()
        .doc("Share of the moving copy fed back into the delay, from -90 % to +90 %: a metallic, "
             "resonant edge; negative values hollow the sound."),
    param(Tone, "tone").range(20, 2000).initial(20).smoothing(0.02).hertz().logarithmic()
        .doc("High-pass on the moving copies, from 20 Hz to 2 kHz: higher keeps the low end clean "
             "and steady."),
    param(Mix, "mix").range(0, 1).initial(0.5).smoothing(0.02)
        .doc("Balance between the dry sound (0) and the moving copies (1), in chorus and ensemble. "
             "Vibrato has no dry sound."),
};
// clang-format on

constexpr std::size_t TAPS = 3;
// The 10 ms full-depth sweep at a 10 Hz cycle: faster cycles sweep less.
constexpr double SWEEP_LIMIT = 0.31415925833697256;
constexpr double MOST_CENTRE_GLIDE = 0.003;
constexpr double MOST_DELAY_GLIDE = 0.5;
// Taps glide only while sound runs through the line: after as much silence as the line holds,
// 40 ms and 4 samples (40.5 ms at 8 kHz), they take their places at once.
constexpr double SILENCE_BEFORE_PLACING_SECONDS = 0.0405;

[[nodiscard]] double division_ticks(std::uint64_t division) noexcept {
    return division <= 9 ? device::lfo_cycle_ticks(static_cast<std::uint32_t>(division), 4, 4)
                         : static_cast<double>(PPQ) / 8;
}

[[nodiscard]] double movement(bool triangle, double u) noexcept {
    if (!std::isfinite(u)) {
        return 0.0;
    }
    const double v = u - std::floor(u);
    if (!triangle) {
        return dsp::sin_turns(v);
    }
    if (v < 0.25) {
        return 4.0 * v;
    }
    return v < 0.75 ? 2.0 - 4.0 * v : 4.0 * v - 4.0;
}

struct Channel {
    std::vector<float> line;
    std::array<double, TAPS> delay{};
    std::array<double, TAPS> centre{};
    float tone_state = 0.0F;
};

class Bloom final : public DeviceBase<DESCRIPTOR> {
public:
    explicit Bloom(const AudioConfig& config)
        : rate_(config.device_rate()),
          max_delay_(std::ceil(0.04 * config.buffer_rate())),
          length_(static_cast<std::size_t>(max_delay_) + 4),
          feedback_(smoother(Feedback, rate_)),
          tone_(smoother(Tone, rate_)),
          mix_(smoother(Mix, rate_)),
          dry_weight_(1.0F, feedback_.ramp_samples()),
          ensemble_weight_(0.0F, feedback_.ramp_samples()),
          silent_run_(length_) {
        left_.line = device::zeroed_buffer<float>(length_);
        right_.line = device::zeroed_buffer<float>(length_);
        set_gains(initial(Mix));
        tone_coef_ = tone_coefficient(initial(Tone));
    }

    void process(const BlockContext& context, std::span<const DeviceEvent> events,
                 DeviceIo io) noexcept override {
        begin_block(context);
        split_at_param_changes(
            block_frames(context, io), events, *this,
            [&](std::uint32_t begin, std::uint32_t end) { render(io, begin, end); });
    }

    void set_param(std::uint32_t id, float value) noexcept override {
        const std::optional<float> conformed = conform(id, value);
        if (!conformed) {
            return;
        }
        const float v = *conformed;
        switch (id) {
            case Mode:
                dry_weight_.set_target(v >= 2.0F ? 0.0F : 1.0F);
                ensemble_weight_.set_target(v == 1.0F ? 1.0F : 0.0F);
                break;
            case Sync:
                sync_ = v >= 0.5F;
                retarget_ = true;
                break;
            case Rate:
                rate_hz_ = v;
                break;
            case Division:
                division_ = saturating_cast<std::uint64_t>(v);
                retarget_ = true;
                break;
            case Depth:
                depth_ = v * 0.01F;
                break;
            case Delay:
                delay_s_ = v;
                break;
            case Shape:
                triangle_ = v >= 0.5F;
                retarget_ = true;
                break;
            case StereoPhase:
                stereo_ = static_cast<double>(v) / 360.0;
                retarget_ = true;
                break;
            case Feedback:
                feedback_.set_target(v);
                break;
            case Tone:
                tone_.set_target(v);
                break;
            case Mix:
                mix_.set_target(v);
                break;
            default:
                break;
        }
    }

    void reset() noexcept override {
        // The lines keep their samples, but nothing older than `written` is ever read.
        written_ = 0;
        left_.tone_state = 0.0F;
        right_.tone_state = 0.0F;
        for (ParamSmoother* smoother :
             {&feedback_, &tone_, &mix_, &dry_weight_, &ensemble_weight_}) {
            smoother->reset();
        }
        tone_coef_ = tone_coefficient(tone_.target());
        cached_tone_ = tone_.target();
        set_gains(mix_.target());
        silent_run_ = length_;
        phase_ = 0.0;
        anchor_tick_ = 0.0;
        anchor_samples_ = 0;
        ticks_per_sample_ = 0.0;
        anchor_valid_ = false;
        playing_ = false;
        snap_ = true;
    }

private:
    void set_gains(float mix) noexcept {
        cached_mix_ = mix;
        if (!(mix > 0.0F)) {
            dry_gain_ = 1.0F;
            wet_gain_ = 0.0F;
        } else if (mix >= 1.0F) {
            dry_gain_ = 0.0F;
            wet_gain_ = 1.0F;
        } else {
            const double angle = static_cast<double>(mix) * std::numbers::pi / 2.0;
            dry_gain_ = static_cast<float>(std::cos(angle));
            wet_gain_ = static_cast<float>(std::sin(angle));
        }
    }

    [[nodiscard]] float tone_coefficient(float hz) const noexcept {
        const double limited = std::clamp(static_cast<double>(hz), 1.0, 0.45 * rate_);
        const double g = dsp::tan_pi(limited / rate_);
        return static_cast<float>(g / (1.0 + g));
    }

    [[nodiscard]] double anchored_position() const noexcept {
        return (anchor_tick_ + static_cast<double>(anchor_samples_) * ticks_per_sample_) /
               division_ticks(division_);
    }

    void begin_block(const BlockContext& context) noexcept {
        const double before = playing_ && sync_ ? anchored_position() : phase_;
        double t = ticks_per_second(context.tempo) / rate_;
        if (!(t > 0.0) || !std::isfinite(t)) {
            t = 0.0;
        }
        double after = phase_;
        started_ = false;
        if (context.playing) {
            started_ = !playing_;
            playing_ = true;
            if (started_) {
                phase_ = 0.0;
            }
            const double position = std::isfinite(context.tick) ? context.tick : 0.0;
            const double predicted =
                anchor_tick_ + static_cast<double>(anchor_samples_) * ticks_per_sample_;
            if (t != ticks_per_sample_ || !anchor_valid_ ||
                !(std::abs(position - predicted) <= 1.0)) {
                anchor_tick_ = position;
                anchor_samples_ = 0;
                ticks_per_sample_ = t;
                anchor_valid_ = true;
            }
            after = sync_ ? anchored_position() : phase_;
        } else {
            anchor_valid_ = false;
            playing_ = false;
            ticks_per_sample_ = t;
        }
        // A jump by other than whole cycles moves every tap: solve the centres again.
        const double moved = after - before;
        if (std::abs(moved - std::round(moved)) > 1e-9) {
            retarget_ = true;
        }
        if (started_ && silent_run_ >= length_) {
            snap_ = true;
            left_.tone_state = 0.0F;
            right_.tone_state = 0.0F;
        }
    }

    // The sample written `back` samples ago; silence before the first write.
    [[nodiscard]] float written_ago(const Channel& channel, std::size_t back) const noexcept {
        if (written_ < back) {
            return 0.0F;
        }
        return channel.line[(write_index_ + length_ - back) % length_];
    }

    // Catmull-Rom between the two samples either side of `delay`, which is at least 2.
    [[nodiscard]] float cubic_read(const Channel& channel, double delay) const noexcept {
        const auto n = static_cast<std::size_t>(delay);
        const auto f = static_cast<float>(delay - static_cast<double>(n));
        const float q0 = written_ago(channel, n - 1);
        const float q1 = written_ago(channel, n);
        const float q2 = written_ago(channel, n + 1);
        const float q3 = written_ago(channel, n + 2);
        return q1 + f * (0.5F * (q2 - q0) + f * ((q0 - 2.5F * q1 + 2.0F * q2 - 0.5F * q3) +
                                                 f * (1.5F * (q1 - q2) + 0.5F * (q3 - q0))));
    }

    // Moves one tap towards the centre `target`, keeping its delay continuous when it glides.
    void move_tap(double& centre, double& delay, double w, double m, double target, bool glide,
                  bool retarget) const noexcept {
        if (!glide) {
            centre = target;
        } else {
            double base = centre;
            if (retarget) {
                base = delay - m * w;
                if (base - m < 2.0 && w + 1.0 > 1e-6) {
                    base = (2.0 * w + delay) / (w + 1.0);
                } else if (m + base > max_delay_ && 1.0 - w > 1e-6) {
                    base = (delay - max_delay_ * w) / (1.0 - w);
                }
                if (!std::isfinite(base)) {
                    base = target;
                }
            }
            centre = base + std::clamp(target - base, -MOST_CENTRE_GLIDE, MOST_CENTRE_GLIDE);
        }
        double excursion = m;
        for (const double room : {max_delay_ - centre, centre - 2.0}) {
            if (!std::isnan(room)) {
                excursion = std::min(excursion, room);
            }
        }
        excursion = std::max(excursion, 0.0);
        double next = std::clamp(centre + excursion * w, 2.0, max_delay_);
        if (glide) {
            next = std::clamp(next, delay - MOST_DELAY_GLIDE, delay + MOST_DELAY_GLIDE);
        }
        delay = next;
    }

    void render(DeviceIo io, std::uint32_t begin, std::uint32_t end) noexcept {
        const double cycle = division_ticks(division_);
        const double cycles_per_sample = sync_ ? ticks_per_sample_ / cycle : rate_hz_ / rate_;
        const double sweep_limit = cycles_per_sample > 0.0
                                       ? SWEEP_LIMIT / (std::numbers::pi * cycles_per_sample)
                                       : std::numeric_limits<double>::infinity();
        double free_step = sync_ && !playing_ ? ticks_per_sample_ / cycle : rate_hz_ / rate_;
        free_step = std::isfinite(free_step) ? std::clamp(free_step, 0.0, 0.5) : 0.0;

        for (std::uint32_t frame = begin; frame < end; ++frame) {
            const float fb = std::clamp(feedback_.next() * 0.01F, -0.9F, 0.9F);
            const float mix = mix_.next();
            if (mix != cached_mix_) {
                set_gains(mix);
            }
            const float tone = tone_.next();
            if (tone != cached_tone_) {
                tone_coef_ = tone_coefficient(tone);
                cached_tone_ = tone;
            }
            const float dw = std::clamp(dry_weight_.next(), 0.0F, 1.0F);
            const float e = std::clamp(ensemble_weight_.next(), 0.0F, 1.0F);
            const bool extra = e > 0.0F || ensemble_weight_.ramping();
            const bool ensemble_started = extra && !ensemble_active_;
            ensemble_active_ = extra;

            const double m =
                0.5 * std::min(static_cast<double>(depth_) * 0.01 * rate_, sweep_limit);
            const bool retarget = retarget_ || m != half_sweep_;
            half_sweep_ = m;
            retarget_ = false;

            const double p = sync_ && playing_ ? anchored_position() : phase_;
            const double target = static_cast<double>(delay_s_) * rate_ + m;
            const float main_weight = 1.0F - 2.0F * e / 3.0F;
            const float extra_weight = e / 3.0F;
            const bool jump = snap_ || silent_run_ >= length_;
            const std::size_t taps = extra ? TAPS : 1;

            std::array<float, 2> wet{};
            std::array<Channel*, 2> channels{&left_, &right_};
            for (std::size_t c = 0; c < 2; ++c) {
                Channel& channel = *channels[c];
                const double start = c == 0 ? p : p + stereo_;
                for (std::size_t k = 0; k < taps; ++k) {
                    const double w = movement(triangle_, start + static_cast<double>(k) / 3.0);
                    const bool glide = !jump && (k == 0 || !ensemble_started);
                    move_tap(channel.centre[k], channel.delay[k], w, m, target, glide, retarget);
                }
                if (main_weight != 0.0F) {
                    wet[c] += main_weight * cubic_read(channel, channel.delay[0]);
                }
                if (extra && extra_weight != 0.0F) {
                    wet[c] += extra_weight * (cubic_read(channel, channel.delay[1]) +
                                              cubic_read(channel, channel.delay[2]));
                }
            }
            snap_ = false;

            bool silent = true;
            std::array<float*, 2> samples{&io.left[frame], &io.right[frame]};
            for (std::size_t c = 0; c < 2; ++c) {
                Channel& channel = *channels[c];
                const float v = (wet[c] - channel.tone_state) * tone_coef_;
                const float low = channel.tone_state + v;
                channel.tone_state = dsp::flush(low + v);
                const float high = wet[c] - low;

                const float x = dsp::clean_input(*samples[c]);
                const float fed =
                    dsp::flush(std::clamp(fb * high + x, -dsp::INPUT_LIMIT, dsp::INPUT_LIMIT));
                channel.line[write_index_] = fed;
                silent = silent && fed == 0.0F;
                *samples[c] =
                    dsp::flush(high * (dw * wet_gain_ + (1.0F - dw)) + x * dry_gain_ * dw);
            }
            silent_run_ = silent ? std::min(silent_run_ + 1, length_) : 0;
            write_index_ = write_index_ + 1 == length_ ? 0 : write_index_ + 1;
            written_ = std::min(written_ + 1, length_);

            if (playing_ && anchor_samples_ < std::numeric_limits<std::uint64_t>::max()) {
                ++anchor_samples_;
            }
            if (playing_ && sync_) {
                const double position = anchored_position();
                phase_ = std::isfinite(position) ? position - std::floor(position) : 0.0;
            } else {
                phase_ += free_step;
                if (phase_ >= 1.0) {
                    phase_ -= 1.0;
                }
            }
        }
    }

    float rate_;
    double max_delay_;
    std::size_t length_;
    Channel left_;
    Channel right_;
    ParamSmoother feedback_;
    ParamSmoother tone_;
    ParamSmoother mix_;
    ParamSmoother dry_weight_;
    ParamSmoother ensemble_weight_;
    std::size_t write_index_ = 0;
    std::size_t written_ = 0;
    std::uint64_t division_ = saturating_cast<std::uint64_t>(initial(Division));
    double stereo_ = static_cast<double>(initial(StereoPhase)) / 360.0;
    float dry_gain_ = 0.0F;
    float wet_gain_ = 0.0F;
    std::size_t silent_run_;
    double half_sweep_ = 0.0;
    double phase_ = 0.0;
    double anchor_tick_ = 0.0;
    std::uint64_t anchor_samples_ = 0;
    double ticks_per_sample_ = 0.0;
    bool anchor_valid_ = false;
    bool playing_ = false;
    bool started_ = false;
    float rate_hz_ = initial(Rate);
    float depth_ = 0.4F;
    float delay_s_ = initial(Delay);
    float cached_mix_ = initial(Mix);
    float cached_tone_ = initial(Tone);
    float tone_coef_ = 0.0F;
    bool sync_ = false;
    bool triangle_ = false;
    bool ensemble_active_ = false;
    bool retarget_ = false;
    bool snap_ = true;
};

}  // namespace

const DeviceDescriptor DESCRIPTOR{
    .kind = static_cast<std::uint32_t>(DeviceKind::Bloom),
    .id = "norva.bloom",
    .name = "Bloom",
    .role = DeviceRole::Effect,
    .params = PARAMS,
    .state_bytes = 61848,
    .glide_seconds = SILENCE_BEFORE_PLACING_SECONDS,
};

Result<std::unique_ptr<DeviceProcessor>, CodecError> create(const AudioConfig& config) {
    return device::construct<Bloom>(config);
}

}  // namespace norva::bloom
