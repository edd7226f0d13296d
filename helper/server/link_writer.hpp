// The one task that writes to a page session or a control link: it takes the link's queued
// events one by one, sends and flushes each, and closes the link as the link's kind asks.
#pragma once

#include <atomic>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "helper/server/link_queue.hpp"
#include "helper/server/websocket_link.hpp"

namespace norva::server {

// Shared by a writer and its route: the route aborts the writer, the writer tells that it ended.
class WriterControl {
public:
    WriterControl(const boost::asio::any_io_executor& executor, std::shared_ptr<LinkQueue> queue);

    // Connection strand. The writer drops what waits and ends at its next wait.
    void abort();
    [[nodiscard]] bool aborted() const { return aborted_; }
    [[nodiscard]] bool ended() const { return ended_; }

    // The writer's wait for the next event; nothing when the queue is finished or aborted.
    boost::asio::awaitable<std::optional<LinkEvent>> next();
    void mark_ended();

    // Once the queue passes its limit the link ends at once, even amid a send that waits for the
    // peer to read.
    void end_link_on_overflow(const std::shared_ptr<WebSocketLink>& link);
    [[nodiscard]] bool overflowed() const { return queue_->overflowed(); }

private:
    std::shared_ptr<LinkQueue> queue_;
    std::shared_ptr<boost::asio::steady_timer> wake_;
    bool aborted_ = false;
    bool ended_ = false;
};

boost::asio::awaitable<void> write_page_session(std::shared_ptr<WebSocketLink> link,
                                                std::shared_ptr<WriterControl> control,
                                                std::shared_ptr<std::atomic<bool>> in_flight);

boost::asio::awaitable<void> write_control_link(std::shared_ptr<WebSocketLink> link,
                                                std::shared_ptr<WriterControl> control);

}  // namespace norva::server
