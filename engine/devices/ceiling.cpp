// The limiter: input gain pushes the sound against a ceiling; the smallest gain that a window of
// lookahead asks for, averaged over the same window, turns the sound down smoothly before each
// peak; a release stage lets it back up; a final clip keeps every sample under the ceiling.
// Optional 4x oversampled detection catches the peaks between samples. Built on the control side,
// run on the audio thread.
#include "engine/devices/ceiling.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "engine/devices/block_split.hpp"
#include "engine/devices/construct.hpp"
#include "engine/devices/device_base.hpp"
#include "engine/devices/dsp/latency_fade.hpp"
#include "engine/devices/dsp/lookahead.hpp"
#include "engine/devices/dsp/one_pole.hpp"
#include "engine/devices/dsp/sample.hpp"
#include "engine/devices/dsp/smoother.hpp"

namespace norva::ceiling {
namespace {

enum Param : std::uint32_t {
    Ceiling,
    Gain,
    Compensate,
    Lookahead,
    ReleaseMode,
    Release,
    TruePeak,
    PARAM_COUNT
};

constexpr std::array<std::string_view, 2> RELEASE_MODES{"manual", "auto"};

// One parameter a row, in display order.
// clang-format off
constexpr std::array PARAMS{
    param(Ceiling, "ceiling").range(-12, 0).initial(-0.3).smoothing(0.02).decibels()
        .doc("Highest level the output may reach, in decibels of full scale, from -12 to 0 dB: no "
             "sample goes above it."),
    param(Gain, "gain").range(0, 24).smoothing(0.02).decibels()
        .doc("Gain added before the limiter, from 0 to 24 dB: it pushes the sound against the "
             "ceiling, so it gets louder without going over."),
    param(Compensate, "compensate").choices(OFF_ON_CHOICES)
        .doc("When on, the output is turned down by the input gain: the gain changes how hard the "
             "sound is limited, not how loud it is, to compare by ear."),
    param(Lookahead, "lookahead").range(0, 0.005).initial(0.0015).seconds()
        .doc("How far ahead the limiter sees the peaks, from 0 to 5 ms: it turns down smoothly "
             "before each one. It delays the sound by that time; the other tracks are delayed to "
             "match, so everything stays in time. A change fades out and back in."),
    param(ReleaseMode, "release_mode").choices(RELEASE_MODES).initial(1)
        .doc("How the limiter lets the sound back up after a peak: manual (the release time) or "
             "auto (fast after a short peak, slower under sustained limiting)."),
    param(Release, "release").range(0.001, 1).initial(0.1).seconds().logarithmic()
        .doc("In manual release, time the limiter takes to let the sound back up after a peak, "
             "from 1 ms to 1 s: short is louder, long is smoother."),
    param(TruePeak, "true_peak").choices(OFF_ON_CHOICES)
        .doc("When on, the limiter also catches the peaks between samples (4x oversampled "
             "detection), for a converter or an encoder. It adds 12 samples of delay and a "
             "look-ahead of at least 16 samples. A change fades out and back in."),
};
// clang-format on

// The interpolator looks 12 samples back, so true peak adds that much latency.
constexpr std::uint32_t TRUE_PEAK_DELAY = 12;
constexpr std::uint32_t TRUE_PEAK_MIN_LOOKAHEAD = 16;
constexpr std::size_t TAPS = 24;
// Stamps run ahead of the sample count by the interpolator's window.
constexpr std::uint64_t STAMP_OFFSET = 24;

// What sets the latency: the lookahead in force and whether true peak is on.
struct Setting {
    std::uint32_t lookahead = 0;
    bool true_peak = false;
    bool operator==(const Setting&) const = default;
};

std::uint32_t setting_latency(const Setting& setting) {
    return setting.lookahead + (setting.true_peak ? TRUE_PEAK_DELAY : 0);
}

using Fade = BasicLatencyFade<Setting, &setting_latency>;

// The modified Bessel function of order 0, by its power series.
double bessel_i0(double x) noexcept {
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 64; ++k) {
        const double factor = x / (2.0 * k);
        term *= factor * factor;
        sum += term;
        if (term < 1e-17 * sum) {
            break;
        }
    }
    return sum;
}

// Kaiser-windowed sinc interpolators for the points a quarter, a half and three quarters of the
// way from the window's 12th sample to its 13th, each normalised to unity gain.
using Interpolator = std::array<std::array<float, TAPS>, 3>;

Interpolator make_interpolator() noexcept {
    Interpolator phases{};
    const double window_scale = bessel_i0(7.0);
    for (std::size_t p = 0; p < 3; ++p) {
        std::array<double, TAPS> h{};
        double sum = 0.0;
        for (std::size_t i = 0; i < TAPS; ++i) {
            const double x = static_cast<double>(p + 1) / 4.0 + 11.0 - static_cast<double>(i);
            const double sinc =
                x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
            const double u = std::clamp(x / 12.0, -1.0, 1.0);
            h[i] = sinc * bessel_i0(7.0 * std::sqrt(1.0 - u * u)) / window_scale;
            sum += h[i];
        }
        for (std::size_t i = 0; i < TAPS; ++i) {
            phases[p][i] = static_cast<float>(h[i] / sum);
        }
    }
    return phases;
}

// The peak of a parabola through a, b, c at its vertex, raising `estimate` when b stands out.
void raise_to_vertex(float a, float b, float c, float& estimate) noexcept {
    const float magnitude = std::abs(b);
    if (magnitude < std::abs(a) || magnitude < std::abs(c)) {
        return;
    }
    const float curvature = a - 2.0F * b + c;
    if (std::abs(curvature) <= 1e-12F) {
        return;
    }
    const float vertex = b - (a - c) * (a - c) / (8.0F * curvature);
    if (std::isfinite(vertex)) {
        estimate = std::max(estimate, std::min(std::abs(vertex), 2.0F * magnitude));
    }
}

class CeilingLimiter final : public DeviceBase<DESCRIPTOR> {
public:
    explicit CeilingLimiter(const AudioConfig& config)
        : rate_(limiter_rate(config)),
          capacity_(std::bit_ceil(static_cast<std::size_t>(0.005 * rate_) + 27)),
          left_(capacity_),
          right_(capacity_),
          inverse_gain_(capacity_),
          gains_(capacity_),
          minimum_(capacity_),
          values_(defaults<PARAM_COUNT>()),
          ceiling_(smoother(Ceiling, rate_)),
          gain_(smoother(Gain, rate_)),
          fast_pole_(dsp::one_pole(0.02, rate_)),
          slow_pole_(dsp::one_pole(0.5, rate_)),
          interpolator_(make_interpolator()),
          fade_(rate_, Setting{requested_lookahead(values_[Lookahead]), false}) {
        for (std::uint32_t id = 0; id < PARAM_COUNT; ++id) {
            apply_value(id);
        }
        restart_history();
    }

