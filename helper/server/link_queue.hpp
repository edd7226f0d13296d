// A link's outgoing queue: many senders on any thread, one writer task. Unbounded, so a sender
// never waits; it closes when its last sending end is dropped.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "helper/link/server_message.hpp"

namespace norva::server {

class LinkQueue {
public:
    // False when the writer has gone: the event is dropped.
    bool push(LinkEvent event);

    // The writer's side. Nothing when the queue is empty for now.
    std::optional<LinkEvent> try_pop();
    // No event waits and no sending end is left.
    bool finished();
    // Called after every push and when the last sending end goes; the writer's wake-up.
    void set_waker(std::function<void()> waker);
    // The writer ended: later pushes fail and what waits is dropped.
    void close_receiver();

private:
    friend class LinkSender;
    void add_sender();
    void remove_sender();
    void wake();

    std::mutex mutex_;
    std::deque<LinkEvent> events_;
    std::size_t senders_ = 0;
    bool receiver_gone_ = false;
    std::function<void()> waker_;
};

// One sending end. Copies are further sending ends.
class LinkSender {
public:
    LinkSender() = default;
    explicit LinkSender(std::shared_ptr<LinkQueue> queue);
    LinkSender(const LinkSender& other);
    LinkSender(LinkSender&& other) noexcept = default;
    LinkSender& operator=(LinkSender other) noexcept;
    ~LinkSender();

    // False when the queue's writer has gone.
    bool send(LinkEvent event) const;
    bool send(ServerMessage message) const { return send(LinkEvent{std::move(message)}); }

    [[nodiscard]] bool empty() const { return !queue_; }

private:
    std::shared_ptr<LinkQueue> queue_;
};

}  // namespace norva::server
