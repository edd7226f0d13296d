// The probe speaks WebSocket through Beast; nothing else of the program includes it for this.

#include "helper/app/port_claim.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "platform/network.hpp"

namespace norva {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

ClaimedListener& ClaimedListener::operator=(ClaimedListener&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, std::nullopt);
    }
    return *this;
}

std::uint16_t ClaimedListener::port() const {
    return handle_ ? platform::local_port(static_cast<platform::SocketHandle>(*handle_)) : 0;
}

Result<void, std::string> ClaimedListener::set_non_blocking() const {
    if (!handle_) {
        return fail(std::string("no listener is held"));
    }
    return platform::set_non_blocking(static_cast<platform::SocketHandle>(*handle_));
}

void ClaimedListener::close() {
    if (const auto handle = release()) {
        platform::close_socket(static_cast<platform::SocketHandle>(*handle));
    }
}

namespace instance {
namespace {

constexpr std::size_t LARGEST_REPLY = 65'536;

// A tab, or visible ASCII and anything at 128 and above: what an HTTP field value may hold.
bool is_field_value(std::string_view value) {
    return std::ranges::all_of(value, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 32 && byte != 127);
    });
}

asio::awaitable<std::optional<bool>> probe_once(std::uint16_t port, std::string origin,
                                                std::chrono::milliseconds budget) {
    if (!is_field_value(origin)) {
        co_return std::nullopt;
    }
    websocket::stream<beast::tcp_stream> link(co_await asio::this_coro::executor);
    beast::get_lowest_layer(link).expires_after(budget);
    beast::error_code error;
    const auto ignore_error = [&error] { return asio::redirect_error(asio::use_awaitable, error); };

    co_await beast::get_lowest_layer(link).async_connect(
        tcp::endpoint(asio::ip::address_v4::loopback(), port), ignore_error());
    if (error) {
        co_return std::nullopt;
    }
    link.set_option(websocket::stream_base::decorator([&origin](websocket::request_type& request) {
        request.erase(http::field::user_agent);
        request.set(http::field::origin, origin);
    }));
    link.read_message_max(LARGEST_REPLY);

    websocket::response_type response;
    co_await link.async_handshake(response, concat("127.0.0.1:", port), "/probe", ignore_error());
    if (error == websocket::error::upgrade_declined) {
        const auto field = response.find("x-norva-helper");
        co_return judge_refusal_field(field == response.end()
                                          ? std::nullopt
                                          : std::optional<std::string_view>(field->value()));
    }
    if (error) {
        co_return std::nullopt;
    }

    // A ping or pong that comes first counts as the first message.
    std::optional<std::string> control_payload;
    link.control_callback([&](websocket::frame_type kind, beast::string_view payload) {
        if (kind != websocket::frame_type::close && !control_payload) {
            control_payload = std::string(payload);
            beast::get_lowest_layer(link).cancel();
        }
    });
    beast::flat_buffer buffer;
    co_await link.async_read(buffer, ignore_error());
    std::string text;
    if (control_payload) {
        text = std::move(*control_payload);
    } else if (error == websocket::error::closed) {
        const auto& reason = link.reason().reason;
        text.assign(reason.data(), reason.size());
    } else if (error) {
        co_return std::nullopt;
    } else {
        text = beast::buffers_to_string(buffer.data());
    }
    if (!is_valid_utf8(text)) {
        co_return std::nullopt;
    }
    co_return is_helper_reply(text);
}

asio::awaitable<bool> probe_all(std::uint16_t port, std::span<const std::string> origins,
                                ProbeTimings timings) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timings.limit;
    asio::steady_timer pause(co_await asio::this_coro::executor);
    while (true) {
        for (const std::string& origin : origins) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::max(deadline - Clock::now(), Clock::duration::zero()));
            if (co_await probe_once(port, origin, std::min(left, timings.attempt)) == true) {
                co_return true;
            }
        }
        if (Clock::now() >= deadline) {
            co_return false;
        }
        pause.expires_after(timings.pause);
        beast::error_code error;
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, error));
    }
}

}  // namespace

std::optional<bool> judge_refusal_field(std::optional<std::string_view> value) {
    if (!value) {
        return std::nullopt;
    }
    const bool visible_ascii = std::ranges::all_of(*value, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 32 && byte <= 126);
    });
    if (!visible_ascii) {
        return std::nullopt;
    }
    return *value == "norva-helper";
}

bool is_helper_reply(std::string_view text) {
    const auto reply = nlohmann::json::parse(text, nullptr, false);
    if (!reply.is_object()) {
        return false;
    }
    const auto is = [&](const char* key, std::string_view expected) {
        const auto member = reply.find(key);
        return member != reply.end() && member->is_string() &&
               member->get_ref<const std::string&>() == expected;
    };
    return is("type", "probe") && is("helper", "norva-helper");
}

bool probe_helper(std::uint16_t port, std::span<const std::string> origins,
                  const ProbeTimings& timings) {
    asio::io_context context(1);
    bool answered = false;
    asio::co_spawn(context, probe_all(port, origins, timings),
                   [&](const std::exception_ptr& failure, bool result) {
                       if (failure) {
                           std::rethrow_exception(failure);
                       }
                       answered = result;
                   });
    context.run();
    return answered;
}

PortClaim claim_port(std::uint16_t port, std::span<const std::string> origins,
                     const ProbeTimings& timings) {
    constexpr int BACKLOG = 128;
    auto listening = platform::listen_on_loopback(port, BACKLOG);
    if (listening) {
        return ClaimedListener(static_cast<ClaimedListener::Handle>(*listening));
    }
    if (!listening.error().address_in_use) {
        return concat("cannot listen on 127.0.0.1:", port, ": ", listening.error().text);
    }
    bool answered = false;
    try {
        answered = probe_helper(port, origins, timings);
    } catch (const std::exception&) {
        // The probe's own runtime could not run: the port is taken, by whom is not known.
        return concat("port ", port, " is in use");
    }
    if (answered) {
        return HelperAnswered{};
    }
    return concat("port ", port, " is used by another program");
}

}  // namespace instance
}  // namespace norva
