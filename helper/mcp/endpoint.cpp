// The HTTP side of the endpoint, on Beast: reads each request of a connection, passes it through
// the gate, hands accepted ones to the MCP layer and writes the answer. Each connection runs on a
// strand of its own.

#include "helper/mcp/endpoint.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "base/log.hpp"
#include "base/panic.hpp"
#include "base/text.hpp"
#include "helper/mcp/gate.hpp"
#include "helper/mcp/json_text.hpp"
#include "helper/mcp/protocol.hpp"

namespace norva {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;

namespace {

constexpr auto AS_TUPLE = asio::experimental::as_tuple(asio::use_awaitable);

constexpr std::uint64_t BODY_LIMIT = 4 * 1024 * 1024;
constexpr std::uint64_t DRAIN_LIMIT = 1024 * 1024;
constexpr std::chrono::seconds DRAIN_TIME{2};
constexpr std::uint64_t LINGER_LIMIT = 2 * BODY_LIMIT;
// How long a kept connection may wait for its next request.
constexpr std::chrono::seconds IDLE_TIME{300};
// Bytes a client may send ahead while its request is still being answered.
constexpr std::size_t AHEAD_LIMIT = 1024 * 1024;
// The most one write hands to the socket: a system whose send completes only once all it was given
// has gone (Windows') would otherwise show no progress until a large answer was read whole.
constexpr std::size_t WRITE_PIECE = 64 * 1024;

using Head = http::request_parser<http::empty_body>;
using Response = http::response<http::string_body>;

std::optional<std::string_view> first_header(const http::fields& fields, std::string_view name) {
    const auto found = fields.find(name);
    if (found == fields.end()) {
        return std::nullopt;
    }
    return std::string_view(found->value().data(), found->value().size());
}

std::optional<std::string> header_copy(const http::fields& fields, std::string_view name) {
    const auto value = first_header(fields, name);
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

Response status_response(unsigned status) {
    Response response{static_cast<http::status>(status), 11};
    response.set("x-norva-helper", "norva-helper");
    response.content_length(0);
    return response;
}

Response mcp_response(const mcp::McpReply& reply) {
    Response response{static_cast<http::status>(reply.status), 11};
    if (reply.body) {
        response.set(http::field::content_type, "application/json");
        response.body() = mcp::to_text(*reply.body);
    }
    if (reply.session_id) {
        response.set("Mcp-Session-Id", *reply.session_id);
    }
    if (reply.status == 405) {
        response.set(http::field::allow, "POST, DELETE");
    }
    response.prepare_payload();
    return response;
}

mcp::HttpMethod method_of(http::verb verb) {
    switch (verb) {
        case http::verb::post:
            return mcp::HttpMethod::Post;
        case http::verb::delete_:
            return mcp::HttpMethod::Delete;
        default:
            return mcp::HttpMethod::Other;
    }
}

void log_connection_end(error_code error) {
    log_line(concat("MCP connection ended: ", error.message()));
}

// Once `after` has passed, whatever waits on `stream` is cancelled, unless `timer` is first.
void cancel_after(asio::steady_timer& timer, asio::ip::tcp::socket& stream,
                  std::chrono::steady_clock::duration after) {
    timer.expires_after(after);
    timer.async_wait([&stream](error_code error) {
        if (!error) {
            stream.cancel();
        }
    });
}

// Cancels whatever waits on a socket once `limit` has passed without progress: a transfer that
// keeps moving takes as long as it needs, one that stalls ends. Lives on the socket's strand.
class StallWatch {
public:
    StallWatch(const asio::any_io_executor& strand, asio::ip::tcp::socket& socket,
               std::chrono::steady_clock::duration limit)
        : watch_(std::make_shared<Watch>(strand, &socket, limit)) {
        arm(watch_);
    }
    ~StallWatch() {
        watch_->socket = nullptr;
        watch_->timer.cancel();
    }
    StallWatch(const StallWatch&) = delete;
    StallWatch& operator=(const StallWatch&) = delete;

    void progress() { watch_->last = std::chrono::steady_clock::now(); }
    // True once the limit passed without progress and the socket's waits were cancelled.
    [[nodiscard]] bool stalled() const { return watch_->stalled; }

private:
    // Outlives the watch while its timer's handler is queued.
    struct Watch {
        Watch(const asio::any_io_executor& strand, asio::ip::tcp::socket* watched,
              std::chrono::steady_clock::duration stall_limit)
            : timer(strand), socket(watched), limit(stall_limit) {}
        asio::steady_timer timer;
        asio::ip::tcp::socket* socket;
        std::chrono::steady_clock::duration limit;
        std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
        bool stalled = false;
    };

    static void arm(const std::shared_ptr<Watch>& watch) {
        watch->timer.expires_at(watch->last + watch->limit);
        watch->timer.async_wait([watch](error_code error) {
            if (error || !watch->socket) {
                return;
            }
            if (std::chrono::steady_clock::now() - watch->last < watch->limit) {
                arm(watch);
                return;
            }
            watch->stalled = true;
            watch->socket->cancel();
        });
    }

    std::shared_ptr<Watch> watch_;
};

}  // namespace

class McpServer : public std::enable_shared_from_this<McpServer> {
public:
    McpServer(std::weak_ptr<McpContext> context, McpSettings settings)
        : context_(std::move(context)),
          protocol_(context_, settings),
          request_timeout_(settings.request_timeout) {}

