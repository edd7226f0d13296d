// The stereo multimode filter: a state-variable filter whose low-pass, high-pass, band-pass and
// notch outputs morph into one another, with drive before it and a modulated cutoff.
// Audio thread, but for the constructor.
#include "engine/devices/filter.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <span>

#include "engine/devices/block_split.hpp"
#include "engine/devices/construct.hpp"
#include "engine/devices/device_base.hpp"
#include "engine/devices/dsp/fast_math.hpp"
#include "engine/devices/dsp/lanes.hpp"
#include "engine/devices/dsp/modulator.hpp"
#include "engine/devices/dsp/sample.hpp"
#include "engine/devices/dsp/smoother.hpp"
#include "engine/devices/dsp/state_variable_filter.hpp"
#include "engine/devices/dsp/wide_lanes.hpp"

// The passes eight lanes wide are inlined whole into the functions that run them, so the calling
// convention of their vectors never shows.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace norva::filter {

namespace {

enum Param : std::uint32_t {
    Mode,
    Cutoff,
    Resonance,
    Mix,
    Drive,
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

constexpr std::array<std::string_view, 4> MODES{"lowpass", "highpass", "bandpass", "notch"};

// One parameter a row, in display order.
// clang-format off
constexpr std::array PARAMS{
    param(Mode, "mode").choices(MODES)
        .doc("What the filter lets through: the sound below the cutoff (low-pass), above it "
             "(high-pass), around it (band-pass) or all but it (notch). A change fades over 10 "
             "ms."),
    param(Cutoff, "cutoff").range(20, 20000).initial(1000).smoothing(0.02).hertz().logarithmic()
        .doc("Frequency, in hertz, where the filter starts to cut, from 20 Hz to 20 kHz: the "
             "centre the LFO and the envelope move the cutoff around."),
    param(Resonance, "resonance").range(0, 1).initial(0.2).smoothing(0.02)
        .doc("Emphasis of the sound around the cutoff, from 0 (none) to 1 (a sharp peak that stays "
             "stable)."),
    param(Mix, "mix").range(0, 1).initial(1).smoothing(0.02)
        .doc("Balance between the dry sound (0) and the filtered sound (1)."),
    param(Drive, "drive").range(0, 1).smoothing(0.02)
        .doc("Soft saturation before the filter, from 0 (none) to 1: louder and rounder, so a "
             "strong resonance bites instead of whistling."),
    device::lfo_shape_row(LfoShape).initial(1)
        .doc("Shape of the LFO that moves the cutoff: sine, triangle, rising saw, falling saw, "
             "square, or random (a new value at each cycle)."),
    device::lfo_sync_param(LfoSync),
    device::lfo_rate_param(LfoRate, 1),
    device::lfo_division_param(LfoDivision, 6),
    device::lfo_phase_row(LfoPhase)
        .doc("Where in its cycle the LFO starts, from 0 to 360 degrees: in synced mode, where in "
             "the bar the cutoff peaks."),
    device::lfo_stereo_row(LfoStereo)
        .doc("Offset of the right channel's LFO, from 0 to 180 degrees: at 180 the two channels "
             "open in opposition."),
    device::lfo_depth_row(LfoDepth)
        .doc("How far the LFO moves the cutoff either side of its centre, in octaves, from 0 (no "
             "movement) to 5."),
    device::lfo_restart_param(LfoRestart),
    device::env_amount_row(EnvAmount)
        .doc("How far the level of the incoming sound moves the cutoff, in octaves at full level, "
             "from -5 (louder closes) to +5 (louder opens); 0 for none."),
    device::env_attack_param(EnvAttack),
    device::env_release_param(EnvRelease),
};
// clang-format on

// The most frames of a pass while the filter is settled.
constexpr std::size_t PASS_FRAMES = 128;

// How many samples the filter runs ahead of the mix of its outputs in a settled pass.
constexpr std::size_t MIX_BEHIND = 8;

constexpr ModulatorParamIds MODULATOR_IDS{LfoShape,  LfoSync,   LfoRate,   LfoDivision,
                                          LfoPhase,  LfoStereo, LfoDepth,  LfoRestart,
                                          EnvAmount, EnvAttack, EnvRelease};

// k = sqrt(2) x 0.02828427^resonance: Q from 0.7071 (Butterworth) at 0 to 25 at 1.
float damping(float resonance) noexcept {
    if (!std::isfinite(resonance)) {
        return std::sqrt(2.0F);
    }
    return std::sqrt(2.0F) * std::pow(0.02828427F, std::clamp(resonance, 0.0F, 1.0F));
}

// A pass of both channels side by side, left and right of each sample: the cleaned inputs, what
// the filter takes after the drive, and its outputs. Two more of each input, so that the last
// sample's pair can be read as four lanes.
struct StereoPass {
    std::array<float, 2 * PASS_FRAMES + 2> dry;
    std::array<float, 2 * PASS_FRAMES + 2> driven;
    std::array<float, 2 * PASS_FRAMES> low;
    std::array<float, 2 * PASS_FRAMES> band;

