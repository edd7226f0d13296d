// Control side: a new song, as engine construction and every reset hand it over.
#include "engine/song/song_state.hpp"

namespace norva {

std::unique_ptr<SongState> SongState::create() {
    auto song = std::make_unique<SongState>();
    song->tracks.resize(INITIAL_TRACK_SLOTS);
    song->master_chain.resize(INITIAL_CHAIN_SLOTS);
    song->clips = PagedTable<Clip>(INITIAL_CLIP_PAGES);
    song->lanes = PagedTable<Lane>(INITIAL_LANE_PAGES);
    song->sources.resize(INITIAL_SOURCE_SLOTS);
    return song;
}

}  // namespace norva
