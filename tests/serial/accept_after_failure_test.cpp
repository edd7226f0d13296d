// The server's accept loop after the system had no descriptor left for a connection. Using every
// descriptor up starves any program that shares the table: under Wine that is every program of the
// prefix, so these tests have a program of their own, which runs while no other test does.

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "helper/audio/engine_slot.hpp"
#include "helper/link/page_storage.hpp"
#include "helper/server/server.hpp"
#include "tests/helper/server/fake_inbox.hpp"
#include "tests/support/temporary_folder.hpp"

namespace norva::server {
namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

TEST(AcceptAfterFailure, AcceptingGoesOnAfterAFailedAccept) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's own checks need the descriptors that this test uses up";
#endif
    const std::string origin = "http://page.test";
    const std::string token(32, '7');
    test::TemporaryFolder folder;
    auto slot = std::make_shared<EngineSlot>();
    test::install_recording_engine(*slot, std::make_shared<test::InboxRecord>());
    auto output = std::make_shared<OutputStatus>();
    output->buffer_frames = 256;
    ServerRuntime runtime{2};
    ASSERT_TRUE(runtime.claim(0, true));
    const std::uint16_t port = runtime.port();
    folder.write("mcp-token", std::string(32, 'c'));
    auto events = std::make_shared<AppEventChannel>();
    runtime.serve(std::make_shared<ServerState>(ServerConfig{port, {origin}, token, folder.path()},
                                                slot, output, EventSink(events, [] {}), nullptr,
                                                std::nullopt, no_page_storage()));

    asio::io_context io;
    tcp::socket first(io);
    first.open(tcp::v4());
    std::vector<tcp::socket> held;
    boost::system::error_code error;
    while (!error && held.size() < 100'000) {
        held.emplace_back(io).open(tcp::v4(), error);
    }
    if (!error) {
        GTEST_SKIP() << "no limit on sockets was reached";
    }
    // The connection waits in the listener's backlog while the server cannot take it.
    first.connect({asio::ip::address_v4::loopback(), port});
    std::this_thread::sleep_for(300ms);
    held.clear();

    websocket::stream<tcp::socket> ws(io);
    ws.next_layer().connect({asio::ip::address_v4::loopback(), port});
    ws.set_option(websocket::stream_base::decorator(
        [&](websocket::request_type& request) { request.set("Origin", origin); }));
    ws.handshake("127.0.0.1:" + std::to_string(port), "/session?token=" + token);
    boost::beast::flat_buffer buffer;
    ws.read(buffer);
    EXPECT_NE(boost::beast::buffers_to_string(buffer.data()).find(R"("type":"hello")"),
              std::string::npos);
}

}  // namespace
}  // namespace norva::server
