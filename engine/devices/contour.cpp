// The seven-band equaliser: a low cut, a low shelf, three bells, a high shelf and a high cut, each
// made of state-variable sections with mixing coefficients so that any band can glide while it
// sounds. Audio thread, but for the constructor.
#include "engine/devices/contour.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <numbers>
#include <vector>

#include "engine/devices/block_split.hpp"
#include "engine/devices/construct.hpp"
#include "engine/devices/device_base.hpp"
#include "engine/devices/dsp/fast_math.hpp"
#include "engine/devices/dsp/sample.hpp"
#include "engine/devices/dsp/smoother.hpp"
#include "engine/devices/dsp/state_variable_filter.hpp"

namespace norva::contour {

namespace {

constexpr std::array<std::string_view, 3> SLOPES{"db12", "db24", "db48"};

constexpr std::uint32_t OUTPUT = 28;

// The figures that the bands share; each band gives its defaults and words its own help.
constexpr ParamRow frequency_row(std::uint32_t id, std::string_view key, double initial) {
    return param(id, key).range(20, 20000).initial(initial).smoothing(0.02).hertz().logarithmic();
}

constexpr ParamRow gain_row(std::uint32_t id, std::string_view key) {
    return param(id, key).range(-24, 24).smoothing(0.02).decibels();
}

constexpr ParamRow q_row(std::uint32_t id, std::string_view key, double initial) {
    return param(id, key).range(0.1, 18).initial(initial).smoothing(0.02).logarithmic();
}

// One parameter a row, in display order.
// clang-format off
constexpr std::array PARAMS{
    param(0, "hp_on").choices(OFF_ON_CHOICES)
        .doc("Switches the low cut (high-pass) on or off. A switch fades over 10 ms."),
    frequency_row(1, "hp_freq", 30)
        .doc("Frequency, in hertz, below which the low cut takes the sound away, from 20 Hz to 20 "
             "kHz."),
    q_row(2, "hp_q", 0.707)
        .doc("Resonance of the low cut at its frequency, from 0.1 to 18: 0.707 is flat, higher "
             "values add a peak just above the cut."),
    param(3, "hp_slope").choices(SLOPES).initial(1)
        .doc("How steeply the low cut falls below its frequency: 12, 24 or 48 dB per octave. A "
             "change fades over 10 ms."),
    param(4, "low_on").choices(OFF_ON_CHOICES).initial(1)
        .doc("Switches the low shelf on or off. A switch fades over 10 ms."),
    frequency_row(5, "low_freq", 100)
        .doc("Frequency, in hertz, of the low shelf's corner, from 20 Hz to 20 kHz: the shelf's "
             "gain applies below it."),
    gain_row(6, "low_gain")
        .doc("Gain of the low shelf, from -24 to +24 dB: what the sound below its frequency gains "
             "or loses."),
    q_row(7, "low_q", 0.707)
        .doc("Steepness of the low shelf's corner, from 0.1 to 18: 0.707 is smooth, higher values "
             "add a bump at the corner."),
    param(8, "bell1_on").choices(OFF_ON_CHOICES).initial(1)
        .doc("Switches bell 1 on or off. A switch fades over 10 ms."),
    frequency_row(9, "bell1_freq", 250)
        .doc("Centre frequency of bell 1, in hertz, from 20 Hz to 20 kHz."),
    gain_row(10, "bell1_gain")
        .doc("Gain of bell 1 at its centre frequency, from -24 to +24 dB."),
    q_row(11, "bell1_q", 1)
        .doc("Width of bell 1, from 0.1 (wide) to 18 (narrow): its centre frequency over the "
             "bandwidth at half its gain."),
    param(12, "bell2_on").choices(OFF_ON_CHOICES).initial(1)
        .doc("Switches bell 2 on or off. A switch fades over 10 ms."),
    frequency_row(13, "bell2_freq", 1000)
        .doc("Centre frequency of bell 2, in hertz, from 20 Hz to 20 kHz."),
    gain_row(14, "bell2_gain")
        .doc("Gain of bell 2 at its centre frequency, from -24 to +24 dB."),
    q_row(15, "bell2_q", 1)
        .doc("Width of bell 2, from 0.1 (wide) to 18 (narrow): its centre frequency over the "
             "bandwidth at half its gain."),
    param(16, "bell3_on").choices(OFF_ON_CHOICES).initial(1)
        .doc("Switches bell 3 on or off. A switch fades over 10 ms."),
    frequency_row(17, "bell3_freq", 4000)
        .doc("Centre frequency of bell 3, in hertz, from 20 Hz to 20 kHz."),
    gain_row(18, "bell3_gain")
        .doc("Gain of bell 3 at its centre frequency, from -24 to +24 dB."),
    q_row(19, "bell3_q", 1)
        .doc("Width of bell 3, from 0.1 (wide) to 18 (narrow): its centre frequency over the "
             "bandwidth at half its gain."),
    param(20, "high_on").choices(OFF_ON_CHOICES).initial(1)
        .doc("Switches the high shelf on or off. A switch fades over 10 ms."),
    frequency_row(21, "high_freq", 8000)
        .doc("Frequency, in hertz, of the high shelf's corner, from 20 Hz to 20 kHz: the shelf's "
             "gain applies above it."),
    gain_row(22, "high_gain")
        .doc("Gain of the high shelf, from -24 to +24 dB: what the sound above its frequency gains "
             "or loses."),
    q_row(23, "high_q", 0.707)
        .doc("Steepness of the high shelf's corner, from 0.1 to 18: 0.707 is smooth, higher values "
             "add a bump at the corner."),
    param(24, "lp_on").choices(OFF_ON_CHOICES)
        .doc("Switches the high cut (low-pass) on or off. A switch fades over 10 ms."),
    frequency_row(25, "lp_freq", 18000)
        .doc("Frequency, in hertz, above which the high cut takes the sound away, from 20 Hz to 20 "
             "kHz."),
    q_row(26, "lp_q", 0.707)
        .doc("Resonance of the high cut at its frequency, from 0.1 to 18: 0.707 is flat, higher "
             "values add a peak just below the cut."),
    param(27, "lp_slope").choices(SLOPES).initial(1)
        .doc("How steeply the high cut falls above its frequency: 12, 24 or 48 dB per octave. A "
             "change fades over 10 ms."),
    gain_row(28, "output")
        .doc("Gain of the whole equaliser's output, from -24 to +24 dB."),
};
// clang-format on

enum class BandKind : std::uint8_t { HighPass, LowShelf, Bell, HighShelf, LowPass };

constexpr std::array<BandKind, 7> BAND_KINDS{
    BandKind::HighPass, BandKind::LowShelf,  BandKind::Bell,   BandKind::Bell,
    BandKind::Bell,     BandKind::HighShelf, BandKind::LowPass};

constexpr std::size_t CASCADES = 3;
constexpr std::size_t SECTIONS = 7;

// The 12, 24 and 48 dB cascades: their first section and their Butterworth Qs.
constexpr std::array<std::size_t, CASCADES> FIRST_SECTION{0, 1, 3};
constexpr std::array<std::size_t, CASCADES> SECTION_COUNT{1, 2, 4};
constexpr std::array<double, SECTIONS> BUTTERWORTH_Q{0.70710677, 0.5411961, 1.306563, 0.5097956,
                                                     0.6013449,  0.8999762, 2.5629153};
constexpr double PLAIN_Q = 0.70710677;

[[nodiscard]] bool is_cut(BandKind kind) noexcept {
    return kind == BandKind::HighPass || kind == BandKind::LowPass;
}

struct Section {
    SvfCoefficients svf;
    float m0 = 1.0F;
    float m1 = 0.0F;
    float m2 = 0.0F;
};

using CascadeSet = std::array<bool, CASCADES>;

// The values of a band's ramps at one sample.
struct BandSettings {
    double frequency;
    double gain_db;
    double q;
};

struct Band {
    ParamSmoother on;
    ParamSmoother frequency;
    ParamSmoother gain;
    ParamSmoother q;
    std::array<ParamSmoother, CASCADES> slope_weights;
    std::array<std::array<StateVariableFilter, SECTIONS>, 2> states;
    std::array<Section, SECTIONS> sections;
    BandKind kind = BandKind::Bell;
    CascadeSet cascade_live{};
    CascadeSet cascade_coef{};
    bool active = false;
    bool refresh = false;

