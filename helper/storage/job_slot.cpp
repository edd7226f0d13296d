#include "helper/storage/job_slot.hpp"

namespace norva::disk {

bool JobSlot::try_fill(const JobTicket& ticket) {
    const std::scoped_lock lock(mutex_);
    if (held_) {
        return false;
    }
    held_ = ticket;
    return true;
}

void JobSlot::cancel(std::uint64_t link, std::uint32_t id) {
    const std::scoped_lock lock(mutex_);
    if (held_ && held_->link == link && held_->id == id) {
        held_->cancel->store(true);
        held_.reset();
    }
}

void JobSlot::cancel_link(std::uint64_t link) {
    const std::scoped_lock lock(mutex_);
    if (held_ && held_->link == link) {
        held_->cancel->store(true);
        held_.reset();
    }
}

void JobSlot::release(const JobTicket& ticket) {
    const std::scoped_lock lock(mutex_);
    if (held_ && held_->cancel == ticket.cancel) {
        held_.reset();
    }
}

bool JobSlot::empty() const {
    const std::scoped_lock lock(mutex_);
    return !held_;
}

}  // namespace norva::disk
