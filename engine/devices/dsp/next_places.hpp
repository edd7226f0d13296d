// Places in memory that a device's next block reads first and that have left the cache by then,
// such as where long delay lines go on. The chain walk collects them from a track's devices after
// they ran and hands them to the devices of the track before it in the next block, which ask the
// processor for them while they work: the stretches then wait in the core's own cache for one
// track's work instead of coming from memory as they are read. Audio thread; an ask never faults,
// so a stale place only costs a wasted ask.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace norva::dsp {

inline constexpr std::size_t CACHE_LINE_BYTES = 64;

// Asks the processor to bring the cache line of `place` in, without waiting for it.
[[gnu::always_inline]] inline void ask_for_cache_line(const void* place) noexcept {
    __builtin_prefetch(place);
}

class NextPlaces {
public:
    // Each place starts a stretch of this many bytes.
    static constexpr std::size_t STRETCH_BYTES = 512;
    static constexpr std::size_t MOST_STRETCHES = 32;
    // The cache lines of a stretch, wherever it starts.
    static constexpr std::size_t STRETCH_LINES = STRETCH_BYTES / CACHE_LINE_BYTES + 1;

    void clear() noexcept { count_ = 0; }

    // A place past the most is left out.
    void add(const void* start) noexcept {
        if (count_ < MOST_STRETCHES) {
            starts_[count_++] = std::bit_cast<std::uintptr_t>(start);
        }
    }

    [[nodiscard]] std::size_t count() const noexcept { return count_; }
    [[nodiscard]] std::uintptr_t start(std::size_t stretch) const noexcept {
        return starts_[stretch];
    }

private:
    std::array<std::uintptr_t, MOST_STRETCHES> starts_{};
    std::size_t count_ = 0;
};

// The cache lines of some places, asked for `PER_STEP` at a time from a loop's steps, so that the
// asks spread over the loop instead of filling the processor's queue at once.
template <std::size_t PER_STEP, std::size_t MOST_LINES>
class SpreadAsks {
    static_assert(MOST_LINES % PER_STEP == 0);

public:
    // The places' lines, as many stretches as fit whole.
    void take(const NextPlaces& places) noexcept {
        const std::size_t stretches =
            std::min(places.count(), MOST_LINES / NextPlaces::STRETCH_LINES);
        for (std::size_t stretch = 0; stretch < stretches; ++stretch) {
            const std::uintptr_t start = places.start(stretch);
            for (std::size_t line = 0; line < NextPlaces::STRETCH_LINES; ++line) {
                lines_[stretch * NextPlaces::STRETCH_LINES + line] =
                    start + line * CACHE_LINE_BYTES;
            }
        }
        count_ = stretches * NextPlaces::STRETCH_LINES;
        // A step asks for all its lines or none: the last one's spare lines ask again.
        for (; count_ % PER_STEP != 0; ++count_) {
            lines_[count_] = lines_[count_ - 1];
        }
    }

    // The asks of step `t`.
    [[gnu::always_inline]] void ask(std::size_t t) const noexcept {
        if (t * PER_STEP < count_) {
            for (std::size_t i = t * PER_STEP; i < (t + 1) * PER_STEP; ++i) {
                ask_for_cache_line(std::bit_cast<const void*>(lines_[i]));
            }
        }
    }

    // Every line has been asked for.
    void done() noexcept { count_ = 0; }

private:
    std::array<std::uintptr_t, MOST_LINES> lines_;
    std::size_t count_ = 0;
};

}  // namespace norva::dsp