    // Sample n's inputs of `from` as StereoFilter takes them: left, right, left, right.
    [[nodiscard, gnu::always_inline]] static dsp::Float4 input(const float* from,
                                                               std::size_t n) noexcept {
        // Read whole, not as a pair into a vector, which compilers assemble in memory.
        const dsp::Float4 pairs = dsp::load4(from + 2 * n);
        return __builtin_shufflevector(pairs, pairs, 0, 1, 0, 1);
    }

    [[gnu::always_inline]] void keep(std::size_t n, const StereoFilter::Outputs& out) noexcept {
        std::memcpy(&low[2 * n], &out.low, 2 * sizeof(float));
        std::memcpy(&band[2 * n], &out.band, 2 * sizeof(float));
    }
};

// The filtered sound of a settled pass, weighed by mode with the band output scaled by k for
// unity gain at the cutoff, and mixed into the dry sound: on the pairs of a StereoPass, left and
// right lanes alike but for k.
struct SettledMix {
    dsp::Float8 k;
    std::array<float, 4> weights;
    float mix;

    // Samples n to n + 3, into each channel from `frame` on.
    [[gnu::always_inline]] void four(const StereoPass& pass, const float* input, std::size_t n,
                                     DeviceIo io, std::size_t frame) const noexcept {
        using L = dsp::Lanes8;
        const dsp::Float8 low = L::load(&pass.low[2 * n]);
        const dsp::Float8 scaled = k * L::load(&pass.band[2 * n]);
        const dsp::Float8 high = (L::load(input + 2 * n) - scaled) - low;
        dsp::Float8 y = weights[0] * low + weights[1] * high + weights[2] * scaled;
        if (weights[3] != 0.0F) {
            y += weights[3] * (low + high);
        }
        const dsp::Float8 x = L::load(&pass.dry[2 * n]);
        const dsp::Float8 out = dsp::flush_lanes<dsp::Float8, dsp::Int8>(x + (y - x) * mix);
        dsp::store4(&io.left[frame], __builtin_shufflevector(out, out, 0, 2, 4, 6));
        dsp::store4(&io.right[frame], __builtin_shufflevector(out, out, 1, 3, 5, 7));
    }

    // Sample n alone, as `four` gives it.
    void one(const StereoPass& pass, const float* input, std::size_t n, DeviceIo io,
             std::size_t frame) const noexcept {
        for (std::size_t side = 0; side < 2; ++side) {
            const std::size_t at = 2 * n + side;
            const float low = pass.low[at];
            const float scaled = k[side] * pass.band[at];
            const float high = (input[at] - scaled) - low;
            float y = weights[0] * low + weights[1] * high + weights[2] * scaled;
            if (weights[3] != 0.0F) {
                y += weights[3] * (low + high);
            }
            const float x = pass.dry[at];
            (side == 0 ? io.left : io.right)[frame] = dsp::flush(x + (y - x) * mix);
        }
    }
};

class Filter final : public DeviceBase<DESCRIPTOR> {
public:
    explicit Filter(const AudioConfig& config) noexcept
        : Filter(config.device_rate(), config.lanes) {}

