// A line of recent samples read by how long ago they were written. Forgetting it costs nothing:
// a sample not written since the line was last forgotten reads as silence. Built on the control
// side, run on the audio thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/devices/construct.hpp"

namespace norva::dsp {

class DelayLine {
public:
    explicit DelayLine(std::size_t length) : samples_(device::zeroed_buffer<float>(length)) {}

    // The sample written `ago` writes back (1 is the newest); 0 when fewer writes than that were
    // made since the line was forgotten, or beyond its length.
    [[nodiscard]] float ago(std::size_t ago) const noexcept {
        if (ago == 0 || ago > written_) {
            return 0.0F;
        }
        const std::size_t index =
            position_ >= ago ? position_ - ago : position_ + samples_.size() - ago;
        return samples_[index];
    }

    // The sample that the next write replaces.
    [[nodiscard]] float oldest() const noexcept {
        // ago(length()) without its index arithmetic: the hot read of every comb and all-pass.
        return written_ == samples_.size() && written_ != 0 ? samples_[position_] : 0.0F;
    }

    void write(float sample) noexcept {
        samples_[position_] = sample;
        if (++position_ == samples_.size()) {
            position_ = 0;
        }
        if (written_ < samples_.size()) {
            ++written_;
        }
    }

    // What `oldest` would read before each of the next `out.size()` writes, for at most `length()`
    // of them: the samples that a block of writes replaces, read before it is written.
    void peek_oldest(std::span<float> out) const noexcept {
        const std::size_t length = samples_.size();
        if (length == 0) {
            std::ranges::fill(out, 0.0F);
            return;
        }
        const std::size_t silent = std::min(out.size(), length - written_);
        std::fill_n(out.begin(), silent, 0.0F);
        std::size_t index = position_ + silent;
        if (index >= length) {
            index -= length;
        }
        for (std::size_t t = silent; t < out.size();) {
            const std::size_t run = std::min(out.size() - t, length - index);
            std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(index), run,
                        out.begin() + static_cast<std::ptrdiff_t>(t));
            t += run;
            index = 0;
        }
    }

    // `write` of each sample in order.
    void write(std::span<const float> block) noexcept {
        const std::size_t length = samples_.size();
        if (length == 0) {
            return;
        }
        for (std::size_t t = 0; t < block.size();) {
            const std::size_t run = std::min(block.size() - t, length - position_);
            std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(t), run,
                        samples_.begin() + static_cast<std::ptrdiff_t>(position_));
            t += run;
            position_ += run;
            if (position_ == length) {
                position_ = 0;
            }
        }
        written_ = std::min(length, written_ + block.size());
    }

    void forget() noexcept { written_ = 0; }

    [[nodiscard]] std::size_t length() const noexcept { return samples_.size(); }

private:
    std::vector<float> samples_;
    std::size_t position_ = 0;
    std::size_t written_ = 0;
};

}  // namespace norva::dsp
