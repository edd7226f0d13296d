// The four allpasses that turn a tank's comb sum into the tank's output. Audio thread, but for
// construction.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "engine/devices/dsp/block_line.hpp"
#include "engine/devices/dsp/sample.hpp"
#include "engine/devices/dsp/wide_lanes.hpp"
#include "engine/devices/reverb_lines.hpp"

// The eight-lane passes hand vectors between inlined helpers only inside a function built for AVX2,
// where the calling convention that GCC warns about never applies.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace norva::reverb {

constexpr float COMB_SUM_SCALE = 0.3535534F;  // 1 / sqrt(8)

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

}  // namespace norva::reverb

#pragma GCC diagnostic pop
