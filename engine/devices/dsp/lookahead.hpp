// What the lookahead devices share: a power-of-two ring of samples addressed by a running sample
// count, and the sliding extreme of a window of recent gains kept in a monotonic queue. Built on
// the control side, run on the audio thread.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/devices/construct.hpp"

namespace norva::dsp {

// Index i holds what was written at sample count i, until C more samples have been written.
template <class T>
class SampleRing {
public:
    // Holds at least `minimum` entries.
    explicit SampleRing(std::size_t minimum)
        : entries_(device::zeroed_buffer<T>(std::bit_ceil(std::max<std::size_t>(minimum, 1)))),
          mask_(entries_.size() - 1) {}

    [[nodiscard]] T& operator[](std::uint64_t count) noexcept { return entries_[count & mask_]; }
    [[nodiscard]] const T& operator[](std::uint64_t count) const noexcept {
        return entries_[count & mask_];
    }
    [[nodiscard]] std::size_t capacity() const noexcept { return entries_.size(); }

private:
    std::vector<T> entries_;
    std::uint64_t mask_;
};

enum class Extreme : std::uint8_t { Largest, Smallest };

// The largest (or smallest) value among those pushed with a stamp no more than `window` before the
// newest. The window must stay below the capacity.
template <Extreme Kind>
class SlidingExtreme {
public:
    explicit SlidingExtreme(std::size_t capacity) : stamps_(capacity), values_(capacity) {}

    float push(std::uint64_t stamp, float value, std::uint64_t window) noexcept {
        while (tail_ > head_ && dominated(values_[tail_ - 1], value)) {
            --tail_;
        }
        stamps_[tail_] = stamp;
        values_[tail_] = value;
        ++tail_;
        while (stamps_[head_] + window < stamp) {
            ++head_;
        }
        return values_[head_];
    }

    void clear() noexcept {
        head_ = 0;
        tail_ = 0;
    }

private:
    static bool dominated(float older, float newer) noexcept {
        if constexpr (Kind == Extreme::Largest) {
            return older <= newer;
        } else {
            return older >= newer;
        }
    }

    SampleRing<std::uint64_t> stamps_;
    SampleRing<float> values_;
    std::uint64_t head_ = 0;
    std::uint64_t tail_ = 0;
};

}  // namespace norva::dsp
