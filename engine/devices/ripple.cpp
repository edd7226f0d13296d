// The phaser and flanger: a chain of up to twelve all-pass stages tapped after 4, 6, 8 or 12 of
// them, or a short interpolated delay, each with bounded feedback, swept by the shared LFO and
// envelope follower. Audio thread, but for the constructor.
#include "engine/devices/ripple.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "engine/devices/block_split.hpp"
#include "engine/devices/construct.hpp"
#include "engine/devices/device_base.hpp"
#include "engine/devices/dsp/fast_math.hpp"
#include "engine/devices/dsp/modulator.hpp"
#include "engine/devices/dsp/sample.hpp"
#include "engine/devices/dsp/smoother.hpp"

namespace norva::ripple {

namespace {

enum Param : std::uint32_t {
    Mode,
    Stages,
    Centre,
    Spread,
    Delay,
    Feedback,
    Polarity,
    Mix,
    LfoShape,
    LfoSync,
    LfoRate,
    LfoDivision,
    LfoPhase,
    LfoStereo,
    LfoDepth,
    LfoRestart,
    EnvAmount,
    EnvAttack,
    EnvRelease,
};

constexpr std::array<std::string_view, 2> MODES{"phaser", "flanger"};
constexpr std::array<std::string_view, 4> STAGE_CHOICES{"four", "six", "eight", "twelve"};
constexpr std::array<std::string_view, 2> POLARITIES{"positive", "negative"};

// One parameter a row, in display order.
// clang-format off
constexpr std::array PARAMS{
    param(Mode, "mode").choices(MODES)
        .doc("Phaser (a chain of all-pass stages: soft, vocal notches) or flanger (a short delay "
             "with feedback: a metallic comb). A change fades over 10 ms."),
    param(Stages, "stages").choices(STAGE_CHOICES)
        .doc("Phaser: number of all-pass stages, 4, 6, 8 or 12; each pair of stages adds one "
             "notch. A change fades over 10 ms."),
    param(Centre, "centre").range(20, 20000).initial(800).smoothing(0.02).hertz().logarithmic()
        .doc("Phaser: centre frequency of the stages, from 20 Hz up to 0.45 of the sample rate "
             "(about 19.8 kHz at 44.1 kHz): the middle the LFO and the envelope move the notches "
             "around."),
    param(Spread, "spread").range(0, 4).smoothing(0.02).octaves()
        .doc("Phaser: how far apart the stages sit around the centre, from 0 (all at the centre, "
             "evenly spaced notches) to 4 octaves (wider, uneven notches)."),
    param(Delay, "delay").range(0.0001, 0.02).initial(0.002).smoothing(0.02).seconds().logarithmic()
        .doc("Flanger: delay time, from 0.1 to 20 ms: the peaks of the comb sit every 1/delay "
             "hertz (1 kHz at 1 ms). The middle the LFO and the envelope move it around."),
    param(Feedback, "feedback").range(-95, 95).initial(30).smoothing(0.02).percent()
        .doc("Share of the effect fed back into its input, from -95 % to +95 %: sharper, ringing "
             "notches; negative feedback moves the peaks. Bounded: it never runs away."),
    param(Polarity, "polarity").choices(POLARITIES)
        .doc("Sign of the effect in the mix: positive, or negative (the notches move between the "
             "former ones; the flanger then cuts the lowest frequencies). A change fades over 10 "
             "ms."),
    param(Mix, "mix").range(0, 100).initial(100).smoothing(0.02).percent()
        .doc("How much of the effect joins the dry sound, from 0 (dry only) to 100 % (the dry "
             "sound and the effect in equal parts: that blend is what makes the notches and the "
             "comb)."),
    device::lfo_shape_row(LfoShape)
        .doc("Shape of the LFO that sweeps the notches: sine, triangle, rising saw, falling saw, "
             "square, or random (a new value at each cycle)."),
    device::lfo_sync_param(LfoSync),
    device::lfo_rate_param(LfoRate, 0.5),
    device::lfo_division_param(LfoDivision, 9),
    device::lfo_phase_row(LfoPhase)
        .doc("Where in its cycle the LFO starts, from 0 to 360 degrees: in synced mode, where in "
             "the bar the notches are highest."),
    device::lfo_stereo_row(LfoStereo)
        .doc("Offset of the right channel's LFO, from 0 to 180 degrees: at 180 the notches of the "
             "two channels move in opposition."),
    device::lfo_depth_row(LfoDepth).initial(2)
        .doc("How far the LFO sweeps the centre (phaser) or the delay (flanger) either side of its "
             "value, in octaves, from 0 (no sweep) to 5."),
    device::lfo_restart_param(LfoRestart),
    device::env_amount_row(EnvAmount)
        .doc("How far the level of the incoming sound moves the notches, in octaves at full level, "
             "from -5 (louder lowers them) to +5 (louder raises them); 0 for none."),
    device::env_attack_param(EnvAttack),
    device::env_release_param(EnvRelease),
};
// clang-format on

constexpr ModulatorParamIds MODULATOR_IDS{LfoShape,  LfoSync,   LfoRate,   LfoDivision,
                                          LfoPhase,  LfoStereo, LfoDepth,  LfoRestart,
                                          EnvAmount, EnvAttack, EnvRelease};

constexpr std::size_t MAX_STAGES = 12;
constexpr std::array<std::size_t, 4> STAGE_COUNTS{4, 6, 8, 12};
constexpr float STATE_LIMIT = 1e9F;

// Continuous with slope 1 at 2 and never above 4: with feedback under 0.95 the loop is bounded.
[[nodiscard]] float soft_limit(float x) noexcept {
    const float magnitude = std::abs(x);
    if (magnitude <= 2.0F) {
        return x;
    }
    return std::copysign(2.0F + 2.0F * (magnitude - 2.0F) / magnitude, x);
}

// A recursive value kept finite, bounded and free of denormals.
[[nodiscard]] float bounded(float x) noexcept {
    if (std::isnan(x)) {
        return 0.0F;
    }
    return dsp::flush(std::clamp(x, -STATE_LIMIT, STATE_LIMIT));
}

[[nodiscard]] float stage_offset(std::size_t stage, std::size_t count) noexcept {
    return static_cast<float>(stage) / static_cast<float>(count - 1) - 0.5F;
}

[[nodiscard]] std::size_t line_length(float buffer_rate) noexcept {
    return std::bit_ceil(static_cast<std::size_t>(std::floor(0.02 * buffer_rate)) + 4);
}

struct PhaserChannel {
    std::array<float, MAX_STAGES> coef{};
    std::array<float, MAX_STAGES> state{};
    float feedback = 0.0F;
};

class Ripple final : public DeviceBase<DESCRIPTOR> {
public:
    explicit Ripple(const AudioConfig& config)
        : rate_(config.device_rate()),
          smooth_len_(ramp_length(Centre, rate_)),
          fade_len_(ParamSmoother::ramp_length(0.01, rate_)),
          max_frequency_(std::max(0.45F * rate_, 20.0F)),
          line_left_(device::zeroed_buffer<float>(line_length(config.buffer_rate()))),
          line_right_(device::zeroed_buffer<float>(line_left_.size())),
          line_mask_(line_left_.size() - 1),
          max_delay_(static_cast<float>(line_left_.size() - 3)),
          centre_(smoother(Centre, rate_)),
          spread_(smoother(Spread, rate_)),
          delay_(smoother(Delay, rate_)),
          feedback_(initial(Feedback) / 100.0F, ramp_length(Feedback, rate_)),
          mix_(initial(Mix) / 100.0F, ramp_length(Mix, rate_)),
          polarity_(1.0F, fade_len_),
          phaser_weight_(1.0F, fade_len_),
          flanger_weight_(0.0F, fade_len_),
          modulator_(device::lfo_from_defaults(PARAMS, MODULATOR_IDS, rate_)) {
        tap_weights_ = {ParamSmoother(1.0F, fade_len_), ParamSmoother(0.0F, fade_len_),
                        ParamSmoother(0.0F, fade_len_), ParamSmoother(0.0F, fade_len_)};
        for (std::size_t i = 0; i < MAX_STAGES; ++i) {
            offsets_[i] = ParamSmoother(stage_offset(i, 4), fade_len_);
            offset_values_[i] = stage_offset(i, 4);
        }
        live_centre_left_ = std::min(initial(Centre), max_frequency_);
        live_centre_right_ = live_centre_left_;
    }

