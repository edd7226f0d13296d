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
#include "engine/devices/dsp/block_line.hpp"
#include "engine/devices/dsp/delay_line.hpp"
#include "engine/devices/dsp/delay_time.hpp"
#include "engine/devices/dsp/lanes.hpp"
#include "engine/devices/dsp/next_places.hpp"
#include "engine/devices/dsp/sample.hpp"
#include "engine/devices/dsp/smoother.hpp"
#include "engine/devices/dsp/wide_lanes.hpp"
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

constexpr std::size_t COMBS = 8;
constexpr std::size_t ALLPASSES = 4;
// Line lengths in samples at 44.1 kHz.
constexpr std::array<double, COMBS> COMB_TUNINGS{1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr std::array<double, ALLPASSES> ALLPASS_TUNINGS{556, 441, 341, 225};
constexpr double RIGHT_SPREAD = 23.0;
constexpr double MAX_PREDELAY_SECONDS = 0.2;
constexpr float COMB_SUM_SCALE = 0.3535534F;  // 1 / sqrt(8)
// Comb gains follow a moving size every this many samples.
constexpr std::uint32_t SIZE_CHECK_SAMPLES = 16;

// Seconds for the tail to fall by 60 dB: 0.3 s at size 0, 7.5 s at size 1.
double decay_seconds(float size) noexcept {
    return 0.3 * std::exp2(std::clamp(static_cast<double>(size), 0.0, 1.0) * std::log2(25.0));
}

std::size_t line_length(double tuning, double spread, double buffer_rate) noexcept {
    const double length = std::round((tuning + spread) * buffer_rate / 44100.0);
    return length < 3.0 ? 2 : static_cast<std::size_t>(length);
}

// The most frames rendered in one pass. A pass never outlasts the shortest line, so that every
// sample a line gives out in a pass was written before the pass began.
constexpr std::size_t PASS_FRAMES = 128;
// The combs of both tanks side by side, the left tank's eight first.
constexpr std::size_t LINES = 2 * COMBS;

// Frames of a pass at this rate: PASS_FRAMES, or the shortest line when that is shorter.
std::size_t pass_frames(double buffer_rate) noexcept {
    std::size_t frames = PASS_FRAMES;
    for (const double spread : {0.0, RIGHT_SPREAD}) {
        for (const double tuning : COMB_TUNINGS) {
            frames = std::min(frames, line_length(tuning, spread, buffer_rate));
        }
        for (const double tuning : ALLPASS_TUNINGS) {
            frames = std::min(frames, line_length(tuning, spread, buffer_rate));
        }
    }
    return frames;
}

// What one pass works on, one row per sample or per line.
struct PassBuffers {
    std::array<float, PASS_FRAMES> left;
    std::array<float, PASS_FRAMES> right;
    std::array<float, PASS_FRAMES> input;
    std::array<float, PASS_FRAMES> damping;
    std::array<float, PASS_FRAMES> mix;
    std::array<float, PASS_FRAMES> wet_left;
    std::array<float, PASS_FRAMES> wet_right;
    std::array<float, LINES * PASS_FRAMES> frames;
};

// `value` in every lane, as it is: a sum with zeros would turn -0 into +0 and cost an addition.
template <class Lanes>
[[nodiscard, gnu::always_inline]] inline typename Lanes::Floats splat(float value) noexcept {
    if constexpr (Lanes::WIDTH == dsp::Lanes8::WIDTH) {
        return typename Lanes::Floats{value, value, value, value, value, value, value, value};
    } else {
        return typename Lanes::Floats{value, value, value, value};
    }
}

// Samples of the lines of `tunings` at this rate, the lines one after the other.
template <std::size_t N>
std::size_t lines_samples(const std::array<double, N>& tunings, double spread,
                          double buffer_rate) noexcept {
    std::size_t total = 0;
    for (const double tuning : tunings) {
        total += line_length(tuning, spread, buffer_rate);
    }
    return total;
}

// Where the next block of each of `lines` starts.
template <std::size_t N>
std::array<const float*, N> heads(const std::array<dsp::BlockLine, N>& lines) noexcept {
    std::array<const float*, N> places{};
    for (std::size_t i = 0; i < N; ++i) {
        places[i] = lines[i].head();
    }
    return places;
}

// Lines of `tunings` laid one after the other over `samples`.
template <std::size_t N>
std::array<dsp::BlockLine, N> carve_lines(std::span<float> samples,
                                          const std::array<double, N>& tunings, double spread,
                                          double buffer_rate) noexcept {
    std::array<dsp::BlockLine, N> lines;
    std::size_t at = 0;
    for (std::size_t i = 0; i < N; ++i) {
        const std::size_t length = line_length(tunings[i], spread, buffer_rate);
        lines[i] = dsp::BlockLine(samples.subspan(at, length));
        at += length;
    }
    return lines;
}

// A reverb's lines are read again a line's length after they were written, by when hundreds of
// reverbs have pushed them out of the shared cache. So the chain walk hands each reverb where the
// next track's devices read next, and the reverb asks for those places while its own combs run,
// two cache lines a step.
constexpr std::size_t ASKS_PER_STEP = 2;
using AheadAsks = dsp::SpreadAsks<ASKS_PER_STEP, ASKS_PER_STEP * PASS_FRAMES>;
// The blocks of every comb and allpass, and the pre-delay's places of its writes and its reads.
constexpr std::size_t AHEAD_BLOCKS = LINES + 2 * ALLPASSES + 2;
static_assert(PASS_FRAMES * sizeof(float) == dsp::NextPlaces::STRETCH_BYTES);
static_assert(AHEAD_BLOCKS <= dsp::NextPlaces::MOST_STRETCHES);
// A pass of PASS_FRAMES makes all the asks.
static_assert(AHEAD_BLOCKS * dsp::NextPlaces::STRETCH_LINES + ASKS_PER_STEP - 1 <=
              ASKS_PER_STEP * PASS_FRAMES);

// The damped feedback combs of both tanks. Each pass takes what every comb gives out where it lies
// in its line, steps the sixteen low-passes together one sample at a time, and writes the new
// samples over the old.
class CombBank {
public:
    // Samples of all sixteen lines at this rate.
    static std::size_t samples(double buffer_rate) noexcept {
        return lines_samples(COMB_TUNINGS, 0.0, buffer_rate) +
               lines_samples(COMB_TUNINGS, RIGHT_SPREAD, buffer_rate);
    }

    // The lines lie over `lines`, `samples(buffer_rate)` long: the left tank's eight first.
    CombBank(std::span<float> lines, double buffer_rate) noexcept {
        const std::size_t left = lines_samples(COMB_TUNINGS, 0.0, buffer_rate);
        const auto left_lines = carve_lines(lines.first(left), COMB_TUNINGS, 0.0, buffer_rate);
        const auto right_lines =
            carve_lines(lines.subspan(left), COMB_TUNINGS, RIGHT_SPREAD, buffer_rate);
        std::copy(left_lines.begin(), left_lines.end(), lines_.begin());
        std::copy(right_lines.begin(), right_lines.end(), lines_.begin() + COMBS);
    }

    // Sets every comb to fall by 60 dB in `decay` seconds.
    void set_decay(double decay, double rate) noexcept {
        for (std::size_t lane = 0; lane < LINES; ++lane) {
            const double n = static_cast<double>(lines_[lane].length());
            const double f = std::min(std::exp2(n / rate * std::log2(0.001) / decay), 0.999);
            feedback_[lane] = static_cast<float>(f);
            input_gain_[lane] = static_cast<float>(std::sqrt(std::max(1.0 - f * f, 0.0)));
        }
    }

    // Feeds `count` samples, `input(t)` for each t in turn, through every comb, with the damping
    // `damping_of(t)` of each sample in every lane, and leaves each tank's sum of its comb outputs
    // in its wet row. The input is asked for inside the combs' loop, so that its own chain of steps
    // overlaps with theirs, and so are the places of `ahead`.
    template <class Lanes, class Damping, class Input>
    void run(std::size_t count, PassBuffers& buffers, const AheadAsks& ahead, Damping&& damping_of,
             Input&& input) noexcept {
        using Floats = typename Lanes::Floats;
        using Ints = typename Lanes::Ints;
        std::array<dsp::LineBlock, LINES> blocks{};
        for (std::size_t lane = 0; lane < LINES; ++lane) {
            blocks[lane] = lines_[lane].next(count);
        }
        float* frames = buffers.frames.data();
        dsp::for_each_stretch(blocks, count,
                              [&](std::size_t from, std::size_t to, const Rows& rows) {
                                  move_tank<Lanes, Toward::Frames>(tank_rows(rows, 0), to - from,
                                                                   frames + from * LINES,
                                                                   buffers.wet_left.data() + from);
                                  move_tank<Lanes, Toward::Frames>(tank_rows(rows, 1), to - from,
                                                                   frames + from * LINES + COMBS,
                                                                   buffers.wet_right.data() + from);
                              });
        constexpr std::size_t GROUPS = LINES / Lanes::WIDTH;
        std::array<Floats, GROUPS> low_pass{};
        std::array<Floats, GROUPS> feedback{};
        std::array<Floats, GROUPS> input_gain{};
        for (std::size_t group = 0; group < GROUPS; ++group) {
            low_pass[group] = Lanes::load(&low_pass_[group * Lanes::WIDTH]);
            feedback[group] = Lanes::load(&feedback_[group * Lanes::WIDTH]);
            input_gain[group] = Lanes::load(&input_gain_[group * Lanes::WIDTH]);
        }
        for (std::size_t t = 0; t < count; ++t) {
            const Floats damping = damping_of(t);
            const Floats in = splat<Lanes>(input(t));
            ahead.ask(t);
            float* frame = frames + t * LINES;
            for (std::size_t group = 0; group < GROUPS; ++group) {
                const Floats d = Lanes::load(frame + group * Lanes::WIDTH);
                low_pass[group] =
                    dsp::flush_lanes<Floats, Ints>(d + damping * (low_pass[group] - d));
                Lanes::store(frame + group * Lanes::WIDTH,
                             dsp::flush_lanes<Floats, Ints>(low_pass[group] * feedback[group] +
                                                            in * input_gain[group]));
            }
        }
        for (std::size_t group = 0; group < GROUPS; ++group) {
            Lanes::store(&low_pass_[group * Lanes::WIDTH], low_pass[group]);
        }
        dsp::for_each_stretch(blocks, count,
                              [&](std::size_t from, std::size_t to, const Rows& rows) {
                                  move_tank<Lanes, Toward::Rows>(tank_rows(rows, 0), to - from,
                                                                 frames + from * LINES);
                                  move_tank<Lanes, Toward::Rows>(tank_rows(rows, 1), to - from,
                                                                 frames + from * LINES + COMBS);
                              });
        for (dsp::BlockLine& line : lines_) {
            line.advance(count);
        }
    }

    // Where each line's next block starts.
    [[nodiscard]] std::array<const float*, LINES> next_places() const noexcept {
        return heads(lines_);
    }

    // The lines read as silence until they have been written through again.
    void forget() noexcept {
        for (dsp::BlockLine& line : lines_) {
            line.forget();
        }
        low_pass_ = {};
    }

private:
    using Rows = std::array<float*, LINES>;

    using TankRows = std::span<float* const, COMBS>;
    static_assert(COMBS == dsp::Lanes8::WIDTH);

    static TankRows tank_rows(const Rows& rows, std::size_t tank) noexcept {
        return TankRows(rows.data() + tank * COMBS, COMBS);
    }

    enum class Toward : std::uint8_t { Frames, Rows };

    // Moves `count` samples between a tank's rows and their eight places in `count` frames of
    // LINES samples, one way or the other; on the way to the frames, also the tank's sum of them,
    // added in comb order, to `sum`. Eight samples at a time where the lanes are eight wide, one
    // tank after the other, so that the loop keeps only the eight rows of one tank in registers.
    template <class Lanes, Toward TOWARD>
    static void move_tank(TankRows rows, std::size_t count, float* frames,
                          float* sum = nullptr) noexcept {
        std::size_t t = 0;
        if constexpr (Lanes::WIDTH == dsp::Lanes8::WIDTH) {
            for (; t + Lanes::WIDTH <= count; t += Lanes::WIDTH) {
                std::array<dsp::Float8, COMBS> block;
                for (std::size_t i = 0; i < COMBS; ++i) {
                    block[i] = TOWARD == Toward::Frames ? Lanes::load(rows[i] + t)
                                                        : Lanes::load(frames + (t + i) * LINES);
                }
                if constexpr (TOWARD == Toward::Frames) {
                    dsp::Float8 total{};
                    for (const dsp::Float8& row : block) {
                        total += row;
                    }
                    Lanes::store(sum + t, total);
                }
                dsp::transpose8(block);
                for (std::size_t i = 0; i < COMBS; ++i) {
                    Lanes::store(TOWARD == Toward::Frames ? frames + (t + i) * LINES : rows[i] + t,
                                 block[i]);
                }
            }
        }
        const std::array<float*, COMBS> rest = offset_rows(rows, t);
        if constexpr (TOWARD == Toward::Frames) {
            sum_tank<Lanes>(rest, count - t, sum + t);
            dsp::rows_to_frames(std::span<const float* const>(rest), count - t, frames + t * LINES,
                                LINES);
        } else {
            dsp::frames_to_rows(frames + t * LINES, LINES, count - t, rest);
        }
    }

    static std::array<float*, COMBS> offset_rows(TankRows rows, std::size_t t) noexcept {
        std::array<float*, COMBS> offset;
        for (std::size_t line = 0; line < COMBS; ++line) {
            offset[line] = rows[line] + t;
        }
        return offset;
    }

    // The sum of what the tank's eight combs give out at `count` places from `rows` on, added in
    // comb order.
    template <class Lanes>
    static void sum_tank(const std::array<float*, COMBS>& rows, std::size_t count,
                         float* sum) noexcept {
        using Floats = typename Lanes::Floats;
        std::size_t t = 0;
        for (; t + Lanes::WIDTH <= count; t += Lanes::WIDTH) {
            Floats total{};
            for (const float* row : rows) {
                total += Lanes::load(row + t);
            }
            Lanes::store(sum + t, total);
        }
        for (; t < count; ++t) {
            float total = 0.0F;
            for (const float* row : rows) {
                total += row[t];
            }
            sum[t] = total;
        }
    }

    std::array<dsp::BlockLine, LINES> lines_;
    alignas(16) std::array<float, LINES> low_pass_{};
    alignas(16) std::array<float, LINES> feedback_{};
    alignas(16) std::array<float, LINES> input_gain_{};
};

// The four allpasses that follow a tank's combs.
class AllpassChain {
public:
    // Samples of the four lines at this rate.
    static std::size_t samples(double spread, double buffer_rate) noexcept {
        return lines_samples(ALLPASS_TUNINGS, spread, buffer_rate);
    }

    // The lines lie over `lines`, `samples(spread, buffer_rate)` long.
    AllpassChain(std::span<float> lines, double spread, double buffer_rate) noexcept
        : lines_{carve_lines(lines, ALLPASS_TUNINGS, spread, buffer_rate)} {}

    // Where each line's next block starts.
    [[nodiscard]] std::array<const float*, ALLPASSES> next_places() const noexcept {
        return heads(lines_);
    }

    // Turns a tank's comb sum into the tank's output, in place: scaled, through the allpasses
    // in order, and flushed, four samples at a time.
    template <class Lanes>
    void run(std::span<float> wet) noexcept {
        std::array<dsp::LineBlock, ALLPASSES> blocks{};
        for (std::size_t a = 0; a < ALLPASSES; ++a) {
            blocks[a] = lines_[a].next(wet.size());
        }
        dsp::for_each_stretch(
            blocks, wet.size(),
            [&](std::size_t from, std::size_t to, const std::array<float*, ALLPASSES>& lines) {
                run_stretch<Lanes>(lines, wet.subspan(from, to - from));
            });
        for (dsp::BlockLine& allpass : lines_) {
            allpass.advance(wet.size());
        }
    }

    void forget() noexcept {
        for (dsp::BlockLine& allpass : lines_) {
            allpass.forget();
        }
    }

private:
    // `wet` through the allpasses, whose places for it begin at `lines`.
    template <class Lanes>
    static void run_stretch(const std::array<float*, ALLPASSES>& lines,
                            std::span<float> wet) noexcept {
        using Floats = typename Lanes::Floats;
        using Ints = typename Lanes::Ints;
        std::size_t t = 0;
        for (; t + Lanes::WIDTH <= wet.size(); t += Lanes::WIDTH) {
            Floats u = Lanes::load(&wet[t]) * COMB_SUM_SCALE;
            for (float* line : lines) {
                const Floats y = Lanes::load(line + t);
                Lanes::store(line + t, dsp::flush_lanes<Floats, Ints>(u + 0.5F * y));
                u = 0.75F * y - 0.5F * u;
            }
            Lanes::store(&wet[t], dsp::flush_lanes<Floats, Ints>(u));
        }
        for (; t < wet.size(); ++t) {
            float u = wet[t] * COMB_SUM_SCALE;
            for (float* line : lines) {
                const float y = line[t];
                line[t] = dsp::flush(u + 0.5F * y);
                u = 0.75F * y - 0.5F * u;
            }
            wet[t] = dsp::flush(u);
        }
    }

    std::array<dsp::BlockLine, ALLPASSES> lines_;
};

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
                                      .approach = 0.25,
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
        AheadAsks ahead =
            context.places_ahead != nullptr ? AheadAsks(*context.places_ahead) : AheadAsks();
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
};

Result<std::unique_ptr<DeviceProcessor>, CodecError> create(const AudioConfig& config) {
    return device::construct<Reverb>(config);
}

}  // namespace norva::reverb