    void process(const BlockContext& context, std::span<const DeviceEvent> events,
                 DeviceIo io) noexcept override {
        block_minimum_ = 1.0F;
        split_at_param_changes(
            block_frames(context, io), events, *this, [&](std::uint32_t first, std::uint32_t end) {
                while (first < end) {
                    first = fade_.current().true_peak ? render<true>(io, first, end)
                                                      : render<false>(io, first, end);
                }
            });
        const float reduction = -20.0F * std::log10(std::max(block_minimum_, 1e-12F));
        reported_reduction_ = std::isnan(reduction) ? 0.0F : std::max(reduction, 0.0F);
    }

    void set_param(std::uint32_t id, float value) noexcept override {
        const std::optional<float> conformed = conform(id, value);
        if (!conformed) {
            return;
        }
        values_[id] = *conformed;
        if (id == Ceiling) {
            ceiling_.set_target(*conformed);
        } else if (id == Gain) {
            gain_.set_target(*conformed);
        } else {
            apply_value(id);
        }
    }

    void reset() noexcept override {
        counter_ = 0;
        fade_.reset();
        restart_history();
        restart_stamp_ = 0;
        block_minimum_ = 1.0F;
        ceiling_.reset();
        gain_.reset();
    }

    float gain_reduction() const noexcept override { return reported_reduction_; }
    std::uint32_t latency() const noexcept override { return fade_.latency(); }
    std::uint32_t max_latency() const noexcept override {
        return std::max(static_cast<std::uint32_t>(std::lround(0.005 * rate_)),
                        TRUE_PEAK_MIN_LOOKAHEAD) +
               TRUE_PEAK_DELAY;
    }

private:
    static float limiter_rate(const AudioConfig& config) noexcept {
        const float rate = config.device_rate();
        return rate > AudioConfig::MAX_BUFFER_RATE ? 48000.0F : rate;
    }

    std::uint32_t requested_lookahead(float seconds) const noexcept {
        const double samples = std::max(std::round(static_cast<double>(seconds) * rate_), 0.0);
        return static_cast<std::uint32_t>(std::min(samples, std::round(0.005 * rate_)));
    }

