// A track's launches on the song's launch grid: a request is taken, falls due on the grid, and at
// its tick both players stop and the scene's clip binds to the session's player; a return to the
// arrangement waits for the players to stop. Also the binding of a player to the clip it plays,
// which the arrangement shares. Audio thread only; never allocates.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/devices/device_event.hpp"
#include "engine/song/song_state.hpp"
#include "engine/song/track.hpp"
#include "engine/time/meter_map.hpp"
#include "engine/time/transport.hpp"

namespace norva {

// The tick at which a launch asked for at `tick` takes effect on the song's launch grid, or none
// when it would lie beyond the last tick.
[[nodiscard]] std::optional<Tick> launch_tick(Tick tick, Quantize quantize,
                                              const MeterMap& meter) noexcept;

// The first tick whose frame is at or after `frame`, kept inside the segment's ticks.
[[nodiscard]] Tick tick_boundary(const Segment& segment, std::uint64_t frame) noexcept;

// Ends what a player plays and unbinds it; false when the buffer filled, and the next call goes on.
// A removed track (MASTER_TRACK here) releases what it still plays, unless a live track has
// taken the clip over.
bool stop_player(BoundPlayer& bound, SongState& song, TrackIndex track, std::uint32_t frame,
                 EventBuffer& notes) noexcept;

// Marks a clip as played by this track and binds a player to it; false when another track plays
// it.
bool bind_player(BoundPlayer& bound, Clip& clip, ClipIndex id, TrackIndex track) noexcept;

// At the start of the track's step: a return to the arrangement, a launch or a stop that was asked
// for is taken up.
void take_launch_request(Track& track) noexcept;

// Once both players have stopped, a return to the arrangement is over.
void end_return(LaunchState& launch) noexcept;

// Takes the launch request on the launch grid: at the launch tick both players stop, and a
// launch starts the scene's clip on the session player. The piece [from, to) is cut at that tick.
void follow_launches(Track& track, TrackIndex index, SongState& song, const Segment& segment,
                     Tick start_tick, std::uint64_t from, std::uint64_t& to,
                     EventBuffer& notes) noexcept;

}  // namespace norva
