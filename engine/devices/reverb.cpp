// The reverb: the input summed to mono, freed of DC, delayed by a pre-delay that glides,
// crossfades or jumps, and fed to two tanks of eight damped feedback combs and four allpasses,
// tuned apart for width. Each comb falls by 60 dB in the decay time that the size sets. Built on
// the control side, run on the audio thread.
#include "engine/devices/reverb.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>

#include "engine/devices/block_split.hpp"
#include "engine/devices/construct.hpp"
#include "engine/devices/device_base.hpp"
#include "engine/devices/dsp/delay_line.hpp"
#include "engine/devices/dsp/delay_time.hpp"
#include "engine/devices/dsp/sample.hpp"
#include "engine/devices/dsp/smoother.hpp"
#include "engine/devices/dsp/wide_lanes.hpp"
#include "engine/devices/reverb_allpasses.hpp"
#include "engine/devices/reverb_combs.hpp"
#include "engine/devices/reverb_lines.hpp"
#include "engine/devices/state_memory.hpp"

// The eight-lane passes hand vectors between inlined helpers only inside a function built for AVX2,
// where the calling convention that GCC warns about never applies.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace norva::reverb {
namespace {

enum Param : std::uint32_t { Size, Damping, Predelay, Mix, TimeChange, PARAM_COUNT };

constexpr std::array<std::string_view, 3> TIME_CHANGES{"glide", "fade", "jump"};

// One parameter a row, in display order.
// clang-format off
constexpr std::array PARAMS{
    param(Size, "size").range(0, 1).initial(0.5).smoothing(0.05)
        .doc("Size of the room, from 0 to 1: a small room (about 0.3 seconds of reverberation) up "
             "to a hall (about 7.5 seconds)."),
    param(Damping, "damping").range(0, 1).initial(0.5).smoothing(0.05)
        .doc("How fast the high frequencies die in the tail, from 0 to 1: bright and open at 0, "
             "dark and soft at 1."),
    param(Predelay, "predelay").range(0, 0.2).initial(0.01).seconds()
        .doc("Time between the dry sound and the start of the reverb, from 0 to 0.2 seconds: more "
             "room to hear the sound before its tail. A new value takes effect as time_change "
             "says."),
    param(Mix, "mix").range(0, 1).initial(0.25).smoothing(0.02)
        .doc("Balance between the dry sound (0) and the reverb (1)."),
    param(TimeChange, "time_change").choices(TIME_CHANGES)
        .doc("What a new pre-delay does while the reverb rings. Glide: slides like a tape, pitch "
             "of the tail bends up to 25%. Fade: 50 ms crossfade, pitch kept, later changes wait. "
             "Jump: at once, may click."),
};
// clang-format on

constexpr double MAX_PREDELAY_SECONDS = 0.2;
// A gliding pre-delay moves by this many samples a sample: over its whole range in 0.8 s.
constexpr double PREDELAY_GLIDE_STEP = 0.25;
// Comb gains follow a moving size every this many samples.
constexpr std::uint32_t SIZE_CHECK_SAMPLES = 16;

class Reverb final : public DeviceBase<DESCRIPTOR> {
public:
    explicit Reverb(const AudioConfig& config)
        : rate_(config.device_rate()),
          longest_predelay_(
              std::ceil(static_cast<double>(config.buffer_rate()) * MAX_PREDELAY_SECONDS)),
          predelay_line_(static_cast<std::size_t>(longest_predelay_) + 4),
          values_(defaults<PARAM_COUNT>()),
          size_(smoother(Size, rate_)),
          damping_(smoother(Damping, rate_)),
          mix_(smoother(Mix, rate_)),
          dc_pole_(1.0F - 16.0F * std::numbers::pi_v<float> / rate_),
          predelay_(
              DelayTimeControl::Shape{.slew = true,
                                      .approach = PREDELAY_GLIDE_STEP,
                                      .fade_length = std::max<std::uint32_t>(
                                          static_cast<std::uint32_t>(std::round(0.05 * rate_)), 1)},
              predelay_target(values_[Predelay]), predelay_target(values_[Predelay])),
          pass_frames_(pass_frames(config.buffer_rate())),
          wide_lanes_(config.lanes != dsp::LaneWidth::Four),
          line_samples_(CombBank::samples(config.buffer_rate()) +
                        AllpassChain::samples(0.0, config.buffer_rate()) +
                        AllpassChain::samples(RIGHT_SPREAD, config.buffer_rate())),
          combs_(line_samples_.span().first(CombBank::samples(config.buffer_rate())),
                 config.buffer_rate()),
          left_allpasses_(
              line_samples_.span().subspan(CombBank::samples(config.buffer_rate()),
                                           AllpassChain::samples(0.0, config.buffer_rate())),
              0.0, config.buffer_rate()),
          right_allpasses_(
              line_samples_.span().last(AllpassChain::samples(RIGHT_SPREAD, config.buffer_rate())),
              RIGHT_SPREAD, config.buffer_rate()) {
        settle_tail();
    }

