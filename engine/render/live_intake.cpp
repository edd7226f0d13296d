// Audio thread: the live notes of a block, and the note-offs of taps held back to the next one.

#include "engine/render/live_intake.hpp"

#include <algorithm>

namespace norva {
namespace {

std::size_t key_of(const LiveEvent& event) noexcept {
    return event.note & 0x7FU;
}

}  // namespace

void LiveIntake::take(RingConsumer<LiveEvent>& ring, std::uint16_t epoch) noexcept {
    count_ = 0;
    // Their note-ons sounded in the previous block; the block has room for all of them.
    for (std::size_t i = 0; i < deferred_count_; ++i) {
        if (deferred_[i].epoch == epoch) {
            append(deferred_[i]);
        }
    }
    deferred_count_ = 0;
    deferred_per_key_.fill(0);
    struck_.fill(false);
    // Behind those note-offs, so that it also ends what they release.
    if (held_release_ && held_release_->epoch == epoch) {
        append(*held_release_);
    }
    held_release_.reset();
    bool struck_any = false;

    // An event that might have to wait is taken only while there is room to hold it.
    while (count_ < block_.size() && deferred_count_ < deferred_.size()) {
        std::optional<LiveEvent> event = ring.pop();
        if (!event) {
            break;
        }
        if (event->epoch != epoch) {
            continue;
        }
        const std::size_t key = key_of(*event);
        switch (event->kind) {
            case LiveEvent::Kind::NoteOff:
                if (struck_[key]) {
                    defer(*event);
                    continue;
                }
                break;
            case LiveEvent::Kind::NoteOn:
                if (take_back_deferred(*event)) {
                    continue;
                }
                struck_[key] = true;
                struck_any = true;
                break;
            case LiveEvent::Kind::AllNotesOff:
                // A release behind notes struck in this block would end them before they sound
                // (a burst that overflowed the ring would be silent): it opens the next block, and
                // what comes behind it waits with it.
                if (struck_any) {
                    held_release_ = *event;
                    return;
                }
                // It releases the track's taps of this block now, and a key struck after it
                // must not meet their note-offs in the next block.
                drop_deferred_of(event->track);
                break;
        }
        append(*event);
    }
}

void LiveIntake::append(const LiveEvent& event) noexcept {
    block_[count_++] = event;
}

void LiveIntake::defer(const LiveEvent& event) noexcept {
    deferred_[deferred_count_++] = event;
    ++deferred_per_key_[key_of(event)];
}

bool LiveIntake::take_back_deferred(const LiveEvent& note_on) noexcept {
    const std::size_t key = key_of(note_on);
    if (deferred_per_key_[key] == 0) {
        return false;
    }
    const auto end = deferred_.begin() + static_cast<std::ptrdiff_t>(deferred_count_);
    const auto found = std::find_if(deferred_.begin(), end, [&](const LiveEvent& off) {
        return off.track == note_on.track && key_of(off) == key;
    });
    if (found == end) {
        return false;
    }
    *found = deferred_[--deferred_count_];
    --deferred_per_key_[key];
    return true;
}

void LiveIntake::drop_deferred_of(TrackIndex track) noexcept {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < deferred_count_; ++i) {
        if (deferred_[i].track == track) {
            --deferred_per_key_[key_of(deferred_[i])];
        } else {
            deferred_[kept++] = deferred_[i];
        }
    }
    deferred_count_ = kept;
}

}  // namespace norva
