// The state-variable filter in its trapezoidal (zero-delay feedback) form, which stays stable at
// any cutoff below half the rate and under fast modulation. Coefficients are made where the cutoff
// changes, the filter runs on the audio thread.
#pragma once

#include "engine/devices/dsp/sample.hpp"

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
};

}  // namespace norva