    asio::awaitable<void> serve(asio::ip::tcp::socket socket, std::string already_read);
    mcp::McpProtocol& protocol() { return protocol_; }

private:
    // True when the body was read to its end within the time and size allowed.
    asio::awaitable<bool> drain(asio::ip::tcp::socket& stream, beast::flat_buffer& buffer,
                                Head& head);
    asio::awaitable<void> linger_close(asio::ip::tcp::socket& stream);
    asio::awaitable<std::optional<Response>> serve_accepted(asio::ip::tcp::socket& stream,
                                                            beast::flat_buffer& buffer, Head& head,
                                                            http::verb verb, bool& body_done);
    asio::awaitable<mcp::McpReply> answer(asio::ip::tcp::socket& stream, beast::flat_buffer& buffer,
                                          mcp::McpRequest request, bool& connection_lost);

    // Waits for the next request's head; false when the connection is to end without a word.
    asio::awaitable<bool> read_head(asio::ip::tcp::socket& stream, beast::flat_buffer& buffer,
                                    Head& head, asio::steady_timer& timer,
                                    const HeadCrowd::Place& place);
    // Sends the answer while the client takes it; false when the connection is to end at once.
    asio::awaitable<bool> send(asio::ip::tcp::socket& stream, Response& response,
                               const HeadCrowd::Place& place);
    // Counts the connection among those that have not proved themselves, for as long as the
    // place lives. Nothing once the server has gone.
    HeadCrowd::Place join_crowd(asio::ip::tcp::socket& stream);

