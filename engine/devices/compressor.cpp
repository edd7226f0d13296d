// The compressor: one gain for both channels from the peak or RMS level of the input or of a
// sidechain, with a soft knee, attack, manual or automatic release, an optional high-pass on what
// it listens to, lookahead reported as latency, makeup gain and a dry/wet mix. Built on the control
// side, run on the audio thread.
#include "engine/devices/compressor.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "engine/devices/block_split.hpp"
#include "engine/devices/construct.hpp"
#include "engine/devices/device_base.hpp"
#include "engine/devices/dsp/fast_math.hpp"
#include "engine/devices/dsp/latency_fade.hpp"
#include "engine/devices/dsp/lookahead.hpp"
#include "engine/devices/dsp/modes.hpp"
#include "engine/devices/dsp/one_pole.hpp"
#include "engine/devices/dsp/sample.hpp"
#include "engine/devices/dsp/smoother.hpp"
#include "engine/devices/dsp/state_variable_filter.hpp"

namespace norva::compressor {
namespace {

enum Param : std::uint32_t {
    Threshold,
    Ratio,
    Attack,
    Release,
    Makeup,
    Knee,
    Detection,
    ReleaseMode,
    SidechainHpf,
    SidechainFreq,
    Lookahead,
    Mix,
    PARAM_COUNT
};

constexpr std::array<std::string_view, 2> RELEASE_MODES{"manual", "auto"};
constexpr std::array<std::string_view, 2> DETECTIONS{"peak", "rms"};

// One parameter a row, in display order.
// clang-format off
constexpr std::array PARAMS{
    param(Threshold, "threshold").range(-60, 0).initial(-18).smoothing(0.02).decibels()
        .doc("Level, in decibels, above which the compressor turns the sound down, from -60 to 0 "
             "dB."),
    param(Ratio, "ratio").range(1, 20).initial(4).smoothing(0.02).logarithmic()
        .doc("How strongly the sound above the threshold is turned down, from 1 (not at all) to "
             "20: at 4, a signal 8 dB over the threshold comes out 2 dB over it."),
    param(Knee, "knee").range(0, 24).initial(6).smoothing(0.02).decibels()
        .doc("Width, in decibels, of the zone around the threshold where the compression comes in "
             "gradually, from 0 (hard: the full ratio right at the threshold) to 24 dB (soft)."),
    param(Attack, "attack").range(0.0001, 0.2).initial(0.01).seconds().logarithmic()
        .doc("Time the compressor takes to turn the sound down once it passes the threshold, from "
             "0.1 ms to 200 ms: short catches the first hit, long lets it through."),
    param(ReleaseMode, "release_mode").choices(RELEASE_MODES)
        .doc("How the compressor lets the sound back up: manual (the release time) or auto (fast "
             "after a short hit, slower after a long compression, so it pumps less)."),
    param(Release, "release").range(0.01, 2).initial(0.15).seconds().logarithmic()
        .doc("In manual release, time the compressor takes to let the sound back up once it falls "
             "under the threshold, from 10 ms to 2 s."),
    param(Detection, "detection").choices(DETECTIONS)
        .doc("What level the compressor reacts to: peak (each sample, it catches the hits) or RMS "
             "(the average over 10 ms, it follows the loudness and lets short hits through)."),
    param(Lookahead, "lookahead").range(0, 0.01).seconds()
        .doc("How far ahead the compressor sees the sound, from 0 to 10 ms, so a short attack "
             "catches a hit whole. It delays the sound by that time; the other tracks are delayed "
             "to match, so everything stays in time. A change fades out and back in."),
    param(SidechainHpf, "sidechain_hpf").choices(OFF_ON_CHOICES)
        .doc("When on, the compressor does not react to the lows under the sidechain frequency (a "
             "12 dB per octave high-pass on what it listens to, not on the sound): a kick or a "
             "bass no longer pumps everything else."),
    param(SidechainFreq, "sidechain_freq").range(20, 500).initial(100).hertz().logarithmic()
        .doc("With the sidechain high-pass on, the frequency under which the compressor stops "
             "reacting, from 20 to 500 Hz."),
    param(Makeup, "makeup").range(0, 24).smoothing(0.02).decibels()
        .doc("Gain added after the compression to make up for the level it took away, from 0 to 24 "
             "dB."),
    param(Mix, "mix").range(0, 1).initial(1).smoothing(0.02)
        .doc("Balance between the dry sound (0) and the compressed sound (1): in between is "
             "parallel compression, the hits keep their attack and the quiet parts come up."),
};
// clang-format on

// Values below this in the detector's states and gains are taken as 0.
constexpr double DETECTOR_FLOOR = 1e-6;

double floored(double value) noexcept {
    return value < DETECTOR_FLOOR ? 0.0 : value;
}

class Compressor final : public DeviceBase<DESCRIPTOR> {
public:
    explicit Compressor(const AudioConfig& config)
        : rate_(config.device_rate()),
          capacity_(std::bit_ceil(static_cast<std::size_t>(config.buffer_rate() * 0.01) + 2)),
          max_latency_(static_cast<std::uint32_t>(
              std::min<double>(std::round(0.01 * rate_), static_cast<double>(capacity_ - 2)))),
          left_(capacity_),
          right_(capacity_),
          peaks_(capacity_),
          values_(defaults<PARAM_COUNT>()),
          threshold_(smoother(Threshold, rate_)),
          ratio_(smoother(Ratio, rate_)),
          knee_(smoother(Knee, rate_)),
          makeup_(smoother(Makeup, rate_)),
          mix_(smoother(Mix, rate_)),
          rms_pole_(dsp::one_pole(0.01, rate_)),
          fast_pole_(dsp::one_pole(0.05, rate_)),
          slow_pole_(dsp::one_pole(1.0, rate_)),
          fade_(rate_, 0) {
        for (std::uint32_t id = 0; id < PARAM_COUNT; ++id) {
            apply_value(id);
        }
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
        const bool high_pass_was_on = high_pass_on_;
        values_[id] = *conformed;
        switch (id) {
            case Threshold:
                threshold_.set_target(*conformed);
                break;
            case Ratio:
                ratio_.set_target(*conformed);
                break;
            case Knee:
                knee_.set_target(*conformed);
                break;
            case Makeup:
                makeup_.set_target(*conformed);
                break;
            case Mix:
                mix_.set_target(*conformed);
                break;
            default:
                apply_value(id);
                break;
        }
        if (high_pass_on_ && !high_pass_was_on) {
            clear_high_pass();
        }
    }

