// Audio thread: the live notes of a block, and what waits for the next one.

#include "engine/render/live_intake.hpp"

#include <utility>

namespace norva {
namespace {

// How far back from a key's last waiting note-off the one of the same track is looked for: the
// note-offs of one key for the tracks it is routed to come together.
constexpr std::size_t TAKE_BACK_LOOKBACK = 64;

std::size_t key_of(const LiveEvent& event) noexcept {
    return event.note & 0x7FU;
}

}  // namespace

void LiveIntake::take(RingConsumer<LiveEvent>& ring, std::uint16_t epoch) noexcept {
    count_ = 0;
    struck_.fill(false);
    waiting_.fill(false);
    strike_at_.fill(NONE);
    last_off_.fill(NONE);
    struck_any_ = false;
    release_waits_ = false;
    std::swap(carried_, next_);
    std::swap(carried_taken_back_, taken_back_);
    const std::size_t carried = std::exchange(next_count_, 0);
    // They come before anything in the ring, and no more of them than either list holds.
    for (std::size_t i = 0; i < carried; ++i) {
        if (carried_taken_back_[i] == 0 && carried_[i].epoch == epoch) {
            place(carried_[i]);
        }
    }

    // An event that might have to wait is taken only while there is room to hold it.
    while (!release_waits_ && count_ < block_.size()) {
        if (next_count_ == next_.size()) {
            compact();
            if (next_count_ == next_.size()) {
                break;
            }
        }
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
                last_off_[key] = static_cast<std::int32_t>(next_count_);
                carry(event);
                return;
            }
            break;
        case LiveEvent::Kind::NoteOn:
            // Struck again behind its tap's note-off: it sounds after that release, with its own
            // velocity, rather than merging into the tap.
            if (waiting_[key]) {
                if (strike_at_[key] == NONE) {
                    strike_at_[key] = static_cast<std::int32_t>(next_count_);
                } else if (take_back_off(event)) {
                    return;
                }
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

bool LiveIntake::take_back_off(const LiveEvent& note_on) noexcept {
    const std::size_t key = key_of(note_on);
    const std::int32_t last = last_off_[key];
    if (last == NONE || last <= strike_at_[key]) {
        return false;
    }
    const auto newest = static_cast<std::size_t>(last);
    const std::size_t oldest = static_cast<std::size_t>(strike_at_[key]) + 1;
    for (std::size_t i = newest + 1; i-- > oldest && newest - i < TAKE_BACK_LOOKBACK;) {
        const LiveEvent& off = next_[i];
        if (taken_back_[i] == 0 && off.kind == LiveEvent::Kind::NoteOff && key_of(off) == key &&
            off.track == note_on.track) {
            taken_back_[i] = 1;
            return true;
        }
    }
    return false;
}

void LiveIntake::compact() noexcept {
    std::array<std::int32_t, 128> moved_strike;
    std::array<std::int32_t, 128> moved_off;
    moved_strike.fill(NONE);
    moved_off.fill(NONE);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < next_count_; ++i) {
        if (taken_back_[i] != 0) {
            continue;
        }
        const std::size_t key = key_of(next_[i]);
        const auto at = static_cast<std::int32_t>(i);
        if (strike_at_[key] == at) {
            moved_strike[key] = static_cast<std::int32_t>(kept);
        }
        if (last_off_[key] == at) {
            moved_off[key] = static_cast<std::int32_t>(kept);
        }
        next_[kept] = next_[i];
        taken_back_[kept] = 0;
        ++kept;
    }
    next_count_ = kept;
    // A key whose last note-off was taken back looks no further back than its strike.
    for (std::size_t key = 0; key < 128; ++key) {
        strike_at_[key] = moved_strike[key];
        last_off_[key] = moved_off[key] != NONE ? moved_off[key] : strike_at_[key];
    }
}

void LiveIntake::append(const LiveEvent& event) noexcept {
    block_[count_++] = event;
}

void LiveIntake::carry(const LiveEvent& event) noexcept {
    taken_back_[next_count_] = 0;
    next_[next_count_++] = event;
}

}  // namespace norva