    std::weak_ptr<McpContext> context_;
    mcp::McpProtocol protocol_;
    const std::chrono::milliseconds request_timeout_;
};

asio::awaitable<bool> McpServer::drain(asio::ip::tcp::socket& stream, beast::flat_buffer& buffer,
                                       Head& head) {
    http::request_parser<http::buffer_body> body(std::move(head));
    asio::steady_timer deadline(co_await asio::this_coro::executor);
    cancel_after(deadline, stream, DRAIN_TIME);
    std::uint64_t total = 0;
    char scratch[16384];
    while (!body.is_done() && total <= DRAIN_LIMIT) {
        body.get().body().data = scratch;
        body.get().body().size = sizeof scratch;
        auto [error, read] = co_await http::async_read_some(stream, buffer, body, AS_TUPLE);
        total += sizeof scratch - body.get().body().size;
        if (error == http::error::need_buffer) {
            continue;
        }
        if (error) {
            break;
        }
    }
    deadline.cancel();
    co_return body.is_done();
}

// Closing at once would reset a connection whose client still sends, and lose the answer.
asio::awaitable<void> McpServer::linger_close(asio::ip::tcp::socket& stream) {
    error_code ignored;
    stream.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    asio::steady_timer deadline(co_await asio::this_coro::executor);
    cancel_after(deadline, stream, DRAIN_TIME);
    std::uint64_t total = 0;
    char scratch[16384];
    while (total <= LINGER_LIMIT) {
        auto [error, read] = co_await stream.async_read_some(asio::buffer(scratch), AS_TUPLE);
        if (error) {
            break;
        }
        total += read;
    }
    deadline.cancel();
}

asio::awaitable<mcp::McpReply> McpServer::answer(asio::ip::tcp::socket& stream,
                                                 beast::flat_buffer& buffer,
                                                 mcp::McpRequest request, bool& connection_lost) {
    const auto strand = co_await asio::this_coro::executor;
    const auto closed = std::make_shared<mcp::CancelSignal>();
    // Set and cancelled by the request's task, on this strand, once the answer is there.
    auto reply = std::make_shared<std::optional<mcp::McpReply>>();
    auto answered =
        std::make_shared<asio::steady_timer>(strand, asio::steady_timer::time_point::max());

    asio::co_spawn(strand, protocol_.handle(std::move(request), closed),
                   [reply, answered, &stream, lost = &connection_lost](
                       const std::exception_ptr& exception, mcp::McpReply result) {
                       if (exception) {
                           log_panic(exception);
                           result = {.status = 500};
                       }
                       *reply = std::move(result);
                       answered->cancel();
                       if (!*lost) {
                           stream.cancel();
                       }
                   });

    // A client that gives up closes its connection; that cancels what it asked for.
    char scratch[4096];
    while (!*reply) {
        auto [error, read] = co_await stream.async_read_some(asio::buffer(scratch), AS_TUPLE);
        const bool too_much = buffer.size() + read > AHEAD_LIMIT;
        // What came by the time the answer did is the start of the next request: kept, not lost.
        if (!too_much) {
            const auto space = buffer.prepare(read);
            asio::buffer_copy(space, asio::buffer(scratch, read));
            buffer.commit(read);
        }
        if (*reply && !too_much) {
            break;
        }
        if (error || too_much) {
            connection_lost = true;
            closed->cancel();
            if (!*reply) {
                co_await answered->async_wait(AS_TUPLE);
            }
            break;
        }
    }
    co_return std::move(**reply);
}

// The MCP layer's answer to a request that passed the gate, or nothing once the connection has
// ended. `body_done` tells whether the request's body was read to its end.
asio::awaitable<std::optional<Response>> McpServer::serve_accepted(asio::ip::tcp::socket& stream,
                                                                   beast::flat_buffer& buffer,
                                                                   Head& head, http::verb verb,
                                                                   bool& body_done) {
    // The head was read without a limit, so a declared length is checked here.
    const bool too_long = head.content_length() && *head.content_length() > BODY_LIMIT;
    http::request_parser<http::string_body> body(std::move(head));
    body.body_limit(BODY_LIMIT);
    error_code body_error = http::error::body_limit;
    if (!too_long) {
        // A body that stops coming does not hold the connection for ever; one that keeps coming
        // is read to its end, however slowly.
        StallWatch watch(co_await asio::this_coro::executor, stream, request_timeout_);
        body_error = {};
        while (!body.is_done()) {
            auto [read_error, read] =
                co_await http::async_read_some(stream, buffer, body, AS_TUPLE);
            if (read_error) {
                body_error = read_error;
                break;
            }
            watch.progress();
        }
        if (watch.stalled()) {
            log_line(concat(
                "closed an MCP connection whose client stopped sending its request: "
                "nothing of it came for ",
                std::chrono::duration_cast<std::chrono::milliseconds>(request_timeout_).count(),
                " ms"));
            co_return std::nullopt;
        }
    }
    if (body_error == http::error::body_limit) {
        body_done = false;
        co_return mcp_response({.status = 413});
    }
    if (body_error) {
        log_connection_end(body_error);
        co_return std::nullopt;
    }
    const auto& fields = body.get();
    // Named: GCC 12 destroys a braced argument of a coroutine twice.
    mcp::McpRequest request{.method = method_of(verb),
                            .session_id = header_copy(fields, "Mcp-Session-Id"),
                            .protocol_version = header_copy(fields, "MCP-Protocol-Version"),
                            .method_header = header_copy(fields, "Mcp-Method"),
                            .name_header = header_copy(fields, "Mcp-Name"),
                            .body = std::move(body.get().body())};
    bool connection_lost = false;
    const mcp::McpReply reply =
        co_await answer(stream, buffer, std::move(request), connection_lost);
    if (connection_lost) {
        co_return std::nullopt;
    }
    co_return mcp_response(reply);
}

HeadCrowd::Place McpServer::join_crowd(asio::ip::tcp::socket& stream) {
    if (const auto context = context_.lock()) {
        return context->unfinished_heads().join(stream);
    }
    return {};
}

asio::awaitable<bool> McpServer::read_head(asio::ip::tcp::socket& stream,
                                           beast::flat_buffer& buffer, Head& head,
                                           asio::steady_timer& timer,
                                           const HeadCrowd::Place& place) {
    if (place.pushed_out()) {
        co_return false;
    }
    // A kept connection may wait long for its next request; once that has begun, its head must
    // come as fast as a WebSocket opening's.
    if (buffer.size() == 0) {
        cancel_after(timer, stream, IDLE_TIME);
        auto [wait_error] = co_await stream.async_wait(asio::ip::tcp::socket::wait_read, AS_TUPLE);
        timer.cancel();
        if (wait_error || place.pushed_out()) {
            co_return false;
        }
    }
    cancel_after(timer, stream, request_timeout_);
    auto [error, read] = co_await http::async_read_header(stream, buffer, head, AS_TUPLE);
    timer.cancel();
    if (place.pushed_out()) {
        co_return false;
    }
    // A peer that closes between requests has simply finished.
    if (error && error != http::error::end_of_stream) {
        log_connection_end(error);
    }
    co_return !error;
}

asio::awaitable<bool> McpServer::send(asio::ip::tcp::socket& stream, Response& response,
                                      const HeadCrowd::Place& place) {
    if (place.pushed_out()) {
        co_return false;
    }
    // An answer that an agent keeps taking is sent whole, however large and however slowly it is
    // read; one that nothing is taken of for the limit ends the connection.
    http::response_serializer<http::string_body> serializer(response);
    serializer.limit(WRITE_PIECE);
    StallWatch watch(co_await asio::this_coro::executor, stream, request_timeout_);
    error_code error;
    while (!serializer.is_done()) {
        auto [write_error, written] = co_await http::async_write_some(stream, serializer, AS_TUPLE);
        if (write_error) {
            error = write_error;
            break;
        }
        watch.progress();
    }
    if (place.pushed_out()) {
        co_return false;
    }
    if (watch.stalled()) {
        log_line(
            concat("closed an MCP connection whose client does not read: nothing of its answer "
                   "was taken for ",
                   std::chrono::duration_cast<std::chrono::milliseconds>(request_timeout_).count(),
                   " ms"));
        co_return false;
    }
    if (error) {
        log_connection_end(error);
        co_await linger_close(stream);
        co_return false;
    }
    co_return true;
}

asio::awaitable<void> McpServer::serve(asio::ip::tcp::socket socket, std::string already_read) {
    // Timers and reads meet on the connection's strand, where this runs.
    asio::ip::tcp::socket& stream = socket;
    asio::steady_timer idle(co_await asio::this_coro::executor);
    beast::flat_buffer buffer;
    const auto space = buffer.prepare(already_read.size());
    asio::buffer_copy(space, asio::buffer(already_read));
    buffer.commit(already_read.size());
    // Counted among the unfinished heads while it waits for a request's head, and until a
    // request that the gate refused is answered, in the order the connection came, so that a
    // crowd of connections that never finish a request, or never read the answers to their
    // refused ones, cannot hold every descriptor: the oldest of them is let go first.
    HeadCrowd::Place place = join_crowd(stream);

    for (;;) {
        Head head;
        head.body_limit(boost::none);
        if (!co_await read_head(stream, buffer, head, idle, place)) {
            co_return;
        }
        const auto context = context_.lock();
        if (!context) {
            co_return;
        }
        const auto& fields = head.get();
        const std::optional<mcp::McpRefusal> refusal =
            mcp::check_request({.host = first_header(fields, "Host"),
                                .authorization = first_header(fields, "Authorization"),
                                .has_origin = fields.find(http::field::origin) != fields.end()},
                               context->port(), context->data_folder());
        // Past the gate the connection has proved itself: no crowd may cut its request or its
        // answer, however long they take. It counts again once it waits for its next request.
        if (!refusal) {
            place.leave();
        }
        const bool keep_alive = head.keep_alive();
        const http::verb verb = head.get().method();
        const bool on_mcp = mcp::path_is_mcp(head.get().target());

        Response response;
        bool body_done = true;
        if (refusal || !on_mcp || method_of(verb) == mcp::HttpMethod::Other) {
            if (refusal) {
                log_line(concat("refused an MCP request: ", mcp::refusal_name(*refusal)));
            }
            body_done = co_await drain(stream, buffer, head);
            if (place.pushed_out()) {
                co_return;
            }
            response = refusal   ? status_response(mcp::refusal_status(*refusal))
                       : !on_mcp ? status_response(404)
                                 : mcp_response({.status = 405});
        } else {
            auto served = co_await serve_accepted(stream, buffer, head, verb, body_done);
            if (!served) {
                co_return;
            }
            response = std::move(*served);
        }
        response.keep_alive(keep_alive && body_done);
        if (!co_await send(stream, response, place)) {
            co_return;
        }
        if (!response.keep_alive()) {
            co_await linger_close(stream);
            co_return;
        }
        if (!refusal) {
            place = join_crowd(stream);
        }
    }
}

McpEndpoint::McpEndpoint(const asio::any_io_executor& executor, std::weak_ptr<McpContext> context,
                         McpSettings settings)
    : server_(std::make_shared<McpServer>(std::move(context), settings)) {
    // Idle sessions end about once a second; the loop ends with the endpoint.
    asio::co_spawn(
        executor,
        [weak = std::weak_ptr(server_)]() -> asio::awaitable<void> {
            asio::steady_timer timer(co_await asio::this_coro::executor);
            for (;;) {
                timer.expires_after(std::chrono::seconds(1));
                co_await timer.async_wait(AS_TUPLE);
                const auto server = weak.lock();
                if (!server) {
                    co_return;
                }
                server->protocol().expire_sessions(std::chrono::steady_clock::now());
            }
        },
        asio::detached);
}

McpEndpoint::~McpEndpoint() = default;

asio::awaitable<void> McpEndpoint::serve(asio::ip::tcp::socket socket, std::string already_read) {
    const auto server = server_;
    // On a strand, so that the time-outs may cancel the socket's reads.
    const auto strand = asio::make_strand(socket.get_executor());
    co_await asio::co_spawn(strand, server->serve(std::move(socket), std::move(already_read)),
                            asio::use_awaitable);
}

}  // namespace norva
