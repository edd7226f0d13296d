// The writers of page sessions and control links.

#include "helper/server/link_writer.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.hpp"
#include "base/overloaded.hpp"
#include "base/text.hpp"

namespace norva::server {

namespace asio = boost::asio;

namespace {
constexpr std::string_view PUSHED_OUT = "pushed out by newer control links";
constexpr std::uint16_t PUSHED_OUT_STATUS = 4001;
}  // namespace

WriterControl::WriterControl(const asio::any_io_executor& executor,
                             std::shared_ptr<LinkQueue> queue)
    : queue_(std::move(queue)), wake_(std::make_shared<asio::steady_timer>(executor)) {
    wake_->expires_at(asio::steady_timer::time_point::max());
    queue_->set_waker([timer = std::weak_ptr(wake_), executor] {
        asio::post(executor, [timer] {
            if (auto alive = timer.lock()) {
                alive->cancel();
            }
        });
    });
}

void WriterControl::end_link_on_overflow(const std::shared_ptr<WebSocketLink>& link) {
    queue_->set_overflow_hook([weak = std::weak_ptr(link), executor = link->executor()] {
        asio::post(executor, [weak] {
            if (const auto alive = weak.lock()) {
                log_line(concat("closed a link whose peer does not read: more than ",
                                LINK_QUEUE_BYTE_LIMIT, " bytes waited for it"));
                alive->shut();
            }
        });
    });
}

void WriterControl::abort() {
    aborted_ = true;
    queue_->close_receiver();
    wake_->cancel();
}

void WriterControl::mark_ended() {
    ended_ = true;
    queue_->close_receiver();
}

asio::awaitable<std::optional<LinkEvent>> WriterControl::next() {
    while (!aborted_ && !queue_->overflowed()) {
        if (auto event = queue_->try_pop()) {
            co_return event;
        }
        // Told once the page has caught up, rather than for every report while it is behind.
        if (const std::uint64_t left_out = queue_->take_left_out_reports(); left_out != 0) {
            log_line(concat("left out ", left_out,
                            " reports of MIDI messages, the newest while the page was behind"));
        }
        if (queue_->finished()) {
            co_return std::nullopt;
        }
        wake_->expires_at(asio::steady_timer::time_point::max());
        co_await wake_->async_wait(asio::as_tuple(asio::use_awaitable));
    }
    co_return std::nullopt;
}

asio::awaitable<void> write_page_session(std::shared_ptr<WebSocketLink> link,
                                         std::shared_ptr<WriterControl> control,
                                         std::shared_ptr<std::atomic<bool>> in_flight) {
    control->end_link_on_overflow(link);
    while (true) {
        std::optional<LinkEvent> event = co_await control->next();
        if (control->aborted() || control->overflowed()) {
            break;
        }
        if (!event || std::holds_alternative<CloseRequest>(*event)) {
            control->mark_ended();
            co_await link->close();
            break;
        }
        bool sent = false;
        bool replaced = false;
        if (auto* bytes = std::get_if<Bytes>(&*event)) {
            sent = co_await link->send_binary(*bytes);
            in_flight->store(false);
        } else if (auto* message = std::get_if<ServerMessage>(&*event)) {
            const auto* error = std::get_if<server::Error>(message);
            replaced = error && error->code == "session.replaced";
            const std::string text = serialize_message(*message);
            sent = co_await link->send_text(text);
        } else {
            sent = co_await link->send_text(std::get<PreparedText>(*event).text);
        }
        if (!sent) {
            control->mark_ended();
            link->shut();
            break;
        }
        if (replaced) {
            control->mark_ended();
            co_await link->close();
            break;
        }
    }
    control->mark_ended();
}

asio::awaitable<void> write_control_link(std::shared_ptr<WebSocketLink> link,
                                         std::shared_ptr<WriterControl> control) {
    control->end_link_on_overflow(link);
    while (true) {
        std::optional<LinkEvent> event = co_await control->next();
        if (control->aborted() || control->overflowed()) {
            break;
        }
        if (!event) {
            control->mark_ended();
            co_await link->close();
            break;
        }
        if (std::holds_alternative<CloseRequest>(*event)) {
            control->mark_ended();
            co_await link->close(PUSHED_OUT_STATUS, PUSHED_OUT);
            link->shut();
            break;
        }
        if (std::holds_alternative<Bytes>(*event)) {
            continue;
        }
        bool sent = false;
        if (auto* message = std::get_if<ServerMessage>(&*event)) {
            const std::string text = serialize_message(*message);
            sent = co_await link->send_text(text);
        } else {
            sent = co_await link->send_text(std::get<PreparedText>(*event).text);
        }
        if (!sent) {
            control->mark_ended();
            link->shut();
            break;
        }
    }
    control->mark_ended();
}

}  // namespace norva::server
