// Accepted connections: the look at the first bytes, the HTTP head of a WebSocket opening with
// the helper's checks, and the hand-over to a route. The one file besides the link that knows
// the WebSocket library.

#include "helper/server/connection.hpp"

#include <array>
#include <chrono>
#include <functional>
#include <limits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "base/log.hpp"
#include "base/scope_exit.hpp"
#include "base/text.hpp"
#include "helper/mcp/endpoint.hpp"
#include "helper/server/request_check.hpp"
#include "helper/server/routes.hpp"
#include "helper/server/state.hpp"
#include "helper/server/websocket_link.hpp"

namespace norva::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr auto PEEK_RETRY_DELAY = 1ms;
constexpr std::size_t HEAD_LIMIT = 65'536;
constexpr std::size_t HEAD_FIELD_LIMIT = 124;
constexpr std::size_t HEAD_READ_SIZE = 4096;
constexpr std::size_t HEAD_READ_LIMIT = 512;
// Past this many reads a head must come at a fair pace: so many bytes a read on average.
constexpr std::size_t HEAD_SLOW_READS = 64;
constexpr std::size_t HEAD_BYTES_PER_READ = 128;

// A page session's message may come as one frame; any other link takes frames of at most 16 MiB.
constexpr std::size_t SESSION_MESSAGE_LIMIT = 1'073'741'824;
constexpr std::size_t SOCKET_MESSAGE_LIMIT = 67'108'864;
constexpr std::size_t SOCKET_FRAME_LIMIT = 16'777'216;
// What one read takes of a message, and the most that one write hands to the socket.
constexpr std::size_t READ_BUFFER_BYTES = 131'072;
constexpr std::size_t WRITE_BUFFER_BYTES = 131'072;
// Pairing and probing take short texts only.
constexpr std::size_t PAIR_MESSAGE_LIMIT = 65'536;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Sees every write that reaches the socket, so that a close which does not wait for the peer's
// answer can end as soon as its own frame is out. It never limits the rate.
class WriteWatch {
public:
    std::function<void(std::size_t)> on_write;

private:
    friend class beast::rate_policy_access;
    static constexpr std::size_t ALL = std::numeric_limits<std::size_t>::max();
    std::size_t available_read_bytes() const noexcept { return ALL; }
    std::size_t available_write_bytes() const noexcept { return ALL; }
    void transfer_read_bytes(std::size_t) const noexcept {}
    void transfer_write_bytes(std::size_t count) noexcept {
        if (on_write) {
            on_write(count);
        }
    }
    void on_timer() const noexcept {}
};

using LinkStream = beast::basic_stream<tcp, asio::any_io_executor, WriteWatch>;

std::optional<std::string_view> first_header(const http::fields& fields, http::field name) {
    const auto found = fields.find(name);
    if (found == fields.end()) {
        return std::nullopt;
    }
    return header_value({found->value().data(), found->value().size()});
}

// The opening checks of RFC 6455 that come before the helper's own. A request that fails them
// gets no answer.
bool is_valid_upgrade(const http::request<http::empty_body>& request) {
    if (!websocket::is_upgrade(request)) {
        return false;
    }
    const auto version = request.find(http::field::sec_websocket_version);
    return version != request.end() && version->value() == "13" &&
           request.find(http::field::sec_websocket_key) != request.end();
}

// The request head, read in pieces of at most 4096 bytes. The limits are checked after every
// read, before the bytes are parsed: a peer that trickles its head in tiny pieces, or sends too
// much, is dropped.
asio::awaitable<bool> read_head(LinkStream& stream, beast::flat_buffer& buffer,
                                http::request_parser<http::empty_body>& parser) {
    std::size_t reads = 0;
    std::size_t received = 0;
    while (!parser.is_header_done()) {
        auto [error, count] =
            co_await stream.async_read_some(buffer.prepare(HEAD_READ_SIZE), use_tuple);
        if (error) {
            co_return false;
        }
        buffer.commit(count);
        ++reads;
        received += count;
        if (received > HEAD_LIMIT || reads > HEAD_READ_LIMIT ||
            (reads > HEAD_SLOW_READS && received < HEAD_BYTES_PER_READ * reads)) {
            co_return false;
        }
        const auto unparsed = buffer.data();
        neutralise_control_bytes({static_cast<char*>(unparsed.data()), unparsed.size()});
        beast::error_code parse_error;
        const std::size_t used = parser.put(buffer.data(), parse_error);
        if (parse_error && parse_error != http::error::need_more) {
            co_return false;
        }
        buffer.consume(used);
    }
    co_return true;
}

}  // namespace

