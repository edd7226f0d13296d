// A line of recent samples read by how long ago they were written. Forgetting it costs nothing:
// a sample not written since the line was last forgotten reads as silence. Built on the control
// side, run on the audio thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "engine/devices/state_memory.hpp"

namespace norva::dsp {

class DelayLine {
public:
    explicit DelayLine(std::size_t length) : samples_(length) {}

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

    // Whether every place holds a sample written since the line was last forgotten.
    [[nodiscard]] bool full() const noexcept { return written_ == samples_.size(); }

    // `write(sample)`, then `ago(ago)` and `ago(ago + 1)`, on a full line and for `ago` from 1 to
    // two below the length: without the checks, for a line stepped every sample.
    [[nodiscard]] std::array<float, 2> write_and_read(float sample, std::size_t ago) noexcept {
        const std::size_t size = samples_.size();
        samples_[position_] = sample;
        position_ = position_ + 1 == size ? 0 : position_ + 1;
        const std::size_t newer = position_ >= ago ? position_ - ago : position_ + size - ago;
        const std::size_t older = newer == 0 ? size - 1 : newer - 1;
        return {samples_[newer], samples_[older]};
    }

    // Where `count` calls of `write_and_read(sample, ago)` on a full line would write and read,
    // when none of them meets the line's end: the n-th writes `written[n]` and reads `older[n + 1]`
    // and `older[n]`. The caller then moves the line on by `skip(count)`.
    struct StraightRun {
        float* written;
        const float* older;
    };
    [[nodiscard]] std::optional<StraightRun> straight_run(std::size_t count,
                                                          std::size_t ago) noexcept {
        const std::size_t size = samples_.size();
        const std::size_t older = position_ >= ago ? position_ - ago : position_ + size - ago;
        if (position_ + count > size || older + count >= size) {
            return std::nullopt;
        }
        return StraightRun{.written = &samples_[position_], .older = &samples_[older]};
    }

    // The place of the next write moved on by `count`, on a full line, after a straight run.
    void skip(std::size_t count) noexcept {
        position_ += count;
        if (position_ >= samples_.size()) {
            position_ -= samples_.size();
        }
    }

    void forget() noexcept { written_ = 0; }

    [[nodiscard]] std::size_t length() const noexcept { return samples_.size(); }

private:
    device::StateBuffer<float> samples_;
    std::size_t position_ = 0;
    std::size_t written_ = 0;
};

}  // namespace norva::dsp
