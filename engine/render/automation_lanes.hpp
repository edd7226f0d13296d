// The automation lanes of one owner (a track or the master) turned into parameter events: where a
// piece of a step must end so that a point lands on its frame, the values at the piece's start, the
// ramps of mixer lanes, and the values at the playhead while the transport is stopped.
// Audio thread only.
#pragma once

#include <bitset>
#include <cstdint>

#include "engine/chain/events.hpp"
#include "engine/render/automation_curve.hpp"
#include "engine/song/lane.hpp"
#include "engine/song/table.hpp"
#include "engine/song/track_state.hpp"
#include "engine/time/transport.hpp"

namespace norva {

struct SongState;

// The head of an owner's list of lanes, rebuilt for every step.
struct LaneList {
    LaneIndex first = NO_LANE;
    std::uint32_t count = 0;
};

// An owner's lanes, walked through their links; a walk ends at a missing lane or after
// `MAX_OWNER_LANES`.
class OwnerLanes {
public:
    static constexpr std::uint32_t MAX_OWNER_LANES = 10'000;

    OwnerLanes(PagedTable<Lane>& lanes, LaneIndex first) noexcept : lanes_(lanes), first_(first) {}

    template <class Visit>
    void for_each(Visit&& visit) const {
        LaneIndex id = first_;
        for (std::uint32_t walked = 0; id != NO_LANE && walked < MAX_OWNER_LANES; ++walked) {
            Lane* lane = lanes_.find(id);
            if (lane == nullptr) {
                return;
            }
            visit(*lane);
            id = lane->next;
        }
    }

    [[nodiscard]] bool empty() const noexcept { return first_ == NO_LANE; }

    // Where the piece from `from` must end, in (from, max(to, from + 1)].
    [[nodiscard]] std::uint64_t next_split(const Segment& segment, std::uint64_t grid_base,
                                           std::uint64_t from, std::uint64_t to) const noexcept;

    // The values that are due at `frame` of the step, the first frame of a piece.
    void emit_values(const Segment& segment, std::uint64_t grid_base, std::uint64_t frame,
                     ParamList& events) const noexcept;

    // The targets that mixer lanes reach at the piece's last frame, by a linear ramp.
    void emit_ramps(const Segment& segment, std::uint64_t grid_base, std::uint64_t from,
                    std::uint64_t to, ParamList& events) const noexcept;

    // Every lane's value at one tick; with `force`, also lanes that already sent or are
    // overridden.
    void apply_at(double tick, bool force, ParamList& events) const noexcept;

    // Lanes whose events were dropped send again at the next piece.
    void rearm_dropped(const std::bitset<DROPPED_SLOT_BITS>& dropped) const noexcept;

    // After a jump of the playhead every lane follows again and sends its value.
    void rearm_all() const noexcept;

private:
    PagedTable<Lane>& lanes_;
    LaneIndex first_;
};

// What a step does with an owner's lanes while playing: follows them from segment to segment, and
// while stopped applies them at the playhead once after each locate.
void sync_lanes(const OwnerLanes& lanes, AutomationFollow& follow, const Segment& segment) noexcept;
void park_lanes(const OwnerLanes& lanes, AutomationFollow& follow, double tick,
                std::uint64_t locate_count, ParamList& events) noexcept;

// Rebuilds every owner's list of lanes from the song's lane pages, and each device lane's range.
void link_lanes(SongState& song, LaneList& master) noexcept;

}  // namespace norva