    void process(const BlockContext& context, std::span<const DeviceEvent> events,
                 DeviceIo io) noexcept override {
        modulator_.begin_block(context, rate_);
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
                choose_mode(std::round(v) == 0.0F);
                break;
            case Stages: {
                const std::size_t index =
                    std::min<std::size_t>(static_cast<std::size_t>(std::round(v)), 3);
                for (std::size_t i = 0; i < MAX_STAGES; ++i) {
                    offsets_[i].set_target(stage_offset(i, STAGE_COUNTS[index]));
                }
                for (std::size_t tap = 0; tap < tap_weights_.size(); ++tap) {
                    tap_weights_[tap].set_target(tap == index ? 1.0F : 0.0F);
                }
                dirty_ = true;
                break;
            }
            case Centre:
                centre_.set_target(v);
                dirty_ = true;
                break;
            case Spread:
                spread_.set_target(v);
                dirty_ = true;
                break;
            case Delay:
                delay_.set_target(v);
                break;
            case Feedback:
                feedback_.set_target(v / 100.0F);
                break;
            case Polarity:
                polarity_.set_target(v >= 0.5F ? -1.0F : 1.0F);
                break;
            case Mix:
                mix_.set_target(v / 100.0F);
                break;
            default:
                modulator_.set_param(MODULATOR_IDS, id, v, smooth_len_, rate_);
                break;
        }
    }

