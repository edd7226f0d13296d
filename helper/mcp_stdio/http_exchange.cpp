#include "helper/mcp_stdio/http_exchange.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "base/text.hpp"

namespace norva::mcp_stdio {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;
using tcp = asio::ip::tcp;

constexpr auto AS_TUPLE = asio::experimental::as_tuple(asio::use_awaitable);

ExchangeFailure failure_of(const error_code& error, bool timed_out) {
    if (timed_out) {
        return {
            ExchangeFault::TimedOut,
            concat("no answer within ",
                   std::chrono::duration_cast<std::chrono::seconds>(EXCHANGE_TIME_LIMIT).count(),
                   " s")};
    }
    if (error == asio::error::connection_refused) {
        return {ExchangeFault::Refused, error.message()};
    }
    if (error == asio::error::connection_reset || error == asio::error::connection_aborted ||
        error == asio::error::broken_pipe || error == asio::error::eof ||
        error == http::error::end_of_stream || error == http::error::partial_message) {
        return {ExchangeFault::Cut, error.message()};
    }
    return {ExchangeFault::Other, error.message()};
}

class Exchange {
public:
    Exchange(asio::io_context& context, std::chrono::milliseconds time_limit)
        : socket_(context), deadline_(context, time_limit) {}

    // Ends the time-out however the exchange ends, so that the loop can return.
    void finish() { deadline_.cancel(); }

    asio::awaitable<Result<HttpAnswer, ExchangeFailure>> run(const HttpQuery& query) {
        deadline_.async_wait([this](error_code error) {
            if (!error) {
                timed_out_ = true;
                error_code ignored;
                socket_.close(ignored);
            }
        });
        const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), query.port);
        if (auto [error] = co_await socket_.async_connect(endpoint, AS_TUPLE); error) {
            co_return fail(failure_of(error, timed_out_));
        }

        http::request<http::string_body> request{http::string_to_verb(query.method), query.target,
                                                 11};
        request.set(http::field::host, concat("127.0.0.1:", query.port));
        for (const auto& [name, value] : query.headers) {
            request.set(name, value);
        }
        if (query.method != "DELETE" || !query.body.empty()) {
            request.body() = query.body;
        }
        request.prepare_payload();
        if (auto [error, written] = co_await http::async_write(socket_, request, AS_TUPLE); error) {
            co_return fail(failure_of(error, timed_out_));
        }

        http::response_parser<http::empty_body> head;
        head.body_limit(boost::none);
        if (auto [error, read] = co_await http::async_read_header(socket_, buffer_, head, AS_TUPLE);
            error) {
            co_return fail(failure_of(error, timed_out_));
        }
        HttpAnswer answer;
        answer.status = head.get().result_int();
        const auto header = [&](std::string_view name) -> std::optional<std::string> {
            const auto found = head.get().find(name);
            if (found == head.get().end()) {
                return std::nullopt;
            }
            return std::string(found->value());
        };
        answer.session_id = header("mcp-session-id");
        answer.content_type = header("content-type");
        if (answer.status >= 200 && answer.status < 300) {
            co_await read_whole_body(head, answer);
        } else if (answer.status != 401 && answer.status != 404) {
            co_await read_reason(head, answer);
        }
        co_return answer;
    }

private:
    asio::awaitable<void> read_whole_body(http::response_parser<http::empty_body>& head,
                                          HttpAnswer& answer) {
        http::response_parser<http::string_body> body(std::move(head));
        body.body_limit(ANSWER_LIMIT);
        auto [error, read] = co_await http::async_read(socket_, buffer_, body, AS_TUPLE);
        if (error == http::error::body_limit) {
            answer.body_failure = {ExchangeFault::Other, "the answer is larger than 64 MiB"};
        } else if (error) {
            answer.body_failure = failure_of(error, timed_out_);
        } else {
            answer.body = std::move(body.get().body());
        }
    }

    asio::awaitable<void> read_reason(http::response_parser<http::empty_body>& head,
                                      HttpAnswer& answer) {
        http::response_parser<http::buffer_body> body(std::move(head));
        char reason[REASON_LIMIT];
        std::size_t kept = 0;
        while (!body.is_done() && kept < REASON_LIMIT) {
            body.get().body().data = reason + kept;
            body.get().body().size = REASON_LIMIT - kept;
            auto [error, read] = co_await http::async_read_some(socket_, buffer_, body, AS_TUPLE);
            kept = REASON_LIMIT - body.get().body().size;
            if (error == http::error::need_buffer) {
                continue;
            }
            if (error) {
                answer.body_failure = failure_of(error, timed_out_);
                break;
            }
        }
        answer.body.assign(reason, kept);
    }

    tcp::socket socket_;
    asio::steady_timer deadline_;
    beast::flat_buffer buffer_;
    bool timed_out_ = false;
};

}  // namespace

Result<HttpAnswer, ExchangeFailure> exchange(const HttpQuery& query,
                                             std::chrono::milliseconds time_limit) {
    asio::io_context context(1);
    Exchange exchange(context, time_limit);
    std::optional<Result<HttpAnswer, ExchangeFailure>> outcome;
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
            outcome.emplace(co_await exchange.run(query));
            exchange.finish();
        },
        [&](const std::exception_ptr& exception) {
            if (exception && !outcome) {
                exchange.finish();
                outcome.emplace(fail(ExchangeFailure{ExchangeFault::Other, "the exchange failed"}));
            }
        });
    context.run();
    return std::move(*outcome);
}

}  // namespace norva::mcp_stdio
