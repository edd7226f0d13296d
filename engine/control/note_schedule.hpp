// Compiles a clip's notes into the word array that the clip player walks without allocating.
// Control side only.
#pragma once

#include <cstddef>
#include <span>

#include "engine/msg/song_values.hpp"
#include "engine/song/clip.hpp"

namespace norva {

// The words of a schedule of `notes` notes: 6n + ceil(n / 32) + 1.
[[nodiscard]] constexpr std::size_t schedule_words(std::size_t notes) noexcept {
    return 6 * notes + (notes + 31) / 32 + 1;
}

// Allocates the zeroed words of a schedule for `notes` notes, with the count in word 0.
[[nodiscard]] NoteSchedule allocate_schedule(std::size_t notes);

// Fills a schedule allocated for exactly these notes. Allocates nothing, so a list that has left
// its staging cannot be lost on the way.
void fill_schedule(NoteSchedule& schedule, std::span<const WireNote> notes) noexcept;

// Both of the above.
[[nodiscard]] NoteSchedule compile_notes(std::span<const WireNote> notes);

}  // namespace norva