    void reset() noexcept override {
        for (ParamSmoother* smoother : {&centre_, &spread_, &delay_, &feedback_, &mix_, &polarity_,
                                        &phaser_weight_, &flanger_weight_}) {
            smoother->reset();
        }
        for (ParamSmoother& weight : tap_weights_) {
            weight.reset();
        }
        for (std::size_t i = 0; i < MAX_STAGES; ++i) {
            offsets_[i].reset();
            offset_values_[i] = offsets_[i].target();
        }
        offsets_moved_ = true;
        offsets_settling_ = false;
        modulator_.reset();
        clear_phaser();
        std::ranges::fill(line_left_, 0.0F);
        std::ranges::fill(line_right_, 0.0F);
        write_pos_ = 0;
        dirty_ = true;
        live_centre_left_ = clamp_frequency(centre_.target());
        live_centre_right_ = live_centre_left_;
        live_delay_left_ = delay_.target();
        live_delay_right_ = live_delay_left_;
    }

    [[nodiscard]] std::optional<LiveValue> live_value() const noexcept override {
        if (flanger_weight_.target() > 0.5F) {
            return LiveValue{Delay, live_delay_left_};
        }
        return LiveValue{Centre, live_centre_left_};
    }

private:
    void clear_phaser() noexcept {
        left_ = {};
        right_ = {};
        active_stages_ = 0;
    }

    void choose_mode(bool phaser) noexcept {
        // An effect that has been silent starts clean, so no stale sound comes back.
        if (phaser && phaser_weight_.current() == 0.0F && phaser_weight_.target() == 0.0F) {
            clear_phaser();
            dirty_ = true;
        }
        if (!phaser && flanger_weight_.current() == 0.0F && flanger_weight_.target() == 0.0F) {
            std::ranges::fill(line_left_, 0.0F);
            std::ranges::fill(line_right_, 0.0F);
        }
        const float phaser_target = phaser ? 1.0F : 0.0F;
        if (phaser_weight_.target() != phaser_target) {
            phaser_weight_.set_target(phaser_target);
        }
        if (flanger_weight_.target() != 1.0F - phaser_target) {
            flanger_weight_.set_target(1.0F - phaser_target);
        }
    }

    [[nodiscard]] float clamp_frequency(float hz) const noexcept {
        return std::isfinite(hz) ? std::clamp(hz, 20.0F, max_frequency_) : 1000.0F;
    }

    [[nodiscard]] float allpass_coefficient(float hz) const noexcept {
        const double t = dsp::tan_pi(static_cast<double>(hz) / rate_);
        return static_cast<float>((t - 1.0) / (t + 1.0));
    }

