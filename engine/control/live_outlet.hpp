// The control side's end of the live-event ring. A full ring drops the event and counts it; since
// a dropped note-off would leave its note sounding, the track of every dropped release is owed a
// release of all its live notes, queued as soon as the ring has room, behind everything that was
// queued before the drop; a dropped release of all the track's notes is owed as such. Until the
// releases are queued, later events of any track are dropped too, so that none overtakes them.
// Control side only.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/msg/limits.hpp"
#include "engine/song/links.hpp"
#include "engine/song/rt_command.hpp"
#include "engine/song/spsc_ring.hpp"

namespace norva {

class LiveOutlet {
public:
    LiveOutlet(RingProducer<LiveEvent> ring, std::shared_ptr<LiveEventOverflow> dropped);

    void push(LiveEvent event) noexcept;

    // Queues the owed releases that fit, under `epoch`; false while some are still owed.
    bool settle(std::uint16_t epoch) noexcept;

    [[nodiscard]] std::uint32_t dropped() const noexcept;

private:
    void drop(const LiveEvent& event) noexcept;

    RingProducer<LiveEvent> ring_;
    std::shared_ptr<LiveEventOverflow> dropped_;
    std::bitset<MAX_TRACKS> owed_;
    std::bitset<MAX_TRACKS> owed_all_;  // of those, the tracks that lost a release of all notes
    std::size_t owed_count_ = 0;
};

}  // namespace norva