    Filter(float rate, dsp::LaneWidth lanes) noexcept
        : cutoff_(initial(Cutoff), 0),
          resonance_(initial(Resonance), 0),
          mix_(initial(Mix), 0),
          drive_(initial(Drive), 0),
          modulator_(device::lfo_from_defaults(PARAMS, MODULATOR_IDS, rate)),
          rate_(rate),
          max_cutoff_(std::max(0.45F * rate, 20.0F)),
          fade_len_(ParamSmoother::ramp_length(0.01, rate)),
          smooth_len_(ramp_length(Cutoff, rate)),
          fused_(lanes == dsp::LaneWidth::EightFused) {
        mode_weights_ = {ParamSmoother(1.0F, 0), ParamSmoother(0.0F, 0), ParamSmoother(0.0F, 0),
                         ParamSmoother(0.0F, 0)};
        cached_resonance_ = initial(Resonance);
        cached_k_ = damping(cached_resonance_);
        set_plain_coefficients(clamp_cutoff(initial(Cutoff)), cached_k_);
        live_left_ = initial(Cutoff);
        live_right_ = live_left_;
    }

    void process(const BlockContext& context, std::span<const DeviceEvent> events,
                 DeviceIo io) noexcept override {
        const std::uint32_t frames = block_frames(context, io);
        modulator_.begin_block(context, rate_);
        split_at_param_changes(frames, events, *this, [&](std::uint32_t begin, std::uint32_t end) {
            render(io, begin, end);
        });
    }

    void set_param(std::uint32_t id, float value) noexcept override {
        const std::optional<float> conformed = conform(id, value);
        if (!conformed) {
            return;
        }
        const float v = *conformed;
        switch (id) {
            case Mode: {
                const auto index = std::min<std::uint32_t>(
                    static_cast<std::uint32_t>(std::lround(v)), MODES.size() - 1);
                for (std::uint32_t output = 0; output < mode_weights_.size(); ++output) {
                    mode_weights_[output].set_target(output == index ? 1.0F : 0.0F, fade_len_);
                }
                break;
            }
            case Cutoff:
                cutoff_.set_target(v, smooth_len_);
                dirty_ = true;
                break;
            case Resonance:
                resonance_.set_target(v, smooth_len_);
                dirty_ = true;
                break;
            case Mix:
                mix_.set_target(v, smooth_len_);
                break;
            case Drive:
                drive_.set_target(v, smooth_len_);
                break;
            default:
                modulator_.set_param(MODULATOR_IDS, id, v, smooth_len_, rate_);
                break;
        }
    }

    void reset() noexcept override {
        for (ParamSmoother& weight : mode_weights_) {
            weight.reset();
        }
        cutoff_.reset();
        resonance_.reset();
        mix_.reset();
        drive_.reset();
        left_.clear();
        right_.clear();
        modulator_.reset();
        set_plain_coefficients(clamp_cutoff(cutoff_.target()), damping(resonance_.target()));
        dirty_ = false;
    }

    [[nodiscard]] std::optional<LiveValue> live_value() const noexcept override {
        return LiveValue{Cutoff, live_left_};
    }

private:
    [[nodiscard]] float clamp_cutoff(float hz) const noexcept {
        return std::isfinite(hz) ? std::clamp(hz, 20.0F, max_cutoff_) : 1000.0F;
    }

    [[nodiscard]] SvfCoefficients tuned(float cutoff_hz, float k) const noexcept {
        return SvfCoefficients::tuned(cutoff_hz, rate_, k);
    }

