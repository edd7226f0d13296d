// What happens to the notes of a clip that is replaced or removed while it plays: notes that the
// new clip still has keep sounding under their voices, the others are released in an orderly way,
// and only when that cannot be done in the time between two blocks are all notes silenced.
// Audio thread only; every list here has a fixed length.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "engine/song/track.hpp"

namespace norva::clip_swap {

inline constexpr std::size_t MAX_RELEASES = 64;
// Beyond this many sounding notes a replacement is not reconciled: all notes go off instead.
inline constexpr std::size_t MAX_RECONCILED = 4096;

struct VoiceMap {
    std::array<VoiceMapping, MAX_VOICE_MAP> pairs{};
    std::size_t count = 0;

    [[nodiscard]] std::uint32_t voice_of(std::uint64_t note) const noexcept;
};

struct ReleaseList {
    std::array<PendingRelease, MAX_RELEASES> entries{};
    std::size_t count = 0;
    bool overflow = false;

    void add(std::uint32_t voice, std::uint8_t pitch, bool unique) noexcept;
};

// The players of the track that are bound to the clip, and the voices they gave its notes.
struct BoundPlayers {
    NotePlayer* session = nullptr;
    NotePlayer* arrangement = nullptr;
    VoiceMap first;
    VoiceMap second;
};
[[nodiscard]] BoundPlayers bound_players(Track& track, ClipIndex clip) noexcept;

// The clip now at the track's player was replaced by `replacement` (its notes already in place).
void retarget(Track& track, ClipIndex clip, const Clip& replacement, const Clip* replaced) noexcept;

// The clip was taken out of the song while the track played it.
void remove(Track& track, ClipIndex clip, const Clip& removed) noexcept;

}  // namespace norva::clip_swap
