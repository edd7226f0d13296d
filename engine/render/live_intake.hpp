// The live notes of the next block, taken from the live-event ring between two blocks. Live events
// carry no frame into the block, so a note-off in the block of its own note-on would release a
// voice that has not sounded yet (a short tap): that note-off alone waits for the next block, and
// everything behind it goes on. Audio thread, but for construction.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/song/rt_command.hpp"
#include "engine/song/spsc_ring.hpp"

namespace norva {

class LiveIntake {
public:
    static constexpr std::size_t EVENTS_PER_BLOCK = 4096;

    // Takes what the ring holds, as far as the block has room, dropping the notes of songs other
    // than `epoch`: a note-on left in the ring across a reset never sounds in the new song.
    void take(RingConsumer<LiveEvent>& ring, std::uint16_t epoch) noexcept;

    [[nodiscard]] std::span<const LiveEvent> events() const noexcept {
        return {block_.data(), count_};
    }
    void clear() noexcept { count_ = 0; }

private:
    void append(const LiveEvent& event) noexcept;
    void defer(const LiveEvent& event) noexcept;
    // A key struck again in the block of its tap: the tap's note-off is taken back, and the
    // note sounds on as one, released by the next note-off.
    bool take_back_deferred(const LiveEvent& note_on) noexcept;
    void drop_deferred_of(TrackIndex track) noexcept;

    std::vector<LiveEvent> block_ = std::vector<LiveEvent>(EVENTS_PER_BLOCK);
    std::size_t count_ = 0;
    // Note-offs that open the next block, in no particular order: each releases its own note.
    std::vector<LiveEvent> deferred_ = std::vector<LiveEvent>(EVENTS_PER_BLOCK);
    std::size_t deferred_count_ = 0;
    std::array<std::uint16_t, 128> deferred_per_key_{};
    std::array<bool, 128> struck_{};
    std::optional<LiveEvent> held_release_;  // opens the next block
};

}  // namespace norva
