// The live notes of the next block, taken from the live-event ring between two blocks. Live events
// carry no frame into the block, so a note-off in the block of its own note-on would release a
// voice that has not sounded yet (a short tap): that note-off waits for the next block, and so does
// whatever comes behind it for the same key, so that a key struck again sounds there as a strike
// of its own; everything else goes on. Audio thread, but for construction.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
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
    static constexpr std::int32_t NONE = -1;

    // Into this block, or behind what already waits for the next one.
    void place(const LiveEvent& event) noexcept;
    void append(const LiveEvent& event) noexcept;
    void carry(const LiveEvent& event) noexcept;
    // A further strike of a key whose second strike waits already: the note-off that would end
    // that strike is taken back, and the strike sounds on until the next note-off. Three strikes
    // of one key in one block come only from a program, and each of a flood's would otherwise
    // take a block of its own and hold up the keys behind it.
    bool take_back_off(const LiveEvent& note_on) noexcept;
    // Frees the places of the note-offs taken back.
    void compact() noexcept;

    std::vector<LiveEvent> block_ = std::vector<LiveEvent>(EVENTS_PER_BLOCK);
    std::size_t count_ = 0;
    // What opens the next block, in arrival order, with the note-offs taken back marked; and what
    // opened this one. Whatever this block takes from the ring needs room in both lists, so what
    // is carried always fits.
    std::vector<LiveEvent> next_ = std::vector<LiveEvent>(EVENTS_PER_BLOCK);
    std::vector<std::uint8_t> taken_back_ = std::vector<std::uint8_t>(EVENTS_PER_BLOCK);
    std::size_t next_count_ = 0;
    std::vector<LiveEvent> carried_ = std::vector<LiveEvent>(EVENTS_PER_BLOCK);
    std::vector<std::uint8_t> carried_taken_back_ = std::vector<std::uint8_t>(EVENTS_PER_BLOCK);
    // By key, for this block.
    std::array<bool, 128> struck_{};             // a note-on of the key is in this block
    std::array<bool, 128> waiting_{};            // an event of the key waits for the next block
    std::array<std::int32_t, 128> strike_at_{};  // where its waiting strike is in `next_`
    std::array<std::int32_t, 128> last_off_{};   // where its last waiting note-off is
    bool struck_any_ = false;
    // A release behind notes struck in this block would end them before they sound: it opens the
    // next block, and everything behind it waits with it.
    bool release_waits_ = false;
};

}  // namespace norva