    void process(const BlockContext& context, std::span<const DeviceEvent> events,
                 DeviceIo io) noexcept override {
        AheadAsks ahead;
        if (context.places_ahead != nullptr) {
            ahead.take(*context.places_ahead);
        }
        split_at_param_changes(
            block_frames(context, io), events, *this,
            [&](std::uint32_t first, std::uint32_t end) { render(io, first, end, ahead); });
    }

    // Where the next block of every line lies.
    void add_next_places(dsp::NextPlaces& places) noexcept override {
        for (const float* place : combs_.next_places()) {
            places.add(place);
        }
        for (const float* place : left_allpasses_.next_places()) {
            places.add(place);
        }
        for (const float* place : right_allpasses_.next_places()) {
            places.add(place);
        }
        // The pre-delay's places in a block that meets no end of its line; in the few that do,
        // its writes and reads come as they come.
        const auto delay = static_cast<std::size_t>(
            std::floor(std::min(std::max(predelay_.current(), 0.0), longest_predelay_)));
        if (const auto run = predelay_line_.straight_run(pass_frames_, delay + 1)) {
            places.add(run->written);
            places.add(run->older);
        }
    }

    void set_param(std::uint32_t id, float value) noexcept override {
        const std::optional<float> conformed = conform(id, value);
        if (!conformed) {
            return;
        }
        values_[id] = *conformed;
        switch (id) {
            case Size:
                size_.set_target(*conformed);
                break;
            case Damping:
                damping_.set_target(*conformed);
                break;
            case Mix:
                mix_.set_target(*conformed);
                break;
            case Predelay:
                predelay_.set_target(predelay_target(*conformed));
                break;
            default:
                predelay_.set_mode(DelayTimeControl::mode_of_choice(*conformed));
                break;
        }
    }

    void reset() noexcept override {
        predelay_line_.forget();
        previous_input_ = 0.0F;
        dc_state_ = 0.0F;
        combs_.forget();
        left_allpasses_.forget();
        right_allpasses_.forget();
        size_.reset();
        damping_.reset();
        mix_.reset();
        predelay_.settle();
        settle_tail();
    }

private:
    double predelay_target(float seconds) const noexcept {
        const float samples =
            std::min(std::max(seconds * rate_, 0.0F), static_cast<float>(longest_predelay_));
        return samples;
    }

    // Comb gains and damping for the current settings, as after construction.
    void settle_tail() noexcept {
        size_check_ = 0;
        set_size(size_.current());
        set_damping(std::clamp(damping_.current(), 0.0F, 1.0F));
    }

    void set_size(float size) noexcept {
        tank_size_ = size;
        const double decay = decay_seconds(size);
        combs_.set_decay(decay, rate_);
    }

    void set_damping(float damping) noexcept {
        damping_for_ = damping;
        const float amount = 0.9F * damping;
        damping_coefficient_ =
            amount == 0.0F ? 0.0F : std::min(std::pow(amount, 48000.0F / rate_), 0.999F);
    }

    // The pre-delay line at a delay of `delay` samples; the newest sample is at delay 0.
    float predelay_read(double delay) const noexcept {
        const double a = std::min(std::max(delay, 0.0), longest_predelay_);
        const double whole = std::floor(a);
        const auto k = static_cast<std::size_t>(whole);
        const float s0 = predelay_line_.ago(k + 1);
        const float s1 = predelay_line_.ago(k + 2);
        return s0 + (s1 - s0) * static_cast<float>(a - whole);
    }

    // The passes, eight lanes wide where the processor runs them.
    void render(DeviceIo io, std::uint32_t first, std::uint32_t end, AheadAsks& ahead) noexcept {
        if (wide_lanes_) {
            render_wide(io, first, end, ahead);
        } else {
            render_passes<dsp::Lanes4>(io, first, end, ahead);
        }
    }

    // Everything the passes call is inlined here, and so built for AVX2 too.
    NORVA_WIDE_LANES [[gnu::flatten]] void render_wide(DeviceIo io, std::uint32_t first,
                                                       std::uint32_t end,
                                                       AheadAsks& ahead) noexcept {
        render_passes<dsp::Lanes8>(io, first, end, ahead);
    }

