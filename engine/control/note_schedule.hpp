// Compiles a clip's notes into the word array that the clip player walks without allocating.
// Control side only.
#pragma once

#include <span>

#include "engine/msg/song_values.hpp"
#include "engine/song/clip.hpp"

namespace norva {

// Allocates 6n + ceil(n / 32) + 1 words.
[[nodiscard]] NoteSchedule compile_notes(std::span<const WireNote> notes);

}  // namespace norva
