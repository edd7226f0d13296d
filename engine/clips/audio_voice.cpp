// Audio thread: the parts of an audio voice that keep their own state.
#include "engine/clips/audio_voice.hpp"

#include <algorithm>
#include <cmath>

#include "base/saturating.hpp"
#include "engine/song/links.hpp"

namespace norva {

namespace {

float toward(float value, float target, float step) noexcept {
    return value < target ? std::min(value + step, target) : std::max(value - step, target);
}

float catmull_rom(const std::array<float, 4>& x, float f) noexcept {
    if (f == 0.0F) {
        return x[1];
    }
    return ((((x[1] - x[2]) * 1.5F + (x[3] - x[0]) * 0.5F) * f +
             (2.0F * x[2] + x[0] - 2.5F * x[1] - 0.5F * x[3])) *
                f +
            (x[2] - x[0]) * 0.5F) *
               f +
           x[1];
}

}  // namespace

void VoiceHistory::seed(const Frame& first, const Frame& second, const Frame& third) noexcept {
    left_ = {first.left, first.left, second.left, third.left};
    right_ = {first.right, first.right, second.right, third.right};
    valid_ = {first.valid, first.valid, second.valid, third.valid};
}

void VoiceHistory::shift_in(const Frame& frame) noexcept {
    for (std::size_t i = 0; i < 3; ++i) {
        left_[i] = left_[i + 1];
        right_[i] = right_[i + 1];
        valid_[i] = valid_[i + 1];
    }
    left_[3] = frame.left;
    right_[3] = frame.right;
    valid_[3] = frame.valid;
}

std::array<float, 2> VoiceHistory::at(float fraction) const noexcept {
    return {catmull_rom(left_, fraction), catmull_rom(right_, fraction)};
}

void VoiceFades::move(VoiceState state, bool has_data, float gain_target, float step) noexcept {
    fade = toward(fade, state == VoiceState::Stopping ? 0.0F : 1.0F, step);
    data_fade = toward(data_fade, has_data ? 1.0F : 0.0F, step);
    gain = toward(gain, gain_target, step);
}

bool StreamReading::begin_at(std::uint64_t position) noexcept {
    streaming = true;
    debt = 0;
    // A stream already asked for from this very frame is kept, so that it is ready when the
    // chunks run out; otherwise the voice takes a generation of its own, so that no older
    // stream's samples are taken for it.
    if (waiting_position == position) {
        return false;
    }
    generation = next_nonzero(generation);
    waiting_position = position;
    return true;
}

bool StreamReading::take(StreamBuffer* stream, std::uint16_t channels, Frame& frame) noexcept {
    bool took = false;
    if (stream != nullptr && stream->generation.load(std::memory_order_acquire) == generation &&
        stream->channels == channels && stream->capacity > 0) {
        const std::uint64_t written = stream->write_position.load(std::memory_order_acquire);
        std::uint64_t read = stream->read_position.load(std::memory_order_relaxed);
        // Frames that passed while the stream was empty are dropped now, so that the clip is
        // back in time instead of late by as much.
        const std::uint64_t skip = std::min(debt, written - std::min(read, written));
        read += skip;
        debt -= skip;
        if (read < written && debt == 0) {
            const float* samples =
                stream->samples.data() + (read % stream->capacity) * stream->channels;
            frame.left = samples[0];
            frame.right = channels > 1 ? samples[1] : samples[0];
            frame.valid = true;
            ++read;
            took = true;
        }
        stream->read_position.store(read, std::memory_order_release);
    }
    if (!frame.valid) {
        debt = saturating_add(debt, std::uint64_t{1});
    }
    return took;
}

void StreamReading::count_frame(bool valid) noexcept {
    frames_without_data = valid ? 0 : saturating_add(frames_without_data, std::uint64_t{1});
}

bool StreamReading::periodic_due(std::uint64_t count, std::uint32_t source_rate) noexcept {
    frames_since_demand = saturating_add(frames_since_demand, count);
    return frames_since_demand >= source_rate;
}

void SeamSmoothing::expect(const std::array<float, 2>& next, std::uint32_t seam_frames) noexcept {
    armed_ = true;
    next_ = next;
    if (left_ > 0) {
        const std::array<float, 2> running = share(seam_frames);
        next_[0] += running[0];
        next_[1] += running[1];
    }
    last_.reset();
}

void SeamSmoothing::guess(const Frame& last, const Frame& before) noexcept {
    armed_ = true;
    last_ = {last.left, last.right};
    next_ = *last_;
    if (before.valid) {
        next_ = {2.0F * last.left - before.left, 2.0F * last.right - before.right};
    }
}

void SeamSmoothing::smooth(Frame& frame, std::uint32_t seam_frames) noexcept {
    if (armed_) {
        armed_ = false;
        if (frame.valid) {
            delta_ = {offset(0, frame.left), offset(1, frame.right)};
            left_ = seam_frames;
        }
    }
    if (left_ > 0) {
        const std::array<float, 2> running = share(seam_frames);
        frame.left += running[0];
        frame.right += running[1];
        --left_;
    }
}

std::array<float, 2> SeamSmoothing::share(std::uint32_t seam_frames) const noexcept {
    const float part = static_cast<float>(left_) / static_cast<float>(seam_frames);
    return {delta_[0] * part, delta_[1] * part};
}

// The offset that joins the loop's first frame to what was to follow its last, on one side.
float SeamSmoothing::offset(std::size_t side, float first) const noexcept {
    const float to_next = next_[side] - first;
    if (!last_) {
        return to_next;
    }
    const float from_last = (*last_)[side] - first;
    return std::fabs(from_last) < std::fabs(to_next) ? from_last : to_next;
}

}  // namespace norva