    template <class Lanes>
    void render_passes(DeviceIo io, std::uint32_t first, std::uint32_t end,
                       AheadAsks& ahead) noexcept {
        using Floats = typename Lanes::Floats;
        using Ints = typename Lanes::Ints;
        // On the stack rather than in each reverb, so that every reverb of a song works in the
        // same few kilobytes of cache.
        PassBuffers buffers;
        while (first < end) {
            const std::size_t most = std::min<std::size_t>(end - first, pass_frames_);
            const auto last = first + static_cast<std::uint32_t>(most);
            std::size_t count = most;
            if (settled()) {
                run_settled<Lanes>(io, first, count, buffers, ahead);
            } else {
                count = prepare(io, first, last, buffers);
                combs_.run<Lanes>(
                    count, buffers, ahead,
                    [&](std::size_t t) { return splat<Lanes>(buffers.damping[t]); },
                    [&](std::size_t t) { return buffers.input[t]; });
                ahead.done();
            }
            left_allpasses_.run<Lanes>(std::span(buffers.wet_left).first(count));
            right_allpasses_.run<Lanes>(std::span(buffers.wet_right).first(count));
            std::size_t t = 0;
            for (; t + Lanes::WIDTH <= count; t += Lanes::WIDTH) {
                const Floats mix = Lanes::load(&buffers.mix[t]);
                Lanes::store(&io.left[first + t],
                             dsp::flush_output_lanes<Floats, Ints>(
                                 Lanes::load(&buffers.wet_left[t]) * mix +
                                 Lanes::load(&buffers.left[t]) * (1.0F - mix)));
                Lanes::store(&io.right[first + t],
                             dsp::flush_output_lanes<Floats, Ints>(
                                 Lanes::load(&buffers.wet_right[t]) * mix +
                                 Lanes::load(&buffers.right[t]) * (1.0F - mix)));
            }
            for (; t < count; ++t) {
                const float mix = buffers.mix[t];
                io.left[first + t] =
                    dsp::flush_output(buffers.wet_left[t] * mix + buffers.left[t] * (1.0F - mix));
                io.right[first + t] =
                    dsp::flush_output(buffers.wet_right[t] * mix + buffers.right[t] * (1.0F - mix));
            }
            first += static_cast<std::uint32_t>(count);
        }
    }

    // No ramp runs and the pre-delay holds: the comb gains and the damping stay as they are.
    [[nodiscard]] bool settled() const noexcept {
        return !size_.ramping() && size_.target() == tank_size_ && !damping_.ramping() &&
               std::clamp(damping_.target(), 0.0F, 1.0F) == damping_for_ && !mix_.ramping() &&
               !predelay_.fading() && predelay_.current() == predelay_.target();
    }

    // `prepare` and the combs while settled: the same samples, with every value that holds taken
    // once, and the DC blocker and the pre-delay stepped inside the combs' loop.
    template <class Lanes>
    void run_settled(DeviceIo io, std::uint32_t first, std::size_t count, PassBuffers& buffers,
                     AheadAsks& ahead) noexcept {
        using Floats = typename Lanes::Floats;
        using Ints = typename Lanes::Ints;
        std::fill_n(buffers.mix.begin(), count, std::clamp(mix_.target(), 0.0F, 1.0F));
        size_check_ += static_cast<std::uint32_t>(count);
        std::size_t t = 0;
        for (; t + Lanes::WIDTH <= count; t += Lanes::WIDTH) {
            Lanes::store(&buffers.left[t],
                         dsp::clean_input_lanes<Floats, Ints>(Lanes::load(&io.left[first + t])));
            Lanes::store(&buffers.right[t],
                         dsp::clean_input_lanes<Floats, Ints>(Lanes::load(&io.right[first + t])));
        }
        for (; t < count; ++t) {
            buffers.left[t] = dsp::clean_input(io.left[first + t]);
            buffers.right[t] = dsp::clean_input(io.right[first + t]);
        }

        const double delay = std::min(std::max(predelay_.current(), 0.0), longest_predelay_);
        const double whole = std::floor(delay);
        const auto k = static_cast<std::size_t>(whole);
        const auto fraction = static_cast<float>(delay - whole);
        float dc_state = dc_state_;
        float previous_input = previous_input_;
        const float dc_pole = dc_pole_;
        // Read from the stack in each step: the loop has no register to keep it in, and a splat
        // that the compiler would make again in each step costs ten instructions.
        std::array<float, Lanes::WIDTH> damping;
        damping.fill(damping_coefficient_);
        const auto held = [&damping](std::size_t) { return Lanes::load(damping.data()); };
        const auto blocked = [&](std::size_t n) {
            const float mono = (buffers.left[n] + buffers.right[n]) * 0.5F;
            dc_state = dsp::flush(dc_state * dc_pole + (mono - previous_input));
            previous_input = mono;
            return dc_state;
        };
        // Once the pre-delay line has been filled since the last reset, which takes its length, its
        // reads need no check; and in the passes where neither its writes nor its reads meet its
        // end, no step either.
        if (!predelay_line_.full()) {
            combs_.run<Lanes>(count, buffers, ahead, held, [&](std::size_t n) {
                predelay_line_.write(blocked(n));
                const float s0 = predelay_line_.ago(k + 1);
                const float s1 = predelay_line_.ago(k + 2);
                return s0 + (s1 - s0) * fraction;
            });
        } else if (const auto run = predelay_line_.straight_run(count, k + 1)) {
            float* const written = run->written;
            const float* const older = run->older;
            combs_.run<Lanes>(count, buffers, ahead, held, [&](std::size_t n) {
                written[n] = blocked(n);
                const float s0 = older[n + 1];
                const float s1 = older[n];
                return s0 + (s1 - s0) * fraction;
            });
            predelay_line_.skip(count);
        } else {
            combs_.run<Lanes>(count, buffers, ahead, held, [&](std::size_t n) {
                const auto [s0, s1] = predelay_line_.write_and_read(blocked(n), k + 1);
                return s0 + (s1 - s0) * fraction;
            });
        }
        ahead.done();
        dc_state_ = dc_state;
        previous_input_ = previous_input;
    }