    void set_plain_coefficients(float cutoff_hz, float k) noexcept {
        coef_left_ = tuned(cutoff_hz, k);
        coef_right_ = coef_left_;
        live_left_ = cutoff_hz;
        live_right_ = cutoff_hz;
    }

    void update_coefficients(float cutoff, float resonance, bool ramping,
                             ModulationOffsets offsets) noexcept {
        if (offsets.left != 0.0F || offsets.right != 0.0F) {
            if (resonance != cached_resonance_) {
                cached_resonance_ = resonance;
                cached_k_ = damping(resonance);
            }
            const float left =
                clamp_cutoff(cutoff * static_cast<float>(dsp::exp2_of(offsets.left)));
            coef_left_ = tuned(left, cached_k_);
            float right = left;
            if (offsets.right != offsets.left) {
                right = clamp_cutoff(cutoff * static_cast<float>(dsp::exp2_of(offsets.right)));
                coef_right_ = tuned(right, cached_k_);
            } else {
                coef_right_ = coef_left_;
            }
            live_left_ = left;
            live_right_ = right;
            // The plain coefficients come back once the modulation stops.
            dirty_ = true;
        } else if (ramping || dirty_) {
            set_plain_coefficients(clamp_cutoff(cutoff), damping(resonance));
            // One more update after the ramp's last step reaches the target itself.
            dirty_ = ramping;
        }
    }

    [[nodiscard]] static float drive_stage(float x, float drive) noexcept {
        const float amount = 16.0F * drive;
        return dsp::tanh_of(amount * x) * std::sqrt(amount + 1.0F) / amount;
    }

    [[nodiscard]] static float filtered(float x, StateVariableFilter& state,
                                        const SvfCoefficients& coefficients,
                                        const std::array<float, 4>& weights) noexcept {
        const SvfOutput out = state.tick(x, coefficients);
        // Scaled by k, the band output has unity gain at the cutoff.
        const float band = coefficients.k * out.band;
        float y = weights[0] * out.low + weights[1] * out.high + weights[2] * band;
        if (weights[3] != 0.0F) {
            y += weights[3] * (out.low + out.high);
        }
        return y;
    }

    // Nothing moves: no ramp, no modulation and no coefficient left to update.
    [[nodiscard]] bool settled() const noexcept {
        return !dirty_ && !cutoff_.ramping() && !resonance_.ramping() && !mix_.ramping() &&
               !drive_.ramping() && std::ranges::none_of(mode_weights_, &ParamSmoother::ramping) &&
               modulator_.still();
    }

    void render(DeviceIo io, std::uint32_t begin, std::uint32_t end) noexcept {
        if (settled()) {
            if (left_.empty() && right_.empty() && silent(io.left.subspan(begin, end - begin)) &&
                silent(io.right.subspan(begin, end - begin))) {
                render_silence(io, begin, end);
            } else if (fused_) {
                render_settled_fused(io, begin, end);
            } else {
                render_settled<false>(io, begin, end);
            }
            return;
        }
        for (std::uint32_t frame = begin; frame < end; ++frame) {
            const bool ramping = cutoff_.ramping() || resonance_.ramping();
            const float cutoff = cutoff_.next();
            const float resonance = resonance_.next();
            const float mix = std::clamp(mix_.next(), 0.0F, 1.0F);
            const std::array<float, 4> weights = device::step_four_smoothers(mode_weights_);
            const float drive = drive_.next();

            const float x_left = dsp::clean_input(io.left[frame]);
            const float x_right = dsp::clean_input(io.right[frame]);
            const ModulationOffsets offsets =
                modulator_.tick(std::max(std::abs(x_left), std::abs(x_right)), rate_);
            update_coefficients(cutoff, resonance, ramping, offsets);

            float in_left = x_left;
            float in_right = x_right;
            if (drive > 1e-6F) {
                in_left = drive_stage(x_left, drive);
                in_right = drive_stage(x_right, drive);
            }
            const float y_left = filtered(in_left, left_, coef_left_, weights);
            const float y_right = filtered(in_right, right_, coef_right_, weights);
            io.left[frame] = dsp::flush(x_left + (y_left - x_left) * mix);
            io.right[frame] = dsp::flush(x_right + (y_right - x_right) * mix);
        }
    }