    // The coefficients of one channel for the offset `octaves`; returns the heard centre.
    float tune(PhaserChannel& channel, float centre, float spread, float octaves,
               std::size_t stages) const noexcept {
        const float heard = clamp_frequency(
            octaves == 0.0F ? centre : centre * static_cast<float>(dsp::exp2_of(octaves)));
        if (spread != 0.0F) {
            for (std::size_t i = 0; i < stages; ++i) {
                channel.coef[i] = allpass_coefficient(clamp_frequency(multipliers_[i] * heard));
            }
        } else {
            const float shared = allpass_coefficient(heard);
            std::fill_n(channel.coef.begin(), stages, shared);
        }
        return heard;
    }

    [[nodiscard]] static float run_phaser(PhaserChannel& channel, float x, float feedback,
                                          std::size_t stages,
                                          const std::array<float, 4>& taps) noexcept {
        float s = soft_limit(channel.feedback) * feedback + x;
        float wet = 0.0F;
        for (std::size_t i = 0; i < stages; ++i) {
            const float a = channel.coef[i];
            const float y = a * s + channel.state[i];
            channel.state[i] = bounded(s - a * y);
            s = y;
            switch (i) {
                case 3:
                    wet += taps[0] * y;
                    break;
                case 5:
                    wet += taps[1] * y;
                    break;
                case 7:
                    wet += taps[2] * y;
                    break;
                case 11:
                    wet += taps[3] * y;
                    break;
                default:
                    break;
            }
        }
        channel.feedback = bounded(wet);
        return channel.feedback;
    }

    [[nodiscard]] float run_flanger(std::vector<float>& line, float x, float delay_s, float octaves,
                                    float feedback, float& live) const noexcept {
        // A rising offset shortens the delay.
        const float d = std::clamp(
            octaves == 0.0F ? delay_s : delay_s * static_cast<float>(dsp::exp2_of(-octaves)),
            0.0001F, 0.02F);
        live = d;
        const float p = std::min(max_delay_, std::max(1.0F, d * rate_));
        const auto whole = static_cast<std::size_t>(p);
        const float phi = p - static_cast<float>(whole);
        const float near = line[(write_pos_ - whole) & line_mask_];
        const float far = line[(write_pos_ - whole - 1) & line_mask_];
        const float y = near + (far - near) * phi;
        line[write_pos_] = bounded(soft_limit(y) * feedback + x);
        return y;
    }

    void render(DeviceIo io, std::uint32_t begin, std::uint32_t end) noexcept {
        for (std::uint32_t frame = begin; frame < end; ++frame) {
            bool moving = false;
            const bool offsets_ramping = std::ranges::any_of(offsets_, &ParamSmoother::ramping);
            if (offsets_ramping || offsets_settling_) {
                for (std::size_t i = 0; i < MAX_STAGES; ++i) {
                    offset_values_[i] = offsets_[i].next();
                }
                offsets_moved_ = true;
                moving = true;
                // A ramp's last step still stands short of its target: the next one lands on it.
                offsets_settling_ = offsets_ramping;
            } else {
                moving = centre_.ramping() || spread_.ramping();
            }
            const float centre = centre_.next();
            const float spread = spread_.next();
            const float delay_s = delay_.next();
            const float feedback = feedback_.next();
            const float mix = std::clamp(mix_.next(), 0.0F, 1.0F);
            const float polarity = polarity_.next();
            const float phaser_weight = phaser_weight_.next();
            const float flanger_weight = flanger_weight_.next();
            // The stage count is read from the weights as they stand after this step.
            const std::array<float, 4> taps = device::step_four_smoothers(tap_weights_);

            const float x_left = dsp::clean_input(io.left[frame]);
            const float x_right = dsp::clean_input(io.right[frame]);
            const ModulationOffsets o =
                modulator_.tick(std::max(std::abs(x_left), std::abs(x_right)), rate_);

            float wet_left = 0.0F;
            float wet_right = 0.0F;
            if (phaser_weight != 0.0F || phaser_weight_.target() != 0.0F) {
                const std::size_t stages = stages_needed_at(taps);
                if (stages > active_stages_) {
                    for (std::size_t i = active_stages_; i < stages; ++i) {
                        left_.state[i] = 0.0F;
                        right_.state[i] = 0.0F;
                    }
                }
                active_stages_ = stages;
                if (o.left != 0.0F || o.right != 0.0F) {
                    moving = true;
                }
                if (moving || dirty_) {
                    if (offsets_moved_ || spread != cached_spread_) {
                        for (std::size_t i = 0; i < MAX_STAGES; ++i) {
                            multipliers_[i] =
                                spread == 0.0F
                                    ? 1.0F
                                    : static_cast<float>(dsp::exp2_of(offset_values_[i] * spread));
                        }
                        cached_spread_ = spread;
                        offsets_moved_ = false;
                    }
                    live_centre_left_ = tune(left_, centre, spread, o.left, stages);
                    if (o.right != o.left) {
                        live_centre_right_ = tune(right_, centre, spread, o.right, stages);
                    } else {
                        right_.coef = left_.coef;
                        live_centre_right_ = live_centre_left_;
                    }
                    // One more update follows once the movement stops.
                    dirty_ = moving;
                }
                wet_left = run_phaser(left_, x_left, feedback, stages, taps) * phaser_weight;
                wet_right = run_phaser(right_, x_right, feedback, stages, taps) * phaser_weight;
            } else {
                dirty_ = true;
            }

            if (flanger_weight != 0.0F || flanger_weight_.target() != 0.0F) {
                wet_left +=
                    run_flanger(line_left_, x_left, delay_s, o.left, feedback, live_delay_left_) *
                    flanger_weight;
                wet_right += run_flanger(line_right_, x_right, delay_s, o.right, feedback,
                                         live_delay_right_) *
                             flanger_weight;
                write_pos_ = (write_pos_ + 1) & line_mask_;
            }

            const float scale = mix * polarity;
            io.left[frame] = bounded((x_left + wet_left * scale) / (1.0F + mix));
            io.right[frame] = bounded((x_right + wet_right * scale) / (1.0F + mix));
        }
    }

