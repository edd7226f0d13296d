// How an audio voice gets its samples: from the loaded chunks of its source, else from the
// track's stream of its slot, and how it asks the control side for them. Audio thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "engine/clips/audio_voice.hpp"
#include "engine/song/source.hpp"

namespace norva {

// A 2 ms fade at a rate, in frames.
[[nodiscard]] std::uint32_t fade_frames(double rate) noexcept;

// Asks for the voice's samples from its read position on; a demand the ring refuses stays owed.
void push_demand(AudioVoice& voice, std::size_t slot, const AudioPlayContext& context,
                 const SourceRecord* source) noexcept;

// Fills the voice's read-ahead buffer with `frames` frames from its read position on (at least
// one, at most the buffer), re-sends an owed demand and a periodic one, and counts an underrun
// when its stream ran dry under it or it has gone a quarter second without data.
void read_ahead(AudioVoice& voice, std::size_t slot, const AudioPlayContext& context,
                const SourceRecord* source, std::uint64_t frames) noexcept;

// Reads the frame at the voice's read position and moves the read position on, across the loop.
Frame fetch(AudioVoice& voice, std::size_t slot, const AudioPlayContext& context,
            const SourceRecord* source, bool& took_stream) noexcept;

}  // namespace norva