    void clear_cascade(std::size_t cascade) noexcept {
        for (auto& channel : states) {
            for (std::size_t s = 0; s < SECTION_COUNT[cascade]; ++s) {
                channel[FIRST_SECTION[cascade] + s].clear();
            }
        }
    }
};

class Contour final : public DeviceBase<DESCRIPTOR> {
public:
    explicit Contour(const AudioConfig& config)
        : rate_(config.device_rate()),
          fade_len_(ParamSmoother::ramp_length(0.01, rate_)),
          smooth_len_(ramp_length(OUTPUT, rate_)),
          scope_(device::zeroed_buffer<float>(scope_length(config.buffer_rate()))) {
        for (std::size_t b = 0; b < bands_.size(); ++b) {
            Band& band = bands_[b];
            band.kind = BAND_KINDS[b];
            const auto base = static_cast<std::uint32_t>(4 * b);
            band.on = ParamSmoother(initial(base), fade_len_);
            band.frequency = ParamSmoother(initial(base + 1), smooth_len_);
            if (is_cut(band.kind)) {
                band.q = ParamSmoother(initial(base + 2), smooth_len_);
            } else {
                band.gain = ParamSmoother(initial(base + 2), smooth_len_);
                band.q = ParamSmoother(initial(base + 3), smooth_len_);
            }
            const std::size_t slope = is_cut(band.kind) ? slope_index(initial(base + 3)) : 0;
            for (std::size_t c = 0; c < CASCADES; ++c) {
                band.slope_weights[c] = ParamSmoother(c == slope ? 1.0F : 0.0F, fade_len_);
            }
            update_band(band, {true, true, true}, band_settings(band));
        }
        output_ = ParamSmoother(0.0F, smooth_len_);
    }