    // The work of each sample before the tanks, from `first` up to `end` or up to a sample whose
    // comb gains change, which then starts the next pass. Returns the frames it took.
    std::uint32_t prepare(DeviceIo io, std::uint32_t first, std::uint32_t end,
                          PassBuffers& buffers) noexcept {
        std::uint32_t t = 0;
        for (std::uint32_t frame = first; frame < end; ++frame, ++t) {
            const bool size_check = size_check_ % SIZE_CHECK_SAMPLES == 0;
            if (size_check && t > 0 && size_.current() != tank_size_) {
                break;
            }
            const float size = size_.next();
            if (size_check && size != tank_size_) {
                set_size(size);
            }
            ++size_check_;
            const float damping = std::clamp(damping_.next(), 0.0F, 1.0F);
            if (damping != damping_for_) {
                set_damping(damping);
            }
            buffers.damping[t] = damping_coefficient_;
            buffers.mix[t] = std::clamp(mix_.next(), 0.0F, 1.0F);
            const DelayRead at = predelay_.step();

            const float l = dsp::clean_input(io.left[frame]);
            const float r = dsp::clean_input(io.right[frame]);
            buffers.left[t] = l;
            buffers.right[t] = r;
            const float mono = (l + r) * 0.5F;
            dc_state_ = dsp::flush(dc_state_ * dc_pole_ + (mono - previous_input_));
            previous_input_ = mono;
            predelay_line_.write(dc_state_);

            float delayed = predelay_read(at.to);
            if (at.crossfade) {
                delayed = (1.0F - at.weight) * predelay_read(at.from) + at.weight * delayed;
            }
            buffers.input[t] = delayed;
        }
        return t;
    }

    float rate_;
    double longest_predelay_;
    dsp::DelayLine predelay_line_;
    std::array<float, PARAM_COUNT> values_;
    ParamSmoother size_;
    ParamSmoother damping_;
    ParamSmoother mix_;
    float tank_size_ = 0.0F;
    std::uint32_t size_check_ = 0;
    float damping_for_ = -1.0F;
    float damping_coefficient_ = 0.0F;
    float dc_pole_;
    float previous_input_ = 0.0F;
    float dc_state_ = 0.0F;
    DelayTimeControl predelay_;
    std::size_t pass_frames_;
    bool wide_lanes_;
    // Every line of both tanks in one piece: the combs, then the left and the right allpasses.
    device::StateBuffer<float> line_samples_;
    CombBank combs_;
    AllpassChain left_allpasses_;
    AllpassChain right_allpasses_;
};

}  // namespace

const DeviceDescriptor DESCRIPTOR{
    .kind = static_cast<std::uint32_t>(DeviceKind::Reverb),
    .id = "norva.reverb",
    .name = "Reverb",
    .role = DeviceRole::Effect,
    .params = PARAMS,
    .state_bytes = 597912,
    .glide_seconds = MAX_PREDELAY_SECONDS / PREDELAY_GLIDE_STEP,
};

Result<std::unique_ptr<DeviceProcessor>, CodecError> create(const AudioConfig& config) {
    return device::construct<Reverb>(config);
}

}  // namespace norva::reverb
