// The async runtime, the listener and the accept loop.

#include "helper/server/server.hpp"

#include <chrono>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.hpp"
#include "base/panic.hpp"
#include "base/text.hpp"
#include "helper/mcp/endpoint.hpp"
#include "helper/server/connection.hpp"
#include "helper/server/tick.hpp"

namespace norva::server {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// A failed accept (no descriptor left, a peer that reset first) is tried again after this pause:
// a helper that stopped accepting could not be reached until it restarts, and the pause keeps a
// lasting failure from spinning.
constexpr auto ACCEPT_RETRY_DELAY = 100ms;

// A task's exception is a panic: it ends that task only.
void log_task_end(const std::exception_ptr& exception) {
    if (exception) {
        log_panic(exception);
    }
}

asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, std::shared_ptr<ServerState> state) {
    asio::steady_timer pause(acceptor.get_executor());
    while (true) {
        auto [error, socket] = co_await acceptor.async_accept(
            asio::make_strand(acceptor.get_executor()), asio::as_tuple(asio::use_awaitable));
        if (error == asio::error::operation_aborted && !acceptor.is_open()) {
            co_return;
        }
        if (error) {
            log_line(concat("cannot accept a connection: ", error.message()));
            pause.expires_after(ACCEPT_RETRY_DELAY);
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        auto executor = socket.get_executor();
        asio::co_spawn(executor, handle_connection(std::move(socket), state), log_task_end);
    }
}

}  // namespace

struct ServerRuntime::Impl {
    explicit Impl(unsigned count) : io(static_cast<int>(count)), workers(count) {}

    asio::io_context io;
    unsigned workers;
    std::weak_ptr<ServerState> served;
    tcp::acceptor acceptor{io};
    std::vector<std::thread> threads;
};

ServerRuntime::ServerRuntime(unsigned worker_threads)
    : impl_(std::make_unique<Impl>(std::max(1u, worker_threads))) {}

ServerRuntime::~ServerRuntime() {
    shutdown();
}

Result<void, ClaimError> ServerRuntime::claim(std::uint16_t port, bool reuse_address) {
    boost::system::error_code error;
    tcp::acceptor& acceptor = impl_->acceptor;
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    acceptor.open(endpoint.protocol(), error);
    if (!error && reuse_address) {
        acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    }
    if (!error) {
        acceptor.bind(endpoint, error);
    }
    if (!error) {
        acceptor.listen(asio::socket_base::max_listen_connections, error);
    }
    if (error) {
        boost::system::error_code ignored;
        acceptor.close(ignored);
        return fail(ClaimError{error == asio::error::address_in_use, error.message()});
    }
    return {};
}

Result<void, ClaimError> ServerRuntime::adopt(ClaimedListener listener) {
    const auto handle = listener.release();
    if (!handle) {
        return fail(ClaimError{false, "no listener was claimed"});
    }
    boost::system::error_code error;
    impl_->acceptor.assign(tcp::v4(), *handle, error);
    if (error) {
        ClaimedListener(*handle).close();  // Nobody serves it: the port goes free at once.
        return fail(ClaimError{false, error.message()});
    }
    return {};
}

std::uint16_t ServerRuntime::port() const {
    boost::system::error_code error;
    return impl_->acceptor.local_endpoint(error).port();
}

void ServerRuntime::serve(const std::shared_ptr<ServerState>& state) {
    impl_->served = state;
    auto strand = asio::make_strand(impl_->io);
    // MIDI events reach the page in the order they came, through one strand.
    state->set_midi_forwarder([strand, weak = std::weak_ptr(state)](MidiEvent event) {
        asio::post(strand, [weak, event = std::move(event)]() mutable {
            if (auto alive = weak.lock()) {
                alive->send_to_session(
                    ServerMessage{MidiMessage{std::move(event.data), event.played}});
            }
        });
    });
    state->set_midi_runner(
        [strand](std::function<void()> task) { asio::post(strand, std::move(task)); });
    state->install_mcp(std::make_shared<McpEndpoint>(
        strand, std::weak_ptr<McpContext>(state),
        McpSettings{std::chrono::duration_cast<std::chrono::milliseconds>(AGENT_CALL_TIMEOUT),
                    std::chrono::duration_cast<std::chrono::milliseconds>(AGENT_IDLE_EXPIRY),
                    state->config().head_timeout}));
    asio::co_spawn(asio::make_strand(impl_->io), tick(state), log_task_end);
    asio::co_spawn(strand, accept_loop(impl_->acceptor, state), log_task_end);
    for (unsigned i = 0; i < impl_->workers; ++i) {
        impl_->threads.emplace_back([this] {
            while (!run_guarded([this] { impl_->io.run(); })) {
            }
        });
    }
}

void ServerRuntime::shutdown() {
    impl_->io.stop();
    for (std::thread& thread : impl_->threads) {
        if (thread.joinable()) {
            thread.join();
        }
    }
    impl_->threads.clear();
    if (auto state = impl_->served.lock()) {
        state->detach_runtime();
    }
}

}  // namespace norva::server
