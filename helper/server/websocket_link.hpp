// One open WebSocket, behind plain calls, so that the routes need no WebSocket library. The
// route reads and the link's writer task writes, both on the connection's strand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/bytes.hpp"
#include "helper/server/head_crowd.hpp"

namespace norva::server {

class WebSocketLink {
public:
    struct Message {
        bool text = false;
        ByteView bytes;  // Valid until the next read.
    };

    class Impl;
    explicit WebSocketLink(std::unique_ptr<Impl> impl);
    ~WebSocketLink();

    // Nothing when the link has ended: closed by the peer, failed, or over its message limit.
    boost::asio::awaitable<std::optional<Message>> read();

    // False when the link failed.
    boost::asio::awaitable<bool> send_text(std::string_view text);
    boost::asio::awaitable<bool> send_binary(ByteView bytes);

    // A close frame without a status code, then the peer's answer; failures are dropped.
    boost::asio::awaitable<void> close();
    // A close frame without a status code; once it is out the connection ends, without the
    // peer's answer.
    boost::asio::awaitable<void> close_unanswered();
    // The same with a status and a reason.
    boost::asio::awaitable<void> close(std::uint16_t code, std::string_view reason);

    // Ends the connection at once, so that a pending read returns.
    void shut() noexcept;

    // True when the peer has closed or reset the connection, as far as the system can tell
    // without taking a byte off it. Only while no read is pending.
    [[nodiscard]] bool peer_gone() noexcept;

    // Called within a read as soon as the peer's close frame has come, before it is answered: by
    // the time the peer sees the link closed, its route has let go of it.
    void on_peer_close(std::function<void()> hook);

    // Counts the link among the unfinished heads until it ends: a peer that has proved nothing
    // may be pushed out by newer connections, as one still sending its head is.
    void stay_in_crowd(HeadCrowd::Place place);
    // True once newer connections pushed the link out; what waited on it was cancelled then.
    [[nodiscard]] bool pushed_out() const;

    // A message or frame over its limit ends the link.
    void set_limits(std::size_t message_bytes, std::size_t frame_bytes);

    boost::asio::any_io_executor executor();

private:
    // Status 0: a frame without a status.
    boost::asio::awaitable<void> close_unanswered(std::uint16_t code, std::string_view reason);

    std::unique_ptr<Impl> impl_;
};

}  // namespace norva::server
