// Control side: live events onto their ring, and the releases owed for the ones that did not fit.

#include "engine/control/live_outlet.hpp"

namespace norva {

LiveOutlet::LiveOutlet(RingProducer<LiveEvent> ring, std::shared_ptr<LiveEventOverflow> dropped)
    : ring_(std::move(ring)), dropped_(std::move(dropped)) {}

void LiveOutlet::push(LiveEvent event) noexcept {
    if (owed_count_ > 0 && !settle(event.epoch)) {
        drop(event);
        return;
    }
    if (auto refused = ring_.push(std::move(event))) {
        drop(*refused);
    }
}

bool LiveOutlet::settle(std::uint16_t epoch) noexcept {
    for (std::size_t track = 0; owed_count_ > 0 && track < owed_.size(); ++track) {
        if (!owed_.test(track)) {
            continue;
        }
        const auto kind =
            owed_all_.test(track) ? LiveEvent::Kind::AllNotesOff : LiveEvent::Kind::LiveNotesOff;
        if (ring_.push(
                LiveEvent{.kind = kind, .track = static_cast<TrackIndex>(track), .epoch = epoch})) {
            return false;
        }
        owed_.reset(track);
        owed_all_.reset(track);
        --owed_count_;
    }
    return true;
}

std::uint32_t LiveOutlet::dropped() const noexcept {
    return dropped_->load(std::memory_order_relaxed);
}

void LiveOutlet::drop(const LiveEvent& event) noexcept {
    dropped_->fetch_add(1, std::memory_order_relaxed);
    // A lost note-on sounds nothing; a track beyond the limit does not exist.
    if (event.kind == LiveEvent::Kind::NoteOn || event.track >= owed_.size()) {
        return;
    }
    if (!owed_.test(event.track)) {
        owed_.set(event.track);
        ++owed_count_;
    }
    if (event.kind == LiveEvent::Kind::AllNotesOff) {
        owed_all_.set(event.track);
    }
}

}  // namespace norva
