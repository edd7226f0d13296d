// The gate: it passes the sound while what it listens to is loud enough and turns it down by a
// set depth otherwise, with hysteresis between an opening and a closing threshold, a hold, attack
// and release that move the attenuation linearly in decibels, an invert mode and lookahead
// reported as latency. Built on the control side, run on the audio thread.
#include "engine/devices/sluice.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "engine/devices/block_split.hpp"
#include "engine/devices/construct.hpp"
#include "engine/devices/device_base.hpp"
#include "engine/devices/dsp/latency_fade.hpp"
#include "engine/devices/dsp/lookahead.hpp"
#include "engine/devices/dsp/modes.hpp"
#include "engine/devices/dsp/one_pole.hpp"
#include "engine/devices/dsp/sample.hpp"
#include "engine/devices/dsp/smoother.hpp"
#include "engine/devices/dsp/state_variable_filter.hpp"

namespace norva::sluice {
namespace {

enum Param : std::uint32_t {
    Threshold,
    Close,
    Depth,
    Attack,
    Hold,
    Release,
    Invert,
    Hpf,
    Lpf,
    Lookahead,
    PARAM_COUNT
};

// The parameter id of the gate's state in `live_value`; no parameter has it.
constexpr std::uint32_t STATE_VALUE_ID = 100;
constexpr float FULL_DEPTH = 80.0F;
// A gate that hears silence closes, moving its attenuation across the full depth in the release
// time, whatever it was set to and whether or not it is inverted.
constexpr double LONGEST_RELEASE_SECONDS = 5.0;

constexpr ParamRow level(Param id, std::string_view key, double max, double initial) {
    return param(id, key)
        .range(id == Depth ? 0.0 : -80.0, max)
        .initial(initial)
        .smoothing(0.02)
        .decibels();
}

// One parameter a row, in display order.
// clang-format off
constexpr std::array PARAMS{
    level(Threshold, "threshold", 0, -30)
        .doc("Level, in decibels, at which the gate opens, from -80 to 0 dB: the sound passes once "
             "what the gate listens to reaches it."),
    level(Close, "close", 0, -36)
        .doc("Level, in decibels, under which the open gate starts to close, from -80 to 0 dB. "
             "Between it and the opening threshold the gate stays as it is, so a wobbling level "
             "does not make it flutter. Above the opening threshold it counts as equal."),
    level(Depth, "depth", 80, 80)
        .doc("How far the closed gate turns the sound down, from 0 dB (not at all) to 80 dB, the "
             "largest, where it is silent."),
    param(Attack, "attack").range(0.00001, 0.1).initial(0.001).seconds().logarithmic()
        .doc("Time the gate takes to open fully once the level reaches the opening threshold "
             "(inverted: to turn the sound down fully), from 0.01 ms to 100 ms: short keeps the "
             "first hit, long softens it."),
    param(Hold, "hold").range(0, 2).initial(0.05).seconds()
        .doc("Time the gate stays open after the level falls under the closing threshold, from 0 "
             "to 2 s: it keeps a note or a hit from being cut between two peaks."),
    param(Release, "release").range(0.001, LONGEST_RELEASE_SECONDS).initial(0.1).seconds()
        .logarithmic()
        .doc("Time the gate takes to close fully once the hold is over (inverted: to let the sound "
             "fully back), from 1 ms to 5 s: short cuts the tail, long lets it ring out."),
    param(Invert, "invert").choices(OFF_ON_CHOICES)
        .doc("When on, the gate works the other way round: it turns the sound down while what it "
             "listens to is above the threshold, and lets it through under it, to erase a loud "
             "part."),
    param(Hpf, "hpf").range(20, 2000).initial(20).hertz().logarithmic()
        .doc("Frequency under which the gate stops listening, from 20 to 2000 Hz (a 12 dB per "
             "octave high-pass on what it listens to, not on the sound): a rumble no longer holds "
             "it open. 20 Hz is off."),
    param(Lpf, "lpf").range(500, 20000).initial(20000).hertz().logarithmic()
        .doc("Frequency above which the gate stops listening, from 500 to 20000 Hz (a 12 dB per "
             "octave low-pass on what it listens to, not on the sound): a hiss or a cymbal no "
             "longer opens it. 20000 Hz is off."),
    param(Lookahead, "lookahead").range(0, 0.005).seconds()
        .doc("How far ahead the gate sees the sound, from 0 to 5 ms, so it is already open when a "
             "hit arrives. It delays the sound by that time; the other tracks are delayed to "
             "match, so everything stays in time. A change fades out and back in."),
};
// clang-format on

// A detector filter that listens to one side of the spectrum, per channel.
struct DetectorFilter {
    bool on = false;
    SvfCoefficients coefficients{};
    StateVariableFilter left{};
    StateVariableFilter right{};

    void tune(double hertz, double rate, bool now_on) noexcept {
        const double limit = std::max(0.45 * rate, 20.0);
        coefficients = SvfCoefficients::tuned(std::min(std::max(hertz, 20.0), limit), rate,
                                              SvfCoefficients::BUTTERWORTH_K);
        if (now_on && !on) {
            clear();
        }
        on = now_on;
    }

