// Audio thread: the live notes of a block, and what waits for the next one.

#include "engine/render/live_intake.hpp"

#include <utility>

namespace norva {
namespace {

std::size_t key_of(const LiveEvent& event) noexcept {
    return event.note & 0x7FU;
}

}  // namespace

void LiveIntake::take(RingConsumer<LiveEvent>& ring, std::uint16_t epoch) noexcept {
    count_ = 0;
    struck_.fill(false);
    waiting_.fill(false);
    struck_any_ = false;
    release_waits_ = false;
    std::swap(carried_, next_);
    const std::size_t carried = std::exchange(next_count_, 0);
    // They come before anything in the ring, and no more of them than either list holds.
    for (std::size_t i = 0; i < carried; ++i) {
        if (carried_[i].epoch == epoch) {
            place(carried_[i]);
        }
    }

    // An event that might have to wait is taken only while there is room to hold it.
    while (!release_waits_ && count_ < block_.size() && next_count_ < next_.size()) {
        std::optional<LiveEvent> event = ring.pop();
        if (!event) {
            break;
        }
        if (event->epoch == epoch) {
            place(*event);
        }
    }
}

void LiveIntake::place(const LiveEvent& event) noexcept {
    if (release_waits_) {
        carry(event);
        return;
    }
    const std::size_t key = key_of(event);
    switch (event.kind) {
        case LiveEvent::Kind::NoteOff:
            if (struck_[key] || waiting_[key]) {
                waiting_[key] = true;
                carry(event);
                return;
            }
            break;
        case LiveEvent::Kind::NoteOn:
            // Struck again behind its tap's note-off: it sounds after that release, with its own
            // velocity, rather than merging into the tap.
            if (waiting_[key]) {
                carry(event);
                return;
            }
            struck_[key] = true;
            struck_any_ = true;
            break;
        case LiveEvent::Kind::AllNotesOff:
        case LiveEvent::Kind::LiveNotesOff:
            if (struck_any_) {
                release_waits_ = true;
                carry(event);
                return;
            }
            break;
    }
    append(event);
}

void LiveIntake::append(const LiveEvent& event) noexcept {
    block_[count_++] = event;
}

void LiveIntake::carry(const LiveEvent& event) noexcept {
    next_[next_count_++] = event;
}

}  // namespace norva
