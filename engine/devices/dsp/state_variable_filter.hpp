// The state-variable filter in its trapezoidal (zero-delay feedback) form, which stays stable at
// any cutoff below half the rate and under fast modulation. Coefficients are made where the cutoff
// changes, the filter runs on the audio thread.
#pragma once

#include <cmath>
#include <cstring>

#include "engine/devices/dsp/lanes.hpp"
#include "engine/devices/dsp/sample.hpp"
#include "engine/devices/dsp/wide_lanes.hpp"

namespace norva {

struct SvfCoefficients {
    // k = 1 / Q.
    static constexpr double BUTTERWORTH_K = 1.4142135623730951;

    float a1 = 1.0F;
    float a2 = 0.0F;
    float a3 = 0.0F;
    float k = static_cast<float>(BUTTERWORTH_K);

    // g = tan(pi x cutoff / rate), computed in double precision. The caller keeps the cutoff below
    // half the rate.
    [[nodiscard]] static SvfCoefficients tuned(double cutoff_hz, double sample_rate,
                                               double k) noexcept;
};

struct SvfOutput {
    float low;
    // Unity gain at the cutoff only after multiplying by k.
    float band;
    float high;
};

class StateVariableFilter {
public:
    [[nodiscard]] SvfOutput tick(float input, const SvfCoefficients& c) noexcept {
        const float d = input - s2_;
        const float band = c.a1 * s1_ + c.a2 * d;
        const float low = s2_ + c.a2 * s1_ + c.a3 * d;
        s1_ = settled(2.0F * band - s1_);
        s2_ = settled(2.0F * low - s2_);
        return {low, band, input - c.k * band - low};
    }

    // Both states are 0: silence in gives silence out.
    [[nodiscard]] bool empty() const noexcept { return s1_ == 0.0F && s2_ == 0.0F; }

    void clear() noexcept {
        s1_ = 0.0F;
        s2_ = 0.0F;
    }

private:
    // `dsp::flush` as a branch that is nearly never taken, which keeps the test off the chain from
    // one sample's state to the next.
    [[nodiscard]] static float settled(float value) noexcept {
        if (std::abs(value) < dsp::TINY) [[unlikely]] {
            // Kept a branch: as a select, the compiler would put the test back on the chain.
            asm volatile("");
            return 0.0F;
        }
        return value;
    }

    float s1_ = 0.0F;
    float s2_ = 0.0F;

    friend class StereoFilter;
};

// A left and a right filter stepped together as lanes of one vector, each lane to the bits of
// `StateVariableFilter::tick`. Lanes 2 and 3 repeat lanes 0 and 1, so that every lane is one that
// a flush may have to act on.
class StereoFilter {
public:
    struct Outputs {
        dsp::Float4 low;
        dsp::Float4 band;
        dsp::Float4 high;
    };

    StereoFilter(const StateVariableFilter& left, const StateVariableFilter& right,
                 const SvfCoefficients& to_left, const SvfCoefficients& to_right) noexcept
        : a1_{to_left.a1, to_right.a1, to_left.a1, to_right.a1},
          a2_{to_left.a2, to_right.a2, to_left.a2, to_right.a2},
          a3_{to_left.a3, to_right.a3, to_left.a3, to_right.a3},
          k_{to_left.k, to_right.k, to_left.k, to_right.k},
          s1_{left.s1_, right.s1_, left.s1_, right.s1_},
          s2_{left.s2_, right.s2_, left.s2_, right.s2_} {}

    // `input` holds left, right, left, right. `Fused` takes each doubling and the difference after
    // it in one instruction, which shortens the chain from one sample's states to the next; only
    // in a function marked NORVA_FUSED_LANES.
    template <bool Fused = false>
    [[nodiscard, gnu::always_inline]] Outputs tick(dsp::Float4 input) noexcept {
        const dsp::Float4 d = input - s2_;
        const dsp::Float4 band = a1_ * s1_ + a2_ * d;
        const dsp::Float4 low = s2_ + a2_ * s1_ + a3_ * d;
        if constexpr (Fused) {
            s1_ = dsp::twice_less4(band, s1_);
            s2_ = dsp::twice_less4(low, s2_);
        } else {
            s1_ = 2.0F * band - s1_;
            s2_ = 2.0F * low - s2_;
        }
        settle();
        return {low, band, input - k_ * band - low};
    }

    void store(StateVariableFilter& left, StateVariableFilter& right) const noexcept {
        left.s1_ = s1_[0];
        left.s2_ = s2_[0];
        right.s1_ = s1_[1];
        right.s2_ = s2_[1];
    }

private:
    // `StateVariableFilter::settled` of each lane of both states, with the same branch off the
    // chain, taken on one test of the two.
    [[gnu::always_inline]] void settle() noexcept {
        const dsp::Int4 tiny1 = dsp::abs4(s1_) < dsp::TINY;
        const dsp::Int4 tiny2 = dsp::abs4(s2_) < dsp::TINY;
        if (dsp::any4(tiny1 | tiny2)) [[unlikely]] {
            asm volatile("");
            s1_ = dsp::select4(tiny1, dsp::Float4{}, s1_);
            s2_ = dsp::select4(tiny2, dsp::Float4{}, s2_);
        }
    }

    dsp::Float4 a1_;
    dsp::Float4 a2_;
    dsp::Float4 a3_;
    dsp::Float4 k_;
    dsp::Float4 s1_;
    dsp::Float4 s2_;
};

}  // namespace norva