    void reset() noexcept override {
        clear_high_pass();
        counter_ = 0;
        peaks_.clear();
        mean_square_ = 0.0;
        release_state_ = 0.0;
        slow_average_ = 0.0;
        reduction_ = 0.0;
        fade_.reset();
        threshold_.reset();
        ratio_.reset();
        knee_.reset();
        makeup_.reset();
        mix_.reset();
    }

    float gain_reduction() const noexcept override {
        const double r = std::isfinite(reduction_) && reduction_ > 0.0 ? reduction_ : 0.0;
        if (last_mix_ < 1.0F && r > 0.0) {
            const double x = last_mix_;
            double heard =
                -20.0 * std::log10(std::max(1.0 - x + std::pow(10.0, -r / 20.0) * x, 1e-12));
            if (!(heard > 0.0)) {
                heard = 0.0;
            }
            return static_cast<float>(std::min(r, heard));
        }
        return static_cast<float>(r);
    }

    std::uint32_t latency() const noexcept override { return fade_.latency(); }
    std::uint32_t max_latency() const noexcept override { return max_latency_; }
    std::optional<std::uint32_t> sidechain() const noexcept override { return sidechain_; }
    void set_sidechain(std::optional<std::uint32_t> source) noexcept override {
        sidechain_ = source;
    }

private:
    void apply_value(std::uint32_t id) noexcept {
        const float value = values_[id];
        switch (id) {
            case Attack:
                attack_pole_ = dsp::one_pole(value, rate_);
                break;
            case Release:
                release_pole_ = dsp::one_pole(value, rate_);
                break;
            case Detection:
                rms_ = value >= 0.5F;
                break;
            case ReleaseMode:
                auto_release_ = value >= 0.5F;
                break;
            case SidechainHpf:
                high_pass_on_ = value >= 0.5F;
                break;
            case SidechainFreq: {
                const double limit = std::max(0.45 * rate_, 20.0);
                high_pass_ = SvfCoefficients::tuned(std::min(std::max<double>(value, 20.0), limit),
                                                    rate_, SvfCoefficients::BUTTERWORTH_K);
                break;
            }
            case Lookahead: {
                const double samples =
                    std::max(std::round(static_cast<double>(value) * rate_), 0.0);
                const auto target = static_cast<std::uint32_t>(std::min(
                    {samples, std::round(0.01 * rate_), static_cast<double>(capacity_ - 2)}));
                if (fade_.request(target, counter_ > 0)) {
                    peaks_.clear();
                }
                break;
            }
            default:
                break;
        }
    }