    void process(const BlockContext& context, std::span<const DeviceEvent> events,
                 DeviceIo io) noexcept override {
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
        if (id == OUTPUT) {
            output_.set_target(v);
            return;
        }
        Band& band = bands_[id / 4];
        switch (id % 4) {
            case 0:
                band.on.set_target(std::clamp(std::round(v), 0.0F, 1.0F));
                break;
            case 1:
                band.frequency.set_target(v);
                break;
            case 2:
                (is_cut(band.kind) ? band.q : band.gain).set_target(v);
                break;
            default:
                if (is_cut(band.kind)) {
                    const std::size_t slope = slope_index(v);
                    for (std::size_t c = 0; c < CASCADES; ++c) {
                        band.slope_weights[c].set_target(c == slope ? 1.0F : 0.0F);
                    }
                } else {
                    band.q.set_target(v);
                }
                break;
        }
    }

    void reset() noexcept override {
        for (Band& band : bands_) {
            band.on.reset();
            band.frequency.reset();
            band.gain.reset();
            band.q.reset();
            for (ParamSmoother& weight : band.slope_weights) {
                weight.reset();
            }
            for (std::size_t c = 0; c < CASCADES; ++c) {
                band.clear_cascade(c);
            }
            band.cascade_live = {};
            band.active = false;
            band.refresh = false;
            update_band(band, {true, true, true}, band_settings(band));
        }
        output_.reset();
        output_gain_ = decibels_to_gain(output_.target());
        output_moving_ = false;
        scope_filled_ = 0;
    }

    [[nodiscard]] std::size_t read_scope(std::span<float> samples) const noexcept override {
        if (scope_filled_ < scope_.size()) {
            return 0;
        }
        const std::size_t count = std::min(scope_.size(), samples.size());
        // The oldest of the `count` newest samples, then on round the ring.
        std::size_t from = (scope_write_ + scope_.size() - count) & (scope_.size() - 1);
        for (std::size_t n = 0; n < count; ++n) {
            samples[n] = scope_[from];
            from = (from + 1) & (scope_.size() - 1);
        }
        return count;
    }

private:
    // A little over 1/24 of a second, as a power of two from 2048 to 8192.
    [[nodiscard]] static std::size_t scope_length(float rate) noexcept {
        const auto wanted = static_cast<std::size_t>(std::floor(rate / 24.0F));
        return std::clamp<std::size_t>(std::bit_ceil(wanted), 2048, 8192);
    }

