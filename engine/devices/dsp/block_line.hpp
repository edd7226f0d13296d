// A delay line read and written a block at a time, over samples that its owner keeps, so that a
// device can hold all its lines in one piece of memory. A block's places are the oldest samples,
// read where they lie and replaced there: up to the line's end, then from its start, so that no
// sample is ever kept twice. Like `DelayLine`, forgetting it costs nothing. Built on the control
// side, run on the audio thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>

namespace norva::dsp {

// The places of a block: the first `split` lie from `head` on, the rest from `start` on.
struct LineBlock {
    float* head = nullptr;
    float* start = nullptr;
    std::size_t split = 0;

    [[nodiscard]] float& operator[](std::size_t t) const noexcept {
        return t < split ? head[t] : start[t - split];
    }
};

// Calls `work(from, to, places)` for each stretch [from, to) of the first `count` places of the
// blocks in which none of them reaches its line's end: block i's place t is `places[i][t - from]`.
// A line's end falls in a block only once in as many samples as the line is long, so the
// stretches are few and long.
template <std::size_t N, class Work>
void for_each_stretch(const std::array<LineBlock, N>& blocks, std::size_t count,
                      Work&& work) noexcept {
    std::array<float*, N> places;
    for (std::size_t i = 0; i < N; ++i) {
        places[i] = blocks[i].head;
    }
    std::size_t from = 0;
    while (true) {
        std::size_t to = count;
        for (const LineBlock& block : blocks) {
            to = std::min(to, block.split > from ? block.split : count);
        }
        work(from, to, places);
        if (to >= count) {
            return;
        }
        for (std::size_t i = 0; i < N; ++i) {
            places[i] = blocks[i].split == to ? blocks[i].start : places[i] + (to - from);
        }
        from = to;
    }
}

class BlockLine {
public:
    BlockLine() = default;
    // The line's length is the number of samples given, at least 1.
    explicit BlockLine(std::span<float> samples) noexcept : samples_(samples) {}

    [[nodiscard]] std::size_t length() const noexcept { return samples_.size(); }

    // The places of the next `count` writes, count at most the length, holding the samples that
    // they replace: what `DelayLine::oldest` reads before each write, silence included. The caller
    // writes the new samples over them and then calls `advance`.
    [[nodiscard]] LineBlock next(std::size_t count) noexcept {
        const std::size_t length = samples_.size();
        const LineBlock block{.head = samples_.data() + position_,
                              .start = samples_.data(),
                              .split = std::min(count, length - position_)};
        for (std::size_t t = 0; t < std::min(count, length - written_); ++t) {
            block[t] = 0.0F;
        }
        return block;
    }

    // The block returned by `next(count)` becomes the newest samples.
    void advance(std::size_t count) noexcept {
        const std::size_t length = samples_.size();
        position_ += count;
        if (position_ >= length) {
            position_ -= length;
        }
        written_ = std::min(length, written_ + count);
    }

    // Where the next block starts: the place of the next write.
    [[nodiscard]] const float* head() const noexcept { return samples_.data() + position_; }

    void forget() noexcept { written_ = 0; }

private:
    std::span<float> samples_;
    std::size_t position_ = 0;
    std::size_t written_ = 0;
};

}  // namespace norva::dsp