    // The stages that a tap weight still needs, by its value or its target.
    [[nodiscard]] std::size_t stages_needed_at(const std::array<float, 4>& taps) const noexcept {
        for (std::size_t tap = taps.size(); tap-- > 0;) {
            if (taps[tap] != 0.0F || tap_weights_[tap].target() != 0.0F) {
                return STAGE_COUNTS[tap];
            }
        }
        return 0;
    }

    float rate_;
    // The ramp of every smoothed parameter, as their rows all give it.
    std::uint32_t smooth_len_;
    std::uint32_t fade_len_;
    float max_frequency_;
    std::vector<float> line_left_;
    std::vector<float> line_right_;
    std::size_t line_mask_;
    float max_delay_;
    std::size_t write_pos_ = 0;

    std::array<ParamSmoother, 4> tap_weights_;
    std::array<ParamSmoother, MAX_STAGES> offsets_;
    // Where the offsets stood at their last step.
    std::array<float, MAX_STAGES> offset_values_{};
    ParamSmoother centre_;
    ParamSmoother spread_;
    ParamSmoother delay_;
    ParamSmoother feedback_;
    ParamSmoother mix_;
    ParamSmoother polarity_;
    ParamSmoother phaser_weight_;
    ParamSmoother flanger_weight_;
    std::array<float, MAX_STAGES> multipliers_{1.0F, 1.0F, 1.0F, 1.0F, 1.0F, 1.0F,
                                               1.0F, 1.0F, 1.0F, 1.0F, 1.0F, 1.0F};
    PhaserChannel left_;
    PhaserChannel right_;
    std::size_t active_stages_ = 0;
    float live_centre_left_ = 0.0F;
    float live_centre_right_ = 0.0F;
    float live_delay_left_ = initial(Delay);
    float live_delay_right_ = initial(Delay);
    Modulator modulator_;
    float cached_spread_ = std::numeric_limits<float>::quiet_NaN();
    bool offsets_moved_ = true;
    bool offsets_settling_ = false;
    bool dirty_ = true;
};

}  // namespace

const DeviceDescriptor DESCRIPTOR{
    .kind = static_cast<std::uint32_t>(DeviceKind::Ripple),
    .id = "norva.ripple",
    .name = "Ripple",
    .role = DeviceRole::Effect,
    .params = PARAMS,
    .state_bytes = 33632,
};

Result<std::unique_ptr<DeviceProcessor>, CodecError> create(const AudioConfig& config) {
    return device::construct<Ripple>(config);
}

}  // namespace norva::ripple
