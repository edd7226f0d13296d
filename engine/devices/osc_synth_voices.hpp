// The synth's voices: what a note asks for, the state of a voice, and which voice a new note
// takes. Pure; the synth's audio thread.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace norva::osc_synth {

inline constexpr std::size_t VOICES = 16;
// A voice that a new note takes from another note fades out over this time first.
inline constexpr double STEAL_SECONDS = 0.003;

enum class VoiceState : std::uint8_t { Free, Attack, Decay, Sustain, Release, Steal };

struct Note {
    std::uint32_t id = 0;
    float velocity = 0.0F;
    float detune = 0.0F;
    std::uint8_t pitch = 0;
};

// The envelope runs in double precision: a slow decay's step is far below a float's resolution
// near full level, and would never move it. The oscillator's phase and increment live in the
// synth's lanes, so that the phases of all voices step together.
struct Voice {
    std::uint64_t serial = 0;
    std::uint32_t note_id = 0;
    float velocity = 0.0F;
    double level = 0.0;
    double step = 0.0;
    VoiceState state = VoiceState::Free;
    std::optional<Note> pending;
};

// The step of a note's phase in each sample at `rate`, at most half a turn.
[[nodiscard]] inline float phase_increment(const Note& note, float rate) noexcept {
    const double frequency =
        440.0 * std::exp2((note.pitch - 69.0 + static_cast<double>(note.detune) / 100.0) / 12.0);
    return static_cast<float>(std::min(frequency / rate, 0.5));
}

// The lane that a new note takes: the voice that plays the same note, a free one, the oldest in
// release, or the oldest of all.
[[nodiscard]] inline std::size_t choose_voice(const std::array<Voice, VOICES>& voices,
                                              std::uint32_t note_id) noexcept {
    for (std::size_t lane = 0; lane < VOICES; ++lane) {
        const Voice& voice = voices[lane];
        if (voice.state != VoiceState::Free && voice.note_id == note_id && !voice.pending) {
            return lane;
        }
    }
    for (std::size_t lane = 0; lane < VOICES; ++lane) {
        if (voices[lane].state == VoiceState::Free) {
            return lane;
        }
    }
    std::optional<std::size_t> oldest_releasing;
    std::size_t oldest = 0;
    for (std::size_t lane = 0; lane < VOICES; ++lane) {
        const Voice& voice = voices[lane];
        if (voice.state == VoiceState::Release &&
            (!oldest_releasing || voice.serial < voices[*oldest_releasing].serial)) {
            oldest_releasing = lane;
        }
        if (voice.serial < voices[oldest].serial) {
            oldest = lane;
        }
    }
    return oldest_releasing.value_or(oldest);
}

}  // namespace norva::osc_synth