    void clear_high_pass() noexcept {
        high_pass_left_.clear();
        high_pass_right_.clear();
    }

    void run(const BlockContext& context, std::span<const DeviceEvent> events, DeviceIo io,
             std::optional<SidechainInput> sidechain) noexcept {
        split_at_param_changes(
            block_frames(context, io), events, *this, [&](std::uint32_t first, std::uint32_t end) {
                dsp::with_mode(rms_, [&](auto rms) {
                    dsp::with_mode(auto_release_, [&](auto automatic) {
                        dsp::with_mode(high_pass_on_, [&](auto high_pass) {
                            render<rms(), automatic(), high_pass()>(io, sidechain, first, end);
                        });
                    });
                });
            });
    }

    template <bool Rms, bool AutoRelease, bool HighPass>
    void render(DeviceIo io, const std::optional<SidechainInput>& sidechain, std::uint32_t first,
                std::uint32_t end) noexcept {
        for (std::uint32_t frame = first; frame < end; ++frame) {
            if (fade_.begin_sample()) {
                peaks_.clear();
            }
            const float threshold = threshold_.next();
            const float ratio = ratio_.next();
            const float knee = knee_.next();
            const float makeup = makeup_.next();
            const float mix = mix_.next();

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
                dl = high_pass_left_.tick(dl, high_pass_).high;
                dr = high_pass_right_.tick(dr, high_pass_).high;
            }

            const double peak = std::max(std::abs(dl), std::abs(dr));
            mean_square_ = dsp::flush((1.0 - rms_pole_) * (peak < 1e-15 ? 0.0 : peak * peak) +
                                      rms_pole_ * mean_square_);
            const double level = Rms ? 10.0 * dsp::log10_of(std::max(mean_square_, 1e-12))
                                     : 20.0 * dsp::log10_of(std::max(peak, 1e-6));
            double wanted = reduction_for(level, threshold, ratio, knee);

            const std::uint32_t latency = fade_.latency();
            if (latency > 0) {
                wanted = peaks_.push(counter_, static_cast<float>(wanted), latency);
            }

            slow_average_ = floored((1.0 - slow_pole_) * wanted + slow_pole_ * slow_average_);
            const double released =
                AutoRelease
                    ? std::max(wanted,
                               (release_state_ - slow_average_) * fast_pole_ + slow_average_)
                    : std::max(wanted,
                               (1.0 - release_pole_) * wanted + release_pole_ * release_state_);
            release_state_ = floored(released);
            if (release_state_ > reduction_) {
                reduction_ =
                    floored(release_state_ * (1.0 - attack_pole_) + reduction_ * attack_pole_);
            } else {
                reduction_ = release_state_;
            }

            const float gain = gain_for(makeup);
            float delayed_l = 0.0F;
            float delayed_r = 0.0F;
            if (counter_ >= latency) {
                delayed_l = left_[counter_ - latency];
                delayed_r = right_[counter_ - latency];
            }
            const float x = std::clamp(mix, 0.0F, 1.0F);
            float out_l = delayed_l;
            float out_r = delayed_r;
            if (x >= 1.0F) {
                out_l = gain * delayed_l;
                out_r = gain * delayed_r;
            } else if (x > 0.0F) {
                out_l = gain * delayed_l * x + (1.0F - x) * delayed_l;
                out_r = gain * delayed_r * x + (1.0F - x) * delayed_r;
            }
            last_mix_ = x;

            const float fade = fade_.gain();
            io.left[frame] = dsp::flush_output(out_l * fade);
            io.right[frame] = dsp::flush_output(out_r * fade);
            ++counter_;
        }
    }