    // Whether every sample is one that the filter takes as silence, four at a time: `clean_input`
    // makes a sample 0 where `flush_output` does.
    [[nodiscard]] static bool silent(std::span<const float> channel) noexcept {
        std::size_t t = 0;
        for (; t + dsp::LANES <= channel.size(); t += dsp::LANES) {
            if (dsp::any4(dsp::flush_output4(dsp::load4(&channel[t])) != 0.0F)) {
                return false;
            }
        }
        return std::ranges::all_of(channel.subspan(t),
                                   [](float x) { return dsp::clean_input(x) == 0.0F; });
    }

    // `render_settled` on silence into an empty filter: its states stay 0 and every output is +0,
    // so only the modulator moves on.
    void render_silence(DeviceIo io, std::uint32_t begin, std::uint32_t end) noexcept {
        std::fill(io.left.begin() + begin, io.left.begin() + end, 0.0F);
        std::fill(io.right.begin() + begin, io.right.begin() + end, 0.0F);
        modulator_.follow_silence(end - begin, rate_);
    }

    NORVA_FUSED_LANES void render_settled_fused(DeviceIo io, std::uint32_t begin,
                                                std::uint32_t end) noexcept {
        render_settled<true>(io, begin, end);
    }

    // `render` while settled: the same samples, with every value that would hold still taken once,
    // both channels' filters stepped as lanes of one vector, and the modulator's follower run
    // beside them over each pass of cleaned inputs. The chain from one sample's states to the next
    // leaves most of the processor idle, so the outputs are weighed and mixed four samples at a
    // time in the same loop, a few samples behind.
    template <bool Fused>
    [[gnu::always_inline]] void render_settled(DeviceIo io, std::uint32_t begin,
                                               std::uint32_t end) noexcept {
        const float drive = drive_.target();
        const SettledMix mixing{.k = {coef_left_.k, coef_right_.k, coef_left_.k, coef_right_.k,
                                      coef_left_.k, coef_right_.k, coef_left_.k, coef_right_.k},
                                .weights = {mode_weights_[0].target(), mode_weights_[1].target(),
                                            mode_weights_[2].target(), mode_weights_[3].target()},
                                .mix = std::clamp(mix_.target(), 0.0F, 1.0F)};
        StereoFilter stereo(left_, right_, coef_left_, coef_right_);
        std::array<float, PASS_FRAMES> levels;
        StereoPass pass;
        const float* input = pass.dry.data();
        if (drive > 1e-6F) {
            input = pass.driven.data();
        }
        while (begin < end) {
            const std::uint32_t count =
                std::min<std::uint32_t>(end - begin, static_cast<std::uint32_t>(PASS_FRAMES));
            take_inputs(io, begin, count, levels, pass);
            if (drive > 1e-6F) {
                for (std::uint32_t n = 0; n < 2 * count; ++n) {
                    pass.driven[n] = drive_stage(pass.dry[n], drive);
                }
            }
            // What the last pair's fourth lanes read; they never reach an output.
            std::fill_n(&pass.dry[2 * count], 2, 0.0F);
            std::fill_n(&pass.driven[2 * count], 2, 0.0F);
            // Each four are mixed once the filter has passed eight more, so that their outputs
            // are read back from the cache rather than while their writes are still on the way.
            modulator_.follow<dsp::LANES>(
                std::span(levels).first(count), rate_,
                [&](std::size_t n) {
                    pass.keep(n, stereo.tick<Fused>(StereoPass::input(input, n)));
                },
                [&](std::size_t n) {
                    if (n >= MIX_BEHIND) {
                        mixing.four(pass, input, n - MIX_BEHIND, io, begin + n - MIX_BEHIND);
                    }
                });
            const std::size_t groups = count / dsp::LANES;
            std::size_t n = groups > MIX_BEHIND / dsp::LANES
                                ? (groups - MIX_BEHIND / dsp::LANES) * dsp::LANES
                                : 0;
            for (; n + dsp::LANES <= count; n += dsp::LANES) {
                mixing.four(pass, input, n, io, begin + n);
            }
            for (; n < count; ++n) {
                mixing.one(pass, input, n, io, begin + n);
            }
            begin += count;
        }
        stereo.store(left_, right_);
    }

