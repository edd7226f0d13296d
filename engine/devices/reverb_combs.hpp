// The damped feedback combs of the reverb's two tanks, sixteen lines stepped together, and the
// asks for the next track's places that their loop makes. Audio thread, but for construction.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <span>

#include "engine/devices/dsp/block_line.hpp"
#include "engine/devices/dsp/lanes.hpp"
#include "engine/devices/dsp/next_places.hpp"
#include "engine/devices/dsp/sample.hpp"
#include "engine/devices/dsp/wide_lanes.hpp"
#include "engine/devices/reverb_lines.hpp"

// The eight-lane passes hand vectors between inlined helpers only inside a function built for AVX2,
// where the calling convention that GCC warns about never applies.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace norva::reverb {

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

}  // namespace norva::reverb

#pragma GCC diagnostic pop
