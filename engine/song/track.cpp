// Control side: a new track at rest.
#include "engine/song/track.hpp"

namespace norva {

std::unique_ptr<Track> Track::create(TrackKind kind, std::uint32_t stream_generation) {
    auto track = std::make_unique<Track>();
    track->kind = kind;
    track->chain.resize(INITIAL_CHAIN_SLOTS);
    track->launch_slots.resize(INITIAL_LAUNCH_SLOTS);
    track->stream_generation = stream_generation;
    return track;
}

}  // namespace norva
