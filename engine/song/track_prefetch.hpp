// Asking the processor ahead for what a step reads of a track. With hundreds of tracks, what a
// track's render reads of it has left the core's caches by its turn, and each read waits on the
// one before it: the track, then its chain's table, then each slot, then each device. A walk over
// the tracks asks for one link at a time, a track further ahead for each link, so that every
// link waits in the cache by the time the walk reaches it. Audio thread; reads only what earlier
// links brought in.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "engine/song/track.hpp"

namespace norva {

namespace prefetch_detail {

inline constexpr std::uintptr_t CACHE_LINE_BYTES = 64;

// The cache lines of the bytes [from, to).
inline void ask_for(const void* from, const void* to) noexcept {
    const auto end = std::bit_cast<std::uintptr_t>(to);
    for (auto at = std::bit_cast<std::uintptr_t>(from) & ~(CACHE_LINE_BYTES - 1); at < end;
         at += CACHE_LINE_BYTES) {
        __builtin_prefetch(std::bit_cast<const void*>(at));
    }
}

}  // namespace prefetch_detail

// The track's lines that every step reads: those up to its tails' count, and its arrangement
// player's but for the voice map.
inline void prefetch_track(const Track& track) noexcept {
    prefetch_detail::ask_for(&track, &track.tails.count + 1);
    prefetch_detail::ask_for(&track.arrangement_player, &track.arrangement_player.player.voice_map);
}

// What the track's lines point to: its chain's table and its first placements.
inline void prefetch_chain_table(const Track& track) noexcept {
    prefetch_detail::ask_for(track.chain.data(), track.chain.data() + track.chain.size());
    if (!track.placements.empty()) {
        __builtin_prefetch(track.placements.data());
    }
}

// The chain's slots, once its table is in.
inline void prefetch_slots(const Track& track) noexcept {
    for (const auto& slot : track.chain) {
        if (slot != nullptr) {
            prefetch_detail::ask_for(slot.get(), slot.get() + 1);
        }
    }
}

// The first line of each device, once the slots are in.
inline void prefetch_devices(const Track& track) noexcept {
    for (const auto& slot : track.chain) {
        if (slot != nullptr && slot->processor != nullptr) {
            __builtin_prefetch(slot->processor.get());
        }
    }
}

// How many tracks ahead of a walk's place each link is asked for; NOT_ASKED leaves a link out.
struct PrefetchAhead {
    static constexpr std::size_t NOT_ASKED = SIZE_MAX;
    std::size_t track = NOT_ASKED;
    std::size_t chain_table = NOT_ASKED;
    std::size_t slots = NOT_ASKED;
    std::size_t devices = NOT_ASKED;
};

// Asks for the links of the tracks `ahead` of `index` in `tracks`, a table of owning pointers.
template <class Tracks>
void prefetch_ahead(const Tracks& tracks, std::size_t index, const PrefetchAhead& ahead) noexcept {
    const auto track_at = [&](std::size_t distance) -> const Track* {
        if (distance == PrefetchAhead::NOT_ASKED || index + distance >= tracks.size()) {
            return nullptr;
        }
        return tracks[index + distance].get();
    };
    if (const Track* track = track_at(ahead.track)) {
        prefetch_track(*track);
    }
    if (const Track* track = track_at(ahead.chain_table)) {
        prefetch_chain_table(*track);
    }
    if (const Track* track = track_at(ahead.slots)) {
        prefetch_slots(*track);
    }
    if (const Track* track = track_at(ahead.devices)) {
        prefetch_devices(*track);
    }
}

}  // namespace norva
