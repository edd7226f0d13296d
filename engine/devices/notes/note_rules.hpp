// What every MIDI effect shares: the frame at which an input event acts, a note's position in the
// song, the key at a frame, steps along the key, the repeatable chance draw, output note ids and
// the clean-up of received values. Audio thread; nothing here allocates.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/devices/block_context.hpp"
#include "engine/devices/device_event.hpp"
#include "engine/devices/dsp/modulator.hpp"
#include "engine/time/ticks.hpp"

namespace norva::notes {

// Output note ids are 24-bit; an event with a larger id is never written.
inline constexpr std::uint32_t MAX_OUTPUT_ID = 16'777'215;

[[nodiscard]] inline double block_rate(const BlockContext& context, double device_rate) noexcept {
    const double rate = context.sample_rate;
    return std::isfinite(rate) && rate >= 8000.0 ? std::min(rate, 192'000.0) : device_rate;
}

[[nodiscard]] inline double ticks_per_frame(const BlockContext& context) noexcept {
    const double rate = context.sample_rate;
    if (!std::isfinite(rate) || rate <= 0.0) {
        return 0.0;
    }
    return ticks_per_second(context.tempo) / rate;
}

[[nodiscard]] inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

// The frame at which each input event acts: never earlier than the one before, never past the
// block's last frame (frame 0 in a block of no frames).
class InputFrames {
public:
    explicit InputFrames(const BlockContext& context) noexcept
        : last_(context.frames == 0 ? 0 : context.frames - 1) {}

    std::uint32_t next(const DeviceEvent& event) noexcept {
        frame_ = std::max(frame_, std::min(event.frame, last_));
        return frame_;
    }

    // Raises the running frame, for a device that also keeps it behind its own output.
    void raise_to(std::uint32_t frame) noexcept {
        frame_ = std::max(frame_, std::min(frame, last_));
    }

    [[nodiscard]] std::uint32_t frame() const noexcept { return frame_; }

private:
    std::uint32_t last_;
    std::uint32_t frame_ = 0;
};

// Where a note lies, for its draws: its tick while the transport plays, its place among the
// notes received since the device was reset while it is stopped.
struct NotePosition {
    std::int64_t position = 0;
    std::uint64_t flag = 0;
};

[[nodiscard]] inline NotePosition note_position(const BlockContext& context, std::uint32_t frame,
                                                std::uint64_t& note_counter) noexcept {
    if (!context.playing) {
        ++note_counter;
        return {static_cast<std::int64_t>(std::min<std::uint64_t>(
                    note_counter, std::numeric_limits<std::int64_t>::max())),
                std::uint64_t{1} << 32};
    }
    const double tick =
        std::round((static_cast<double>(frame) + 0.5) * ticks_per_frame(context) + context.tick);
    if (!std::isfinite(tick)) {
        return {0, 0};
    }
    constexpr double LIMIT = 9.2233720368547758e18;
    if (tick >= LIMIT) {
        return {std::numeric_limits<std::int64_t>::max(), 0};
    }
    if (tick <= -LIMIT) {
        return {std::numeric_limits<std::int64_t>::min(), 0};
    }
    return {static_cast<std::int64_t>(tick), 0};
}

// `note` moved by `degrees` steps of the key, a set of pitch classes with bit 0 for C. A note
// outside the key first goes down to the key note below it. The empty key moves by semitones.
// The result may lie outside 0 to 127.
[[nodiscard]] inline std::int32_t scale_degree_shift(std::uint8_t note, std::int32_t degrees,
                                                     std::uint16_t key) noexcept {
    std::int32_t classes[12];
    std::int32_t count = 0;
    for (std::int32_t pitch_class = 0; pitch_class < 12; ++pitch_class) {
        if ((key >> pitch_class) & 1U) {
            classes[count++] = pitch_class;
        }
    }
    if (count == 0) {
        return note + degrees;
    }
    const std::int32_t own_class = note % 12;
    std::int32_t degree = count - 1;
    std::int32_t octave = note / 12 - 1;
    for (std::int32_t index = count - 1; index >= 0; --index) {
        if (classes[index] <= own_class) {
            degree = index;
            octave = note / 12;
            break;
        }
    }
    const std::int64_t target = static_cast<std::int64_t>(degree) + degrees;
    std::int64_t octaves = target / count;
    std::int64_t remainder = target % count;
    if (remainder < 0) {
        remainder += count;
        --octaves;
    }
    return static_cast<std::int32_t>((octave + octaves) * 12 + classes[remainder]);
}

// The repeatable draw: SplitMix64's output function, so that a note's chances depend on the seed,
// its position and its pitch alone, and a song plays the same from any start.
inline constexpr std::uint64_t GOLDEN = 0x9E3779B97F4A7C15ULL;

[[nodiscard]] constexpr std::uint64_t mix(std::uint64_t x) noexcept {
    return device::splitmix64(x);
}

[[nodiscard]] constexpr std::uint64_t note_key(std::uint64_t seed, NotePosition position,
                                               std::uint8_t pitch) noexcept {
    const std::uint64_t capped = std::min<std::uint8_t>(pitch, 127);
    return mix(capped ^
               mix(static_cast<std::uint64_t>(position.position) ^ mix(seed ^ position.flag)));
}

// Draw number `index` of a key, in [0, 1).
[[nodiscard]] constexpr double draw(std::uint64_t key, std::uint64_t index) noexcept {
    return static_cast<double>(mix(key ^ (index * GOLDEN)) >> 11) * 0x1p-53;
}

// A share from 0 to 1 against a draw.
[[nodiscard]] constexpr bool chance_passes(double chance, double draw_value) noexcept {
    return chance >= 1.0 || (chance > 0.0 && chance > draw_value);
}

[[nodiscard]] inline float clean_velocity(float velocity) noexcept {
    return std::isfinite(velocity) ? std::clamp(velocity, 0.0F, 1.0F) : 0.0F;
}

[[nodiscard]] inline float clean_detune(float cents) noexcept {
    return std::isfinite(cents) ? std::clamp(cents, -1200.0F, 1200.0F) : 0.0F;
}

[[nodiscard]] inline std::uint8_t cap_pitch(std::uint8_t pitch) noexcept {
    return std::min<std::uint8_t>(pitch, 127);
}

// A table entry is in use while it carries the current generation; 0 never is one, so a zeroed
// table is empty, and moving on frees every entry at once.
[[nodiscard]] constexpr std::uint32_t next_generation(std::uint32_t generation) noexcept {
    return generation == std::numeric_limits<std::uint32_t>::max() ? 1 : generation + 1;
}

// Output note ids, counted up; after they wrap, an id that a note still holds is passed over.
class OutputIds {
public:
    // `held(id)` tells whether a sounding or scheduled note of the device holds the id.
    template <class Held>
    std::uint32_t take(Held&& held) noexcept {
        // At most one full turn: the device holds far fewer notes than there are ids.
        for (std::uint32_t tries = 0; tries <= MAX_OUTPUT_ID; ++tries) {
            std::uint32_t id = MAX_OUTPUT_ID;
            if (counter_ < MAX_OUTPUT_ID) {
                id = counter_++;
            } else {
                counter_ = 0;
                wrapped_ = true;
            }
            if (!wrapped_ || !held(id)) {
                return id;
            }
        }
        return MAX_OUTPUT_ID;
    }

private:
    std::uint32_t counter_ = 0;
    bool wrapped_ = false;
};

// Appends a note event unless its id is beyond the 24-bit range.
inline void send(EventBuffer& output, const DeviceEvent& event) noexcept {
    if (event.kind == DeviceEvent::Kind::AllNotesOff || event.id <= MAX_OUTPUT_ID) {
        output.push(event);
    }
}

}  // namespace norva::notes