    [[nodiscard]] static std::size_t slope_index(float value) noexcept {
        const float rounded = std::round(value);
        return rounded <= 0.0F ? 0 : std::min<std::size_t>(static_cast<std::size_t>(rounded), 2);
    }

    [[nodiscard]] static float decibels_to_gain(float db) noexcept {
        return db == 0.0F ? 1.0F
                          : static_cast<float>(std::pow(10.0, static_cast<double>(db) / 20.0));
    }

    // The sections of `needed` for the band's current frequency, gain and Q.
    // At rest: where the band's ramps stand.
    [[nodiscard]] static BandSettings band_settings(const Band& band) noexcept {
        return {band.frequency.current(), band.gain.current(), band.q.current()};
    }

    void update_band(Band& band, const CascadeSet& needed, BandSettings settings) const noexcept {
        double f = settings.frequency;
        f = std::isfinite(f) ? std::clamp(f, 20.0, std::max(0.45 * rate_, 20.0)) : 1000.0;
        double q = settings.q;
        q = std::isfinite(q) ? std::clamp(q, 0.1, 18.0) : 0.707;
        const double gain_db = settings.gain_db;
        const double a = gain_db == 0.0 || !std::isfinite(gain_db)
                             ? 1.0
                             : std::pow(10.0, std::clamp(gain_db, -24.0, 24.0) / 40.0);
        double g = dsp::tan_pi(f / rate_);

        auto store = [](Section& section, double g_value, double k, double m0, double m1,
                        double m2) {
            const double a1 = 1.0 / (1.0 + g_value * (g_value + k));
            const double a2 = g_value * a1;
            section.svf = {static_cast<float>(a1), static_cast<float>(a2),
                           static_cast<float>(g_value * a2), static_cast<float>(k)};
            section.m0 = static_cast<float>(m0);
            section.m1 = static_cast<float>(m1);
            section.m2 = static_cast<float>(m2);
        };

        switch (band.kind) {
            case BandKind::LowShelf: {
                const double k = 1.0 / q;
                g /= std::sqrt(a);
                store(band.sections[0], g, k, 1.0, k * (a - 1.0), a * a - 1.0);
                break;
            }
            case BandKind::Bell: {
                const double k = 1.0 / (q * a);
                store(band.sections[0], g, k, 1.0, k * (a * a - 1.0), 0.0);
                break;
            }
            case BandKind::HighShelf: {
                const double k = 1.0 / q;
                g *= std::sqrt(a);
                store(band.sections[0], g, k, a * a, k * (1.0 - a) * a, 1.0 - a * a);
                break;
            }
            case BandKind::HighPass:
            case BandKind::LowPass: {
                const bool high = band.kind == BandKind::HighPass;
                for (std::size_t c = 0; c < CASCADES; ++c) {
                    if (!needed[c]) {
                        continue;
                    }
                    const std::size_t last = FIRST_SECTION[c] + SECTION_COUNT[c] - 1;
                    for (std::size_t s = FIRST_SECTION[c]; s <= last; ++s) {
                        // The band's Q sharpens the most resonant section; 0.707 leaves it plain.
                        const double section_q =
                            s == last ? BUTTERWORTH_Q[s] * q / PLAIN_Q : BUTTERWORTH_Q[s];
                        const double k = 1.0 / section_q;
                        store(band.sections[s], g, k, high ? 1.0 : 0.0, high ? -k : 0.0,
                              high ? -1.0 : 1.0);
                    }
                }
                break;
            }
        }
        band.cascade_coef = needed;
    }

