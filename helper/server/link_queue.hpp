// A link's outgoing queue: many senders on any thread, one writer task. A sender never waits;
// the queue closes when its last sending end is dropped. What waits in it is bounded: a peer that
// stops reading while it goes on sending would otherwise make the helper hold all the answers.
// Reports of MIDI messages are information a page can do without: past a bound of their own the
// newest are left out and counted, so that a flood of MIDI never ends a page's link.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "helper/link/server_message.hpp"

namespace norva::server {

// Far more than a page that reads ever leaves waiting: several of the largest agent calls.
inline constexpr std::size_t LINK_QUEUE_BYTE_LIMIT = 16 * 1024 * 1024;

// What may wait of the reports of MIDI messages: tens of thousands, several seconds of the densest
// playing, well within the queue's own bound.
inline constexpr std::size_t MIDI_REPORT_BYTE_LIMIT = LINK_QUEUE_BYTE_LIMIT / 4;

// What an event holds, near enough to bound a queue by: its record and the bytes and texts it owns.
[[nodiscard]] std::size_t held_bytes(const LinkEvent& event);

class LinkQueue {
public:
    explicit LinkQueue(std::size_t byte_limit = LINK_QUEUE_BYTE_LIMIT,
                       std::size_t report_byte_limit = MIDI_REPORT_BYTE_LIMIT)
        : byte_limit_(byte_limit), report_byte_limit_(report_byte_limit) {}

    // False when the writer has gone: the event is dropped. A report of a MIDI message that takes
    // the reports waiting past their bound is left out and counted. Any other event that takes
    // what waits past the limit drops it all and every later one, and calls the overflow hook
    // once.
    bool push(LinkEvent event);

    // The writer's side. Nothing when the queue is empty for now.
    std::optional<LinkEvent> try_pop();
    // No event waits and no sending end is left.
    bool finished();
    // Called after every push and when the last sending end goes; the writer's wake-up.
    void set_waker(std::function<void()> waker);
    // The writer ended: later pushes fail and what waits is dropped.
    void close_receiver();
    // Called on the pushing thread once what waits has passed the limit; the link is to end.
    void set_overflow_hook(std::function<void()> hook);
    [[nodiscard]] bool overflowed();
    // The reports left out since the last call.
    std::uint64_t take_left_out_reports();

private:
    friend class LinkSender;
    void add_sender();
    void remove_sender();
    void wake();

    const std::size_t byte_limit_;
    const std::size_t report_byte_limit_;
    std::mutex mutex_;
    std::deque<LinkEvent> events_;
    std::size_t queued_bytes_ = 0;
    std::size_t report_bytes_ = 0;  // of those, the reports of MIDI messages
    std::uint64_t left_out_reports_ = 0;
    std::size_t senders_ = 0;
    bool receiver_gone_ = false;
    bool overflowed_ = false;
    std::function<void()> waker_;
    std::function<void()> overflow_hook_;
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