    void apply_value(std::uint32_t id) noexcept {
        const float value = values_[id];
        switch (id) {
            case Compensate:
                compensate_ = value >= 0.5F;
                break;
            case ReleaseMode:
                auto_release_ = value >= 0.5F;
                break;
            case Release:
                release_pole_ = dsp::one_pole(value, rate_);
                break;
            case Lookahead:
            case TruePeak: {
                const bool true_peak = values_[TruePeak] >= 0.5F;
                std::uint32_t lookahead = requested_lookahead(values_[Lookahead]);
                if (true_peak && lookahead <= TRUE_PEAK_MIN_LOOKAHEAD) {
                    lookahead = TRUE_PEAK_MIN_LOOKAHEAD;
                }
                if (fade_.request(Setting{lookahead, true_peak}, counter_ > 0)) {
                    restart_history();
                }
                break;
            }
            default:
                break;
        }
    }

    // The lookahead that took effect starts from an empty window.
    void restart_history() noexcept {
        restart_stamp_ = counter_;
        minimum_.clear();
        window_sum_ = static_cast<double>(fade_.current().lookahead) + 1.0;
        below_unity_ = 0;
        release_state_ = 0.0;
        slow_state_ = 0.0;
        previous_peak_ = 0.0F;
        last_point_ = {};
    }

    void refresh_levels(float ceiling_db, float gain_db) noexcept {
        if (ceiling_db != cached_ceiling_db_) {
            cached_ceiling_db_ = ceiling_db;
            ceiling_linear_ = std::pow(10.0F, ceiling_db / 20.0F);
        }
        if (gain_db != cached_gain_db_) {
            cached_gain_db_ = gain_db;
            gain_linear_ = std::pow(10.0F, gain_db / 20.0F);
        }
    }

    // The largest magnitude that the signal reaches around the sample 12 steps back.
    float true_peak(const dsp::SampleRing<float>& scaled, std::uint64_t stamp,
                    float& last_point) const noexcept {
        std::array<float, TAPS> window{};
        const std::uint64_t written = counter_ + 1;
        for (std::size_t i = 0; i < TAPS; ++i) {
            const std::uint64_t back = TAPS - 1 - i;
            window[i] = back < written ? scaled[stamp - back] : 0.0F;
        }
        std::array<float, 3> y{};
        for (std::size_t p = 0; p < 3; ++p) {
            float sum = 0.0F;
            for (std::size_t i = 0; i < TAPS; ++i) {
                sum += interpolator_[p][i] * window[i];
            }
            y[p] = sum;
        }
        const std::array<float, 6> points{last_point, window[11], y[0], y[1], y[2], window[12]};
        float estimate =
            std::max({std::abs(window[11]), std::abs(y[0]), std::abs(y[1]), std::abs(y[2])});
        for (std::size_t m = 1; m <= 4; ++m) {
            raise_to_vertex(points[m - 1], points[m], points[m + 1], estimate);
        }
        last_point = y[2];
        return estimate;
    }

    // Renders up to `end`, or stops early at the frame where true peak is switched, and returns
    // the frame where it stopped.
    template <bool TruePeak>
    std::uint32_t render(DeviceIo io, std::uint32_t first, std::uint32_t end) noexcept {
        for (std::uint32_t frame = first; frame < end; ++frame) {
            if (fade_.begin_sample()) {
                restart_history();
                // The sample is rendered again by the other form; the fade has moved on.
                if (fade_.current().true_peak != TruePeak) {
                    return frame;
                }
            }
            const Setting setting = fade_.current();
            const std::uint64_t lookahead = setting.lookahead;
            const std::uint64_t delay = setting_latency(setting);
            refresh_levels(std::clamp(ceiling_.next(), -12.0F, 0.0F),
                           std::clamp(gain_.next(), 0.0F, 24.0F));
            const float ceiling = ceiling_linear_;
            const float gain = gain_linear_;

            const std::uint64_t stamp = counter_ + STAMP_OFFSET;
            const float l = dsp::clean_input(io.left[frame]) * gain;
            const float r = dsp::clean_input(io.right[frame]) * gain;
            left_[stamp] = l;
            right_[stamp] = r;
            inverse_gain_[stamp] = 1.0F / gain;

            float peak = std::max(std::abs(l), std::abs(r));
            if constexpr (TruePeak) {
                const float estimate = std::max(true_peak(left_, stamp, last_point_[0]),
                                                true_peak(right_, stamp, last_point_[1]));
                peak = std::max(previous_peak_, estimate);
                previous_peak_ = estimate;
            }

            float needed = ceiling < peak ? ceiling / peak : 1.0F;
            needed = minimum_.push(stamp, needed, lookahead);
            const double reduction =
                needed < 1.0F ? -20.0 * std::log10(static_cast<double>(needed)) : 0.0;
            needed = release(reduction, needed);

            const float average = moving_average(stamp, lookahead, needed);
            block_minimum_ = std::min(block_minimum_, average);

            float out_l = 0.0F;
            float out_r = 0.0F;
            float inverse = 1.0F;
            if (counter_ >= delay) {
                out_l = left_[stamp - delay];
                out_r = right_[stamp - delay];
                inverse = inverse_gain_[stamp - delay];
            }
            const float applied = (compensate_ ? average * inverse : average) * fade_.gain();
            io.left[frame] = dsp::flush(std::clamp(out_l * applied, -ceiling, ceiling));
            io.right[frame] = dsp::flush(std::clamp(out_r * applied, -ceiling, ceiling));
            ++counter_;
        }
        return end;
    }

