// Clips and placements as the audio side plays them. The control side compiles them whole and
// hands them over in `SetClip` and `SetTrackPlacements`; the audio side only reads them, except
// for the flags and sounding bits that the players keep in them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/msg/limits.hpp"
#include "engine/msg/song_values.hpp"
#include "engine/time/ticks.hpp"

namespace norva {

// A clip's notes compiled into u32 words, for n notes: n; then per note its start tick (two
// words, little-endian), its length (at least 1) and its packed pitch, velocity, cents, chance and
// repeat; then the 2n note events in time order (2k + 1 the note-on of note k, 2k its note-off);
// then ceil(n / 32) words of sounding bits, which the player sets and clears.
struct NoteSchedule {
    std::vector<std::uint32_t> words{};
};

struct AudioClip {
    bool looping = false;
    std::uint64_t loop_start = 0;  // Frames of the source.
    std::uint64_t loop_end = 0;
    std::uint64_t source_offset = 0;
    std::uint64_t length = 0;
    SourceIndex source = 0;
    float gain = 1.0F;
};

struct Clip {
    // MIDI clips only.
    bool looping = false;
    Tick loop_start = 0;
    Tick loop_end = 0;
    Tick length = 0;
    // Set and cleared by the audio side; `playing_track` means something only while it is set.
    bool playing = false;
    TrackIndex playing_track = 0;
    // Exactly one of the two: a MIDI clip has a schedule, an audio clip its audio.
    std::unique_ptr<NoteSchedule> schedule{};
    std::unique_ptr<AudioClip> audio{};

    [[nodiscard]] bool is_midi() const noexcept { return schedule != nullptr; }
};

// Sorted by start tick, then by id; lengths are positive.
using PlacementArray = std::vector<WirePlacement>;

}  // namespace norva