asio::awaitable<std::string> peek_request(tcp::socket& socket, std::chrono::milliseconds timeout,
                                          const HeadCrowd::Place& place) {
    // The deadline's handler may already be queued when the look ends, and run after this frame
    // is gone: it reaches the look only through this record, which the look lets go of first.
    struct Look {
        tcp::socket* socket;
        bool expired = false;
    };
    const auto look = std::make_shared<Look>(&socket);
    const ScopeExit done([&] { look->socket = nullptr; });
    asio::steady_timer deadline(socket.get_executor());
    deadline.expires_after(timeout);
    deadline.async_wait([look](beast::error_code error) {
        if (!error && look->socket) {
            look->expired = true;
            beast::error_code ignored;
            look->socket->cancel(ignored);
        }
    });
    std::array<char, PEEK_LIMIT> bytes{};
    std::size_t seen = 0;
    asio::steady_timer pause(socket.get_executor());
    while (!look->expired && !place.pushed_out()) {
        // Readiness first, then a peek that cannot block: the look takes nothing off the stream.
        auto [wait_error] = co_await socket.async_wait(tcp::socket::wait_read, use_tuple);
        boost::system::error_code error = wait_error;
        std::size_t count = 0;
        if (!error) {
            count = socket.receive(asio::buffer(bytes), tcp::socket::message_peek, error);
        }
        if (error || count == 0) {
            seen = 0;
            break;
        }
        seen = count;
        if (seen >= PEEK_MINIMUM) {
            break;
        }
        pause.expires_after(PEEK_RETRY_DELAY);
        co_await pause.async_wait(use_tuple);
    }
    deadline.cancel();
    if (look->expired || place.pushed_out()) {
        seen = 0;
    }
    co_return std::string(bytes.data(), seen);
}

class WebSocketLink::Impl {
public:
    explicit Impl(websocket::stream<LinkStream> stream) : stream_(std::move(stream)) {}

    websocket::stream<LinkStream> stream_;
    beast::flat_buffer buffer_;
    std::size_t limit_ = SOCKET_MESSAGE_LIMIT;
    std::size_t frame_limit_ = SOCKET_FRAME_LIMIT;
    // Last, so that it lets go of the socket before the stream closes it.
    HeadCrowd::Place place_;
};

