// A delay line read and written a block at a time, for blocks up to a bound fixed when it is
// built. Its first `bound` samples are kept a second time after its end, so that the places of
// every block lie in one piece: the block's oldest samples are read where they lie and replaced
// there. Like `DelayLine`, forgetting it costs nothing. Built on the control side, run on the
// audio thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

#include "engine/devices/construct.hpp"

namespace norva::dsp {

class BlockLine {
public:
    // `bound` is at most `length`.
    BlockLine(std::size_t length, std::size_t bound)
        : samples_(device::zeroed_buffer<float>(length + std::min(bound, length))),
          length_(length),
          bound_(std::min(bound, length)) {}

    [[nodiscard]] std::size_t length() const noexcept { return length_; }

    // The places of the next `count` writes, count at most the bound, holding the samples that
    // they replace: what `DelayLine::oldest` reads before each write, silence included. The caller
    // writes the new samples over them and then calls `advance`.
    [[nodiscard]] std::span<float> next(std::size_t count) noexcept {
        const std::span<float> block(samples_.data() + position_, count);
        std::fill_n(block.begin(), std::min(count, length_ - written_), 0.0F);
        return block;
    }

    // The block returned by `next(count)` becomes the newest samples.
    void advance(std::size_t count) noexcept {
        const std::size_t end = position_ + count;
        if (end > length_) {
            std::copy(samples_.begin() + static_cast<std::ptrdiff_t>(length_),
                      samples_.begin() + static_cast<std::ptrdiff_t>(end), samples_.begin());
        }
        if (position_ < bound_) {
            const std::size_t head_end = std::min(end, bound_);
            std::copy(samples_.begin() + static_cast<std::ptrdiff_t>(position_),
                      samples_.begin() + static_cast<std::ptrdiff_t>(head_end),
                      samples_.begin() + static_cast<std::ptrdiff_t>(position_ + length_));
        }
        position_ = end >= length_ ? end - length_ : end;
        written_ = std::min(length_, written_ + count);
    }

    void forget() noexcept { written_ = 0; }

private:
    std::vector<float> samples_;
    std::size_t length_;
    std::size_t bound_;
    std::size_t position_ = 0;
    std::size_t written_ = 0;
};

}  // namespace norva::dsp
