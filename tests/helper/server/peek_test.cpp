// The look at a request's first bytes: what it sees, and its deadline at the very moment the bytes
// come, many times over on several threads, so that a sanitizer sees any wait that outlives it.

#include "helper/server/connection.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace norva::server {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

class Looks : public ::testing::Test {
protected:
    void SetUp() override {
        acceptor_.open(tcp::v4());
        acceptor_.bind({asio::ip::address_v4::loopback(), 0});
        acceptor_.listen();
        for (int i = 0; i < 4; ++i) {
            threads_.emplace_back([this] { io_.run(); });
        }
    }
    void TearDown() override {
        guard_.reset();
        acceptor_.close();
        for (auto& thread : threads_) {
            thread.join();
        }
    }

    // Accepts `count` connections and looks at each with `timeout`, on a strand of its own.
    void look_at(int count, std::chrono::milliseconds timeout) {
        asio::co_spawn(
            acceptor_.get_executor(),
            [this, count, timeout]() -> asio::awaitable<void> {
                for (int i = 0; i < count; ++i) {
                    auto [error, socket] = co_await acceptor_.async_accept(
                        asio::make_strand(io_), asio::as_tuple(asio::use_awaitable));
                    if (error) {
                        co_return;
                    }
                    auto executor = socket.get_executor();
                    asio::co_spawn(executor, look(std::move(socket), timeout, seen_),
                                   asio::detached);
                }
            },
            asio::detached);
    }

    struct Seen {
        void push_back(std::size_t size) {
            const std::scoped_lock lock(mutex);
            sizes.push_back(size);
        }
        std::mutex mutex;
        std::vector<std::size_t> sizes;
    };

    static asio::awaitable<void> look(tcp::socket socket, std::chrono::milliseconds timeout,
                                      Seen& seen) {
        const std::string bytes = co_await peek_request(socket, timeout);
        seen.push_back(bytes.size());
    }

    tcp::socket connect() {
        tcp::socket socket(client_io_);
        socket.connect(acceptor_.local_endpoint());
        socket.set_option(tcp::no_delay(true));
        return socket;
    }

    asio::io_context io_;
    asio::io_context client_io_;
    tcp::acceptor acceptor_{io_};
    asio::executor_work_guard<asio::io_context::executor_type> guard_{io_.get_executor()};
    std::vector<std::thread> threads_;
    Seen seen_;
};

TEST_F(Looks, ThirteenBytesAreEnoughAndNothingIsTaken) {
    look_at(1, 2000ms);
    tcp::socket socket = connect();
    asio::write(socket, asio::buffer(std::string_view("GET /session?token=1 HTTP/1.1\r\n")));
    for (int i = 0; i < 200; ++i) {
        {
            const std::scoped_lock lock(seen_.mutex);
            if (!seen_.sizes.empty()) {
                break;
            }
        }
        std::this_thread::sleep_for(5ms);
    }
    const std::scoped_lock lock(seen_.mutex);
    ASSERT_EQ(seen_.sizes.size(), 1u);
    EXPECT_GE(seen_.sizes[0], 13u);
}

TEST_F(Looks, TheDeadlineMeetingTheBytesLeavesNothingBehind) {
    constexpr int COUNT = 1500;
    look_at(COUNT, 2ms);
    std::mt19937 random(7);
    std::vector<tcp::socket> clients;
    for (int i = 0; i < COUNT; ++i) {
        clients.push_back(connect());
        // Around the deadline: a few bytes first, then the rest a moment later.
        asio::write(clients.back(), asio::buffer(std::string_view("GET /")));
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        boost::system::error_code ignored;
        asio::write(clients.back(), asio::buffer(std::string_view("probe HTTP/1.1\r\n")), ignored);
        if (clients.size() > 64) {
            clients.erase(clients.begin());
        }
    }
    for (int i = 0; i < 400; ++i) {
        {
            const std::scoped_lock lock(seen_.mutex);
            if (seen_.sizes.size() == COUNT) {
                break;
            }
        }
        std::this_thread::sleep_for(5ms);
    }
    const std::scoped_lock lock(seen_.mutex);
    EXPECT_EQ(seen_.sizes.size(), static_cast<std::size_t>(COUNT));
}

}  // namespace
}  // namespace norva::server