WebSocketLink::WebSocketLink(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebSocketLink::~WebSocketLink() = default;

asio::awaitable<std::optional<WebSocketLink::Message>> WebSocketLink::read() {
    auto& buffer = impl_->buffer_;
    buffer.clear();
    // One large message does not keep its memory for the small ones after it.
    if (buffer.capacity() > 1'048'576) {
        buffer.shrink_to_fit();
    }
    do {
        // A bounded read: the buffer grows with the bytes that came, not with a declared length.
        const std::size_t room = std::min(READ_BUFFER_BYTES, impl_->limit_ - buffer.size() + 1);
        // The stream judges each frame's header against the message so far, which the buffer
        // holds: so the next frame may bring neither more than the frame limit nor more than is
        // left of the message's.
        const std::size_t next_frame = std::min(impl_->frame_limit_, impl_->limit_ - buffer.size());
        impl_->stream_.read_message_max(buffer.size() + next_frame);
        auto [error, count] = co_await impl_->stream_.async_read_some(buffer, room, use_tuple);
        if (error || buffer.size() > impl_->limit_) {
            co_return std::nullopt;
        }
    } while (!impl_->stream_.is_message_done());
    const auto data = buffer.cdata();
    co_return Message{impl_->stream_.got_text(),
                      ByteView(static_cast<const std::uint8_t*>(data.data()), data.size())};
}

asio::awaitable<bool> WebSocketLink::send_text(std::string_view text) {
    impl_->stream_.text(true);
    auto [error, count] =
        co_await impl_->stream_.async_write(asio::buffer(text.data(), text.size()), use_tuple);
    co_return !error;
}

asio::awaitable<bool> WebSocketLink::send_binary(ByteView bytes) {
    impl_->stream_.binary(true);
    auto [error, count] =
        co_await impl_->stream_.async_write(asio::buffer(bytes.data(), bytes.size()), use_tuple);
    co_return !error;
}

asio::awaitable<void> WebSocketLink::close() {
    if (impl_->stream_.is_open()) {
        co_await impl_->stream_.async_close(websocket::close_code::none, use_tuple);
    }
}

asio::awaitable<void> WebSocketLink::close(std::uint16_t code, std::string_view reason) {
    co_await close_unanswered(code, reason);
}

asio::awaitable<void> WebSocketLink::close_unanswered() {
    co_await close_unanswered(0, {});
}

asio::awaitable<void> WebSocketLink::close_unanswered(std::uint16_t code, std::string_view reason) {
    if (!impl_->stream_.is_open()) {
        co_return;
    }
    const websocket::close_reason why =
        code == 0 ? websocket::close_reason(websocket::close_code::none)
                  : websocket::close_reason(static_cast<websocket::close_code>(code), reason);
    // An unmasked frame with a short payload: two bytes of head, then the status and the reason
    // when there is a status.
    const std::size_t frame_size = code == 0 ? 2 : 4 + reason.size();
    // Once the frame is out the close is cut short, which also shuts the connection: the wait
    // for the peer's own close frame is what is skipped.
    auto signal = std::make_shared<asio::cancellation_signal>();
    auto& watch = beast::get_lowest_layer(impl_->stream_).rate_policy();
    std::size_t written = 0;
    watch.on_write = [&written, frame_size, signal, executor = executor()](std::size_t count) {
        written += count;
        if (written >= frame_size) {
            asio::post(executor, [signal] { signal->emit(asio::cancellation_type::terminal); });
        }
    };
    co_await impl_->stream_.async_close(why,
                                        asio::bind_cancellation_slot(signal->slot(), use_tuple));
    watch.on_write = nullptr;
}

void WebSocketLink::stay_in_crowd(HeadCrowd::Place place) {
    place.follow(beast::get_lowest_layer(impl_->stream_).socket());
    impl_->place_ = std::move(place);
}

bool WebSocketLink::pushed_out() const {
    return impl_->place_.pushed_out();
}

void WebSocketLink::shut() noexcept {
    impl_->place_.leave();
    beast::error_code ignored;
    beast::get_lowest_layer(impl_->stream_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(impl_->stream_).socket().close(ignored);
}

bool WebSocketLink::peer_gone() noexcept {
    auto& socket = beast::get_lowest_layer(impl_->stream_).socket();
    beast::error_code error;
    socket.non_blocking(true, error);
    char byte = 0;
    std::size_t count = 0;
    if (!error) {
        count = socket.receive(asio::buffer(&byte, 1), tcp::socket::message_peek, error);
    }
    beast::error_code ignored;
    socket.non_blocking(false, ignored);
    return error ? error != asio::error::would_block : count == 0;
}

void WebSocketLink::on_peer_close(std::function<void()> hook) {
    impl_->stream_.control_callback(
        [hook = std::move(hook)](websocket::frame_type kind, beast::string_view) {
            if (kind == websocket::frame_type::close && hook) {
                hook();
            }
        });
}

void WebSocketLink::set_limits(std::size_t message_bytes, std::size_t frame_bytes) {
    impl_->limit_ = message_bytes;
    impl_->frame_limit_ = frame_bytes;
}

asio::any_io_executor WebSocketLink::executor() {
    return impl_->stream_.get_executor();
}

namespace {

// The handshake: the request head within its limits, the checks, then the 101 or the refusal.
asio::awaitable<void> open_websocket(tcp::socket socket, std::shared_ptr<ServerState> state,
                                     RequestClass request_class, HeadCrowd::Place place) {
    LinkStream stream(std::move(socket));
    HeadCrowd::Place unfinished = std::move(place);
    unfinished.follow(stream.socket());
    // A peer without a token may not hold a connection open for ever while sending its request.
    stream.expires_after(state->config().head_timeout);
    beast::flat_buffer buffer;
    http::request_parser<http::empty_body> parser;
    parser.header_limit(HEAD_LIMIT);
    parser.eager(false);
    if (!co_await read_head(stream, buffer, parser)) {
        co_return;
    }
    const http::request<http::empty_body> request = parser.release();
    const auto fields = std::distance(request.begin(), request.end());
    if (static_cast<std::size_t>(fields) > HEAD_FIELD_LIMIT || buffer.size() != 0 ||
        !is_valid_upgrade(request)) {
        co_return;
    }
    const ServerConfig& config = state->config();
    const RequestHead head{{request.target().data(), request.target().size()},
                           first_header(request, http::field::host),
                           first_header(request, http::field::origin)};
    const auto checked =
        check_request(head, {config.port, config.allowed_origins, config.session_token});
    if (const auto* refusal = std::get_if<HandshakeRefusal>(&checked)) {
        log_line(concat("refused a connection: ", refusal_name(*refusal)));
        co_await asio::async_write(stream.socket(), asio::buffer(REFUSAL_ANSWER), use_tuple);
        co_return;
    }
    const RouteKind route = std::get<RouteKind>(checked);

    // The WebSocket keeps time on its own from here on.
    stream.expires_never();
    websocket::stream<LinkStream> ws(std::move(stream));
    // The library names itself in an answer without a Server header; this one names the helper.
    ws.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
        response.set(http::field::server, "norva-helper");
    }));
    unfinished.follow(beast::get_lowest_layer(ws).socket());
    auto [accept_error] = co_await ws.async_accept(request, use_tuple);
    if (accept_error || unfinished.pushed_out()) {
        co_return;
    }
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = std::chrono::seconds(30);
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws.set_option(timeouts);
    // Every message goes out as one frame, however long.
    ws.auto_fragment(false);
    ws.write_buffer_bytes(WRITE_BUFFER_BYTES);

    auto link =
        std::make_shared<WebSocketLink>(std::make_unique<WebSocketLink::Impl>(std::move(ws)));
    if (route == RouteKind::Pair || route == RouteKind::Probe) {
        link->set_limits(PAIR_MESSAGE_LIMIT, PAIR_MESSAGE_LIMIT);
        // Without the token a link proves nothing until its code matches: a crowd of links that
        // never send one is bounded as one of unfinished heads is.
        link->stay_in_crowd(std::move(unfinished));
    } else {
        unfinished.leave();
        if (request_class == RequestClass::SessionSocket) {
            link->set_limits(SESSION_MESSAGE_LIMIT, SESSION_MESSAGE_LIMIT);
        } else {
            link->set_limits(SOCKET_MESSAGE_LIMIT, SOCKET_FRAME_LIMIT);
        }
    }
    co_await run_route(route, link, std::move(state));
    link->shut();
}

}  // namespace

asio::awaitable<void> handle_connection(tcp::socket socket, std::shared_ptr<ServerState> state) {
    HeadCrowd::Place place = state->unfinished_heads().join(socket);
    const std::string first_bytes = co_await peek_request(socket, PEEK_TIMEOUT, place);
    if (place.pushed_out()) {
        co_return;
    }
    const RequestClass request_class = classify_request(first_bytes);
    if (request_class == RequestClass::Mcp) {
        // The endpoint counts the connection again while it reads each request's head.
        place.leave();
        // Until an MCP endpoint is installed, such a connection is closed without an answer.
        if (const auto endpoint = state->mcp()) {
            std::string nothing_read;
            co_await endpoint->serve(std::move(socket), std::move(nothing_read));
        }
        co_return;
    }
    co_await open_websocket(std::move(socket), std::move(state), request_class, std::move(place));
}

}  // namespace norva::server
