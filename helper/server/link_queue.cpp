// The outgoing queue of a page session or control link.

#include "helper/server/link_queue.hpp"

namespace norva::server {

bool LinkQueue::push(LinkEvent event) {
    {
        const std::scoped_lock lock(mutex_);
        if (receiver_gone_) {
            return false;
        }
        events_.push_back(std::move(event));
    }
    wake();
    return true;
}

std::optional<LinkEvent> LinkQueue::try_pop() {
    const std::scoped_lock lock(mutex_);
    if (events_.empty()) {
        return std::nullopt;
    }
    LinkEvent event = std::move(events_.front());
    events_.pop_front();
    return event;
}

bool LinkQueue::finished() {
    const std::scoped_lock lock(mutex_);
    return events_.empty() && senders_ == 0;
}

void LinkQueue::set_waker(std::function<void()> waker) {
    const std::scoped_lock lock(mutex_);
    waker_ = std::move(waker);
}

void LinkQueue::close_receiver() {
    std::deque<LinkEvent> dropped;
    const std::scoped_lock lock(mutex_);
    receiver_gone_ = true;
    dropped.swap(events_);
    waker_ = nullptr;
}

void LinkQueue::add_sender() {
    const std::scoped_lock lock(mutex_);
    ++senders_;
}

void LinkQueue::remove_sender() {
    {
        const std::scoped_lock lock(mutex_);
        --senders_;
    }
    wake();
}

void LinkQueue::wake() {
    std::function<void()> waker;
    {
        const std::scoped_lock lock(mutex_);
        waker = waker_;
    }
    if (waker) {
        waker();
    }
}

LinkSender::LinkSender(std::shared_ptr<LinkQueue> queue) : queue_(std::move(queue)) {
    if (queue_) {
        queue_->add_sender();
    }
}

LinkSender::LinkSender(const LinkSender& other) : LinkSender(other.queue_) {}

LinkSender& LinkSender::operator=(LinkSender other) noexcept {
    std::swap(queue_, other.queue_);
    return *this;
}

LinkSender::~LinkSender() {
    if (queue_) {
        queue_->remove_sender();
    }
}

bool LinkSender::send(LinkEvent event) const {
    return queue_ && queue_->push(std::move(event));
}

}  // namespace norva::server
