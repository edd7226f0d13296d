// A line of recent samples read by how long ago they were written. Forgetting it costs nothing:
// a sample not written since the line was last forgotten reads as silence. Built on the control
// side, run on the audio thread.
#pragma once

#include <cstddef>
#include <cstdint>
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

    void forget() noexcept { written_ = 0; }

    [[nodiscard]] std::size_t length() const noexcept { return samples_.size(); }

private:
    std::vector<float> samples_;
    std::size_t position_ = 0;
    std::size_t written_ = 0;
};

}  // namespace norva::dsp