    void clear() noexcept {
        left.clear();
        right.clear();
    }
};

class Sluice final : public DeviceBase<DESCRIPTOR> {
public:
    explicit Sluice(const AudioConfig& config)
        : rate_(config.device_rate()),
          capacity_(std::bit_ceil(static_cast<std::size_t>(config.buffer_rate() * 0.005) + 2)),
          max_latency_(static_cast<std::uint32_t>(
              std::min<double>(std::round(0.005 * rate_), static_cast<double>(capacity_ - 2)))),
          left_(capacity_),
          right_(capacity_),
          values_(defaults<PARAM_COUNT>()),
          threshold_(smoother(Threshold, rate_)),
          close_(smoother(Close, rate_)),
          depth_(smoother(Depth, rate_)),
          envelope_decay_(static_cast<float>(dsp::one_pole(0.008, rate_))),
          fade_(rate_, 0) {
        for (std::uint32_t id = 0; id < PARAM_COUNT; ++id) {
            apply_value(id);
        }
        high_pass_.tune(20.0, rate_, false);
        low_pass_.tune(std::min(0.45 * rate_, 20000.0), rate_, false);
    }

    void process(const BlockContext& context, std::span<const DeviceEvent> events,
                 DeviceIo io) noexcept override {
        run(context, events, io, std::nullopt);
    }

    void process_with_sidechain(const BlockContext& context, std::span<const DeviceEvent> events,
                                DeviceIo io, SidechainInput sidechain) noexcept override {
        run(context, events, io, sidechain);
    }

    void set_param(std::uint32_t id, float value) noexcept override {
        const std::optional<float> conformed = conform(id, value);
        if (!conformed) {
            return;
        }
        values_[id] = *conformed;
        if (id == Threshold) {
            threshold_.set_target(*conformed);
        } else if (id == Close) {
            close_.set_target(*conformed);
        } else if (id == Depth) {
            depth_.set_target(*conformed);
        } else {
            apply_value(id);
        }
    }

    void reset() noexcept override {
        high_pass_.clear();
        low_pass_.clear();
        envelope_ = 0.0F;
        hold_counter_ = 0;
        open_ = false;
        counter_ = 0;
        fade_.reset();
        threshold_.reset();
        close_.reset();
        depth_.reset();
        attenuation_ = invert_ ? 0.0F : std::clamp(depth_.target(), 0.0F, FULL_DEPTH);
    }

    std::uint32_t latency() const noexcept override { return fade_.latency(); }
    std::uint32_t max_latency() const noexcept override { return max_latency_; }
    std::optional<std::uint32_t> sidechain() const noexcept override { return sidechain_; }
    void set_sidechain(std::optional<std::uint32_t> source) noexcept override {
        sidechain_ = source;
    }

    // At 0 or above the gate passes the sound, at -1 or below it turns it down; the magnitude
    // beyond that is the attenuation in dB.
    std::optional<LiveValue> live_value() const noexcept override {
        const float v =
            std::isfinite(attenuation_) ? std::clamp(attenuation_, 0.0F, FULL_DEPTH) : 0.0F;
        const bool attenuating = open_ == invert_;
        return LiveValue{STATE_VALUE_ID, attenuating ? -1.0F - v : v};
    }

private:
    void apply_value(std::uint32_t id) noexcept {
        const float value = values_[id];
        switch (id) {
            case Attack:
                attack_samples_ = std::max(value * rate_, 1.0F);
                break;
            case Hold:
                hold_samples_ =
                    static_cast<std::uint32_t>(std::round(static_cast<double>(value) * rate_));
                break;
            case Release:
                release_samples_ = std::max(value * rate_, 1.0F);
                break;
            case Invert:
                invert_ = value >= 0.5F;
                break;
            case Hpf:
                high_pass_.tune(value, rate_, value > 20.01F);
                break;
            case Lpf:
                low_pass_.tune(value, rate_, value < 19999.99F);
                break;
            case Lookahead: {
                const double samples =
                    std::max(std::round(static_cast<double>(value) * rate_), 0.0);
                const auto target = static_cast<std::uint32_t>(std::min(
                    {samples, std::round(0.005 * rate_), static_cast<double>(capacity_ - 2)}));
                (void)fade_.request(target, counter_ > 0);
                break;
            }
            default:
                break;
        }
    }

    void run(const BlockContext& context, std::span<const DeviceEvent> events, DeviceIo io,
             std::optional<SidechainInput> sidechain) noexcept {
        split_at_param_changes(
            block_frames(context, io), events, *this, [&](std::uint32_t first, std::uint32_t end) {
                dsp::with_mode(high_pass_.on, [&](auto high_pass) {
                    dsp::with_mode(low_pass_.on, [&](auto low_pass) {
                        render<high_pass(), low_pass()>(io, sidechain, first, end);
                    });
                });
            });
    }