    // The gain from the makeup and the reduction, computed again only when one of them moved.
    float gain_for(float makeup) noexcept {
        if (makeup != gain_makeup_ || reduction_ != gain_reduction_) {
            gain_makeup_ = makeup;
            gain_reduction_ = reduction_;
            gain_ = static_cast<float>(dsp::exp10_of(
                (std::clamp(static_cast<double>(makeup), 0.0, 24.0) - reduction_) / 20.0));
        }
        return gain_;
    }

    // The reduction in dB that the gain computer asks for at this level.
    static double reduction_for(double level, float threshold, float ratio, float knee) noexcept {
        const double k = std::clamp(static_cast<double>(knee), 0.0, 24.0);
        const double over = level - std::clamp(static_cast<double>(threshold), -60.0, 0.0);
        if (over <= -k / 2.0) {
            return 0.0;
        }
        const double slope = 1.0 - 1.0 / std::clamp(static_cast<double>(ratio), 1.0, 20.0);
        if (over >= k / 2.0) {
            return slope * over;
        }
        const double into = over + k / 2.0;
        return slope * into * into / (2.0 * k);
    }

    float rate_;
    std::size_t capacity_;
    std::uint32_t max_latency_;
    std::optional<std::uint32_t> sidechain_;
    dsp::SampleRing<float> left_;
    dsp::SampleRing<float> right_;
    dsp::SlidingExtreme<dsp::Extreme::Largest> peaks_;
    std::uint64_t counter_ = 0;
    std::array<float, PARAM_COUNT> values_;
    ParamSmoother threshold_;
    ParamSmoother ratio_;
    ParamSmoother knee_;
    ParamSmoother makeup_;
    ParamSmoother mix_;
    double attack_pole_ = 0.0;
    double release_pole_ = 0.0;
    double rms_pole_;
    double fast_pole_;
    double slow_pole_;
    bool high_pass_on_ = false;
    SvfCoefficients high_pass_{};
    StateVariableFilter high_pass_left_{};
    StateVariableFilter high_pass_right_{};
    double mean_square_ = 0.0;
    double release_state_ = 0.0;
    double slow_average_ = 0.0;
    double reduction_ = 0.0;
    float last_mix_ = 1.0F;
    float gain_makeup_ = NAN;
    double gain_reduction_ = NAN;
    float gain_ = 1.0F;
    bool rms_ = false;
    bool auto_release_ = false;
    LatencyFade fade_;
};

}  // namespace

const DeviceDescriptor DESCRIPTOR{
    .kind = static_cast<std::uint32_t>(DeviceKind::Compressor),
    .id = "norva.compressor",
    .name = "Compressor",
    .role = DeviceRole::Effect,
    .params = PARAMS,
    .state_bytes = 98904,
    .takes_sidechain = true,
};

Result<std::unique_ptr<DeviceProcessor>, CodecError> create(const AudioConfig& config) {
    return device::construct<Compressor>(config);
}

}  // namespace norva::compressor