    // The cleaned inputs of `count` frames from `begin`, left and right of each into the pass, and
    // the follower's level of each: the louder channel's, at most 1.
    [[gnu::always_inline]] static void take_inputs(DeviceIo io, std::uint32_t begin,
                                                   std::uint32_t count,
                                                   std::array<float, PASS_FRAMES>& levels,
                                                   StereoPass& pass) noexcept {
        using L = dsp::Lanes8;
        using Floats = dsp::Float8;
        std::uint32_t t = 0;
        for (; t + L::WIDTH <= count; t += L::WIDTH) {
            const Floats x_left =
                dsp::clean_input_lanes<Floats, dsp::Int8>(L::load(&io.left[begin + t]));
            const Floats x_right =
                dsp::clean_input_lanes<Floats, dsp::Int8>(L::load(&io.right[begin + t]));
            const Floats level_left = dsp::abs_lanes<Floats, dsp::Int8>(x_left);
            const Floats level_right = dsp::abs_lanes<Floats, dsp::Int8>(x_right);
            const Floats level =
                dsp::select_lanes(level_left < level_right, level_right, level_left);
            L::store(&levels[t], dsp::select_lanes(level > 1.0F, Floats{} + 1.0F, level));
            L::store(&pass.dry[2 * t],
                     __builtin_shufflevector(x_left, x_right, 0, 8, 1, 9, 2, 10, 3, 11));
            L::store(&pass.dry[2 * t + L::WIDTH],
                     __builtin_shufflevector(x_left, x_right, 4, 12, 5, 13, 6, 14, 7, 15));
        }
        for (; t < count; ++t) {
            const float x_left = dsp::clean_input(io.left[begin + t]);
            const float x_right = dsp::clean_input(io.right[begin + t]);
            levels[t] = std::min(std::max(std::abs(x_left), std::abs(x_right)), 1.0F);
            pass.dry[2 * t] = x_left;
            pass.dry[2 * t + 1] = x_right;
        }
    }

    std::array<ParamSmoother, 4> mode_weights_;
    SvfCoefficients coef_left_;
    SvfCoefficients coef_right_;
    ParamSmoother cutoff_;
    ParamSmoother resonance_;
    ParamSmoother mix_;
    ParamSmoother drive_;
    StateVariableFilter left_;
    StateVariableFilter right_;
    float live_left_ = 0.0F;
    float live_right_ = 0.0F;
    Modulator modulator_;
    float rate_;
    float max_cutoff_;
    std::uint32_t fade_len_;
    // The ramp of every smoothed parameter, as their rows all give it.
    std::uint32_t smooth_len_;
    float cached_resonance_ = 0.0F;
    float cached_k_ = 0.0F;
    bool dirty_ = false;
    bool fused_;
};

}  // namespace

const DeviceDescriptor DESCRIPTOR{
    .kind = static_cast<std::uint32_t>(DeviceKind::Filter),
    .id = "norva.filter",
    .name = "Filter",
    .role = DeviceRole::Effect,
    .params = PARAMS,
    .state_bytes = 344,
};

Result<std::unique_ptr<DeviceProcessor>, CodecError> create(const AudioConfig& config) {
    return device::construct<Filter>(config);
}

}  // namespace norva::filter