    // Holds the reduction after a peak and lets it go at the release rate.
    float release(double reduction, float needed) noexcept {
        double held = 0.0;
        if (auto_release_) {
            slow_state_ = (1.0 - slow_pole_) * reduction + slow_pole_ * slow_state_;
            if (slow_state_ < 1e-6) {
                slow_state_ = 0.0;
            }
            held = (release_state_ - slow_state_) * fast_pole_ + slow_state_;
        } else {
            held = (1.0 - release_pole_) * reduction + release_pole_ * release_state_;
        }
        const double q = std::max(reduction, held);
        if (q < 1e-6) {
            release_state_ = 0.0;
            return needed;
        }
        release_state_ = q;
        return std::min(needed, static_cast<float>(std::pow(10.0, -q / 20.0)));
    }

    // The mean gain of the last lookahead + 1 samples; entries from before the history restarted
    // count as 1.
    float moving_average(std::uint64_t stamp, std::uint64_t lookahead, float needed) noexcept {
        gains_[stamp] = needed;
        window_sum_ += needed;
        if (needed < 1.0F) {
            ++below_unity_;
        }
        if (lookahead < stamp && stamp - lookahead - 1 >= restart_stamp_ + STAMP_OFFSET) {
            const float leaving = gains_[stamp - lookahead - 1];
            window_sum_ -= leaving;
            if (leaving < 1.0F && below_unity_ > 0) {
                --below_unity_;
            }
        } else {
            window_sum_ -= 1.0;
        }
        const double length = static_cast<double>(lookahead) + 1.0;
        if (below_unity_ == 0) {
            window_sum_ = length;
        }
        return static_cast<float>(std::clamp(window_sum_ / length, 0.0, 1.0));
    }

    float rate_;
    std::size_t capacity_;
    dsp::SampleRing<float> left_;
    dsp::SampleRing<float> right_;
    dsp::SampleRing<float> inverse_gain_;
    dsp::SampleRing<float> gains_;
    dsp::SlidingExtreme<dsp::Extreme::Smallest> minimum_;
    std::uint64_t counter_ = 0;
    std::array<float, PARAM_COUNT> values_;
    ParamSmoother ceiling_;
    ParamSmoother gain_;
    float cached_ceiling_db_ = NAN;
    float ceiling_linear_ = 1.0F;
    float cached_gain_db_ = NAN;
    float gain_linear_ = 1.0F;
    double release_pole_ = 0.0;
    double fast_pole_;
    double slow_pole_;
    bool auto_release_ = true;
    bool compensate_ = false;
    double release_state_ = 0.0;
    double slow_state_ = 0.0;
    double window_sum_ = 1.0;
    std::uint64_t below_unity_ = 0;
    std::uint64_t restart_stamp_ = 0;
    float previous_peak_ = 0.0F;
    std::array<float, 2> last_point_{};
    float block_minimum_ = 1.0F;
    float reported_reduction_ = 0.0F;
    Interpolator interpolator_;
    Fade fade_;
};

}  // namespace

const DeviceDescriptor DESCRIPTOR{
    .kind = static_cast<std::uint32_t>(DeviceKind::Ceiling),
    .id = "norva.ceiling",
    .name = "Ceiling",
    .role = DeviceRole::Effect,
    .params = PARAMS,
    .state_bytes = 70488,
};

Result<std::unique_ptr<DeviceProcessor>, CodecError> create(const AudioConfig& config) {
    return device::construct<CeilingLimiter>(config);
}

}  // namespace norva::ceiling