    // Runs one band on the pair `y` of this sample.
    void run_band(Band& band, float& left, float& right) noexcept {
        const bool params_moving =
            band.frequency.ramping() || band.gain.ramping() || band.q.ramping();
        const float w = band.on.next();
        const bool on_moving = band.on.ramping();
        const BandSettings settings{band.frequency.next(), band.gain.next(), band.q.next()};
        std::array<float, CASCADES> weights{};
        CascadeSet weight_moving{};
        for (std::size_t c = 0; c < CASCADES; ++c) {
            weights[c] = band.slope_weights[c].next();
            weight_moving[c] = band.slope_weights[c].ramping();
        }

        if (w == 0.0F && !on_moving) {
            band.active = false;
            return;
        }
        if (!band.active) {
            for (std::size_t c = 0; c < CASCADES; ++c) {
                band.clear_cascade(c);
            }
            band.cascade_live = {};
            band.active = true;
            band.refresh = true;
        }

        CascadeSet needed{};
        for (std::size_t c = 0; c < CASCADES; ++c) {
            needed[c] = weights[c] != 0.0F || weight_moving[c];
        }
        if (params_moving || band.refresh || needed != band.cascade_coef) {
            update_band(band, needed, settings);
            // One more update once the glide's last step has reached its target.
            band.refresh = params_moving;
        }

        float wet_left = 0.0F;
        float wet_right = 0.0F;
        for (std::size_t c = 0; c < CASCADES; ++c) {
            if (!needed[c]) {
                band.cascade_live[c] = false;
                continue;
            }
            if (!band.cascade_live[c]) {
                band.clear_cascade(c);
                band.cascade_live[c] = true;
            }
            float l = left;
            float r = right;
            for (std::size_t s = FIRST_SECTION[c]; s < FIRST_SECTION[c] + SECTION_COUNT[c]; ++s) {
                const Section& section = band.sections[s];
                l = mixed(band.states[0][s].tick(l, section.svf), l, section);
                r = mixed(band.states[1][s].tick(r, section.svf), r, section);
            }
            wet_left += weights[c] * l;
            wet_right += weights[c] * r;
        }
        left = left + w * (wet_left - left);
        right = right + w * (wet_right - right);
    }

    [[nodiscard]] static float mixed(const SvfOutput& out, float input,
                                     const Section& section) noexcept {
        return section.m0 * input + section.m1 * out.band + section.m2 * out.low;
    }

    void render(DeviceIo io, std::uint32_t begin, std::uint32_t end) noexcept {
        const std::size_t mask = scope_.size() - 1;
        for (std::uint32_t frame = begin; frame < end; ++frame) {
            float left = dsp::clean_input(io.left[frame]);
            float right = dsp::clean_input(io.right[frame]);
            for (Band& band : bands_) {
                run_band(band, left, right);
            }

            const bool output_ramping = output_.ramping();
            const float db = output_.next();
            if (output_ramping || output_moving_) {
                output_gain_ = decibels_to_gain(db);
                output_moving_ = output_ramping;
            }
            left = dsp::flush(left * output_gain_);
            right = dsp::flush(right * output_gain_);
            io.left[frame] = left;
            io.right[frame] = right;

            scope_[scope_write_] = (left + right) * 0.5F;
            scope_write_ = (scope_write_ + 1) & mask;
            scope_filled_ = std::min(scope_filled_ + 1, scope_.size());
        }
    }

    float rate_;
    std::uint32_t fade_len_;
    // The ramp of every smoothed parameter, as their rows all give it.
    std::uint32_t smooth_len_;
    std::vector<float> scope_;
    std::size_t scope_write_ = 0;
    std::size_t scope_filled_ = 0;
    ParamSmoother output_;
    float output_gain_ = 1.0F;
    bool output_moving_ = false;
    std::array<Band, 7> bands_;
};

}  // namespace

const DeviceDescriptor DESCRIPTOR{
    .kind = static_cast<std::uint32_t>(DeviceKind::Contour),
    .id = "norva.contour",
    .name = "Contour",
    .role = DeviceRole::Effect,
    .params = PARAMS,
    .state_bytes = 35664,
};

Result<std::unique_ptr<DeviceProcessor>, CodecError> create(const AudioConfig& config) {
    return device::construct<Contour>(config);
}

}  // namespace norva::contour