    template <bool HighPass, bool LowPass>
    void render(DeviceIo io, const std::optional<SidechainInput>& sidechain, std::uint32_t first,
                std::uint32_t end) noexcept {
        for (std::uint32_t frame = first; frame < end; ++frame) {
            (void)fade_.begin_sample();
            const float threshold = threshold_.next();
            const float close = close_.next();
            const float depth = depth_.next();

            const float l = dsp::clean_input(io.left[frame]);
            const float r = dsp::clean_input(io.right[frame]);
            left_[counter_] = l;
            right_[counter_] = r;

            float dl = l;
            float dr = r;
            if (sidechain) {
                dl = dsp::clean_input(dsp::sample_or_silence(sidechain->left, frame));
                dr = dsp::clean_input(dsp::sample_or_silence(sidechain->right, frame));
            }
            if constexpr (HighPass) {
                dl = high_pass_.left.tick(dl, high_pass_.coefficients).high;
                dr = high_pass_.right.tick(dr, high_pass_.coefficients).high;
            }
            if constexpr (LowPass) {
                dl = low_pass_.left.tick(dl, low_pass_.coefficients).low;
                dr = low_pass_.right.tick(dr, low_pass_.coefficients).low;
            }

            envelope_ = dsp::flush(
                std::max(std::max(std::abs(dl), std::abs(dr)), envelope_ * envelope_decay_));
            const float level = 20.0F * std::log10(std::max(envelope_, 1e-6F));
            const float opening = std::clamp(threshold, -80.0F, 0.0F);
            const float closing = std::min(std::clamp(close, -80.0F, 0.0F), opening);
            const float full = std::clamp(depth, 0.0F, FULL_DEPTH);
            follow_level(level, opening, closing);
            move_attenuation(full);

            if (attenuation_ != gain_attenuation_) {
                gain_attenuation_ = attenuation_;
                gain_ = attenuation_ >= FULL_DEPTH ? 0.0F : std::pow(10.0F, -attenuation_ / 20.0F);
            }
            const float gain = gain_;
            const std::uint32_t latency = fade_.latency();
            float delayed_l = 0.0F;
            float delayed_r = 0.0F;
            if (counter_ >= latency) {
                delayed_l = left_[counter_ - latency];
                delayed_r = right_[counter_ - latency];
            }
            const float fade = fade_.gain();
            io.left[frame] = dsp::flush_output(delayed_l * gain * fade);
            io.right[frame] = dsp::flush_output(delayed_r * gain * fade);
            ++counter_;
        }
    }

    void follow_level(float level, float opening, float closing) noexcept {
        if (level >= opening) {
            open_ = true;
            hold_counter_ = hold_samples_;
        } else if (open_) {
            if (level >= closing) {
                hold_counter_ = hold_samples_;
            } else if (hold_counter_ == 0) {
                open_ = false;
            } else {
                --hold_counter_;
            }
        }
    }

    void move_attenuation(float full) noexcept {
        float target = 0.0F;
        float speed = 0.0F;
        if (open_) {
            target = invert_ ? full : 0.0F;
            speed = full / attack_samples_;
        } else {
            target = invert_ ? 0.0F : full;
            speed = full / release_samples_;
        }
        attenuation_ = target > attenuation_ ? std::min(attenuation_ + speed, target)
                                             : std::max(attenuation_ - speed, target);
        attenuation_ = std::min(attenuation_, full);
        if (attenuation_ < 1e-6F) {
            attenuation_ = 0.0F;
        }
    }

    float rate_;
    std::size_t capacity_;
    std::uint32_t max_latency_;
    std::optional<std::uint32_t> sidechain_;
    dsp::SampleRing<float> left_;
    dsp::SampleRing<float> right_;
    std::uint64_t counter_ = 0;
    std::array<float, PARAM_COUNT> values_;
    ParamSmoother threshold_;
    ParamSmoother close_;
    ParamSmoother depth_;
    float attack_samples_ = 1.0F;
    float release_samples_ = 1.0F;
    std::uint32_t hold_samples_ = 0;
    DetectorFilter high_pass_{};
    DetectorFilter low_pass_{};
    float envelope_ = 0.0F;
    float envelope_decay_;
    bool open_ = false;
    std::uint32_t hold_counter_ = 0;
    float attenuation_ = FULL_DEPTH;
    // The gain of the attenuation, computed again only when it moved.
    float gain_attenuation_ = NAN;
    float gain_ = 0.0F;
    bool invert_ = false;
    LatencyFade fade_;
};

}  // namespace

const DeviceDescriptor DESCRIPTOR{
    .kind = static_cast<std::uint32_t>(DeviceKind::Sluice),
    .id = "norva.sluice",
    .name = "Sluice",
    .role = DeviceRole::Effect,
    .params = PARAMS,
    .state_bytes = 49680,
    .glide_seconds = LONGEST_RELEASE_SECONDS,
    .takes_sidechain = true,
};

Result<std::unique_ptr<DeviceProcessor>, CodecError> create(const AudioConfig& config) {
    return device::construct<Sluice>(config);
}

}  // namespace norva::sluice
