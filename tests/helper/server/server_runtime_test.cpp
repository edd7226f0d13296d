// The server on a real loopback socket: limits on what an unpaired peer may hold, the ending of a
// page session that a failing handler cut short, and closes that do not wait for the peer.

#include <gtest/gtest.h>

#include <array>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "base/panic.hpp"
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

const std::string ORIGIN = "http://page.test";
const std::string TOKEN(32, '7');
const std::string MCP_TOKEN(32, 'c');

// Every request is a broken invariant.
class FailingStorage final : public PageStorage {
public:
    std::vector<ServerMessage> folder_open(ServerState&, std::uint64_t,
                                           client::FolderOpen) override {
        panic("folder lock");
    }
    std::vector<ServerMessage> folder_choose(ServerState&, std::uint64_t,
                                             client::FolderChoose) override {
        panic("folder lock");
    }
    std::vector<ServerMessage> folder_close(ServerState&, std::uint64_t) override {
        panic("folder lock");
    }
    std::vector<ServerMessage> export_start(ServerState&, std::uint64_t,
                                            client::ExportStart) override {
        return {};
    }
    void export_cancel(ServerState&, std::uint64_t, std::uint32_t) override {}
    std::vector<ServerMessage> import_choose(ServerState&, std::uint64_t, std::uint32_t) override {
        return {};
    }
    std::vector<ServerMessage> import_start(ServerState&, std::uint64_t,
                                            client::ImportStart) override {
        return {};
    }
    void import_cancel(ServerState&, std::uint64_t, std::uint32_t) override {}
    void release_link(ServerState&, std::uint64_t link) override { released.push_back(link); }

    std::vector<std::uint64_t> released;
};

class Runtime : public ::testing::Test {
protected:
    void SetUp() override {
        test::install_recording_engine(*slot_, record_);
        output_->buffer_frames = 256;
        EXPECT_TRUE(runtime_.claim(0, true));
        port_ = runtime_.port();
        folder_.write("mcp-token", MCP_TOKEN);
        ServerConfig config{port_, {ORIGIN}, TOKEN, folder_.path()};
        config.head_timeout = head_timeout_;
        config.head_bound = HEAD_BOUND;
        state_ = std::make_shared<ServerState>(config, slot_, output_, EventSink(events_, [] {}),
                                               nullptr, std::nullopt, storage_);
        runtime_.serve(state_);
    }

    tcp::socket connect() {
        tcp::socket socket(io_);
        socket.connect({asio::ip::address_v4::loopback(), port_});
        return socket;
    }

    websocket::stream<tcp::socket> open_link(const std::string& path) {
        websocket::stream<tcp::socket> ws(connect());
        ws.set_option(websocket::stream_base::decorator(
            [](websocket::request_type& request) { request.set("Origin", ORIGIN); }));
        ws.handshake("127.0.0.1:" + std::to_string(port_), path + "?token=" + TOKEN);
        return ws;
    }

    websocket::stream<tcp::socket> open_session() { return open_link("/session"); }

    static std::string read_text(websocket::stream<tcp::socket>& ws) {
        boost::beast::flat_buffer buffer;
        ws.read(buffer);
        return boost::beast::buffers_to_string(buffer.data());
    }

    bool session_open() {
        return state_->session().with_current([](const SessionRecord&) {});
    }

    std::vector<bool> session_events() {
        std::vector<bool> opened;
        while (auto event = events_->try_take()) {
            if (auto* session = std::get_if<app_event::PageSession>(&*event)) {
                opened.push_back(session->opened);
            }
        }
        return opened;
    }

    static constexpr std::size_t HEAD_BOUND = 8;

    // Reads until the server closes, for at most `limit`; true when it closed in time.
    static bool closed_within(tcp::socket& socket, std::chrono::milliseconds limit,
                              std::string* received = nullptr) {
        const auto end = std::chrono::steady_clock::now() + limit;
        std::string bytes;
        while (std::chrono::steady_clock::now() < end) {
            if (socket.available() == 0) {
                std::this_thread::sleep_for(5ms);
                boost::system::error_code error;
                socket.non_blocking(true);
                char byte = 0;
                const std::size_t count =
                    socket.receive(asio::buffer(&byte, 1), tcp::socket::message_peek, error);
                socket.non_blocking(false);
                if (error == asio::error::would_block) {
                    continue;
                }
                if (error || count == 0) {
                    if (received) {
                        *received = bytes;
                    }
                    return true;
                }
            }
            std::array<char, 4096> chunk{};
            bytes.append(chunk.data(), socket.read_some(asio::buffer(chunk)));
        }
        return false;
    }

    std::chrono::milliseconds head_timeout_ = 200ms;
    test::TemporaryFolder folder_;
    asio::io_context io_;
    std::shared_ptr<EngineSlot> slot_ = std::make_shared<EngineSlot>();
    std::shared_ptr<OutputStatus> output_ = std::make_shared<OutputStatus>();
    std::shared_ptr<test::InboxRecord> record_ = std::make_shared<test::InboxRecord>();
    std::shared_ptr<AppEventChannel> events_ = std::make_shared<AppEventChannel>();
    std::shared_ptr<FailingStorage> storage_ = std::make_shared<FailingStorage>();
    std::shared_ptr<ServerState> state_;
    ServerRuntime runtime_{2};
    std::uint16_t port_ = 0;
};

TEST_F(Runtime, APeerThatNeverFinishesItsRequestIsDropped) {
    tcp::socket socket = connect();
    asio::write(socket,
                asio::buffer(std::string_view("GET /pair HTTP/1.1\r\nHost: 127.0.0.1\r\n")));
    const auto started = std::chrono::steady_clock::now();
    char byte = 0;
    boost::system::error_code error;
    asio::read(socket, asio::buffer(&byte, 1), error);
    EXPECT_EQ(error, asio::error::eof);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

// A head's time limit far past the trickle, so that only the pace of its pieces can drop it.
class SlowHeads : public Runtime {
protected:
    SlowHeads() { head_timeout_ = 30s; }
};

TEST_F(SlowHeads, AHeadTrickledInTinyPiecesIsDropped) {
    // Padded so that its bytes, one a write, are several times the reads after which the pace
    // counts, and fewer than the most reads a head may take.
    const std::string head = "GET /probe HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                             "\r\nOrigin: " + ORIGIN +
                             "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                             "Sec-WebSocket-Version: 13\r\n"
                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                             "User-Agent: " +
                             std::string(250, 'a') + "\r\n\r\n";
    ASSERT_LT(head.size(), 512u);
    const auto answer_to = [&](std::size_t piece) {
        tcp::socket socket = connect();
        socket.set_option(tcp::no_delay(true));
        boost::system::error_code error;
        for (std::size_t at = 0; at < head.size() && !error; at += piece) {
            asio::write(socket, asio::buffer(head.substr(at, piece)), error);
            if (piece < head.size()) {
                std::this_thread::sleep_for(1ms);
            }
        }
        std::string answer(12, '\0');
        asio::read(socket, asio::buffer(answer), error);
        return error ? std::string() : answer;
    };
    EXPECT_EQ(answer_to(head.size()), "HTTP/1.1 101");
    // A busy machine can let many pieces pile up into one read, which then looks like a fair pace
    // and is answered: such a try shows nothing either way, and is made again. Without the pace
    // every try is answered.
    constexpr int TRIES = 5;
    int answered = 0;
    while (answered < TRIES && !answer_to(1).empty()) {
        ++answered;
    }
    EXPECT_LT(answered, TRIES) << "every trickled head was answered";
}

TEST_F(Runtime, AnMcpBodyThatNeverComesIsDropped) {
    tcp::socket socket = connect();
    asio::write(socket, asio::buffer("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" +
                                     std::to_string(port_) + "\r\nAuthorization: Bearer " +
                                     MCP_TOKEN + "\r\nContent-Length: 100\r\n\r\n{"));
    EXPECT_TRUE(closed_within(socket, 2s));
}

TEST_F(Runtime, AnMcpHeadThatNeverEndsIsDropped) {
    tcp::socket socket = connect();
    asio::write(
        socket,
        asio::buffer("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n"));
    EXPECT_TRUE(closed_within(socket, 2s));
}

TEST_F(Runtime, AnMcpClientThatNeverReadsItsAnswersIsDropped) {
    // A small window, so that a few answers fill what the system holds for the client, however
    // slowly a sanitizer's build answers.
    tcp::socket socket(io_);
    socket.open(tcp::v4());
    socket.set_option(asio::socket_base::receive_buffer_size(4096));
    socket.connect({asio::ip::address_v4::loopback(), port_});
    // Requests with long answers, one after the other.
    const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
    std::string requests;
    for (int i = 0; i < 16; ++i) {
        requests += "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                    "\r\nAuthorization: Bearer " + MCP_TOKEN +
                    "\r\nContent-Type: application/json\r\nAccept: application/json, "
                    "text/event-stream\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    // Sent until the helper closes the connection: then a write fails.
    socket.non_blocking(true);
    const auto started = std::chrono::steady_clock::now();
    boost::system::error_code error;
    std::size_t at = 0;  // whole requests only, one after the other
    while (std::chrono::steady_clock::now() - started < 10s) {
        at += socket.write_some(asio::buffer(requests.data() + at, requests.size() - at), error);
        at %= requests.size();
        if (error == asio::error::would_block) {
            std::this_thread::sleep_for(10ms);
        } else if (error) {
            break;
        }
    }
    EXPECT_TRUE(error && error != asio::error::would_block) << error.message();
}

TEST_F(Runtime, NewcomersPastTheBoundPushTheOldestUnfinishedHeadOut) {
    // Connections that would be looked at for 2 s: a few bytes of a request line, or none.
    std::vector<tcp::socket> crowd;
    for (std::size_t i = 0; i < HEAD_BOUND; ++i) {
        crowd.push_back(connect());
        asio::write(crowd.back(), asio::buffer(std::string_view(i % 2 ? "GET /pr" : "")));
        std::this_thread::sleep_for(20ms);
    }
    for (std::size_t i = 0; i < HEAD_BOUND; ++i) {
        crowd.push_back(connect());
        asio::write(crowd.back(), asio::buffer(std::string_view("G")));
        EXPECT_TRUE(closed_within(crowd[i], 500ms)) << "connection " << i;
    }
    // A whole request still gets its answer, and pushes out the oldest of the newcomers.
    auto ws = open_link("/control");
    EXPECT_EQ(read_text(ws), R"({"type":"control.hello","protocol":69})");
    EXPECT_TRUE(closed_within(crowd[HEAD_BOUND], 500ms));
    EXPECT_FALSE(closed_within(crowd.back(), 50ms));
}

TEST_F(Runtime, NewcomersPastTheBoundPushOutTheOldestPairingLinks) {
    // Open links that never send a code, then as many again: each newcomer ends the oldest.
    std::vector<websocket::stream<tcp::socket>> links;
    for (std::size_t i = 0; i < 2 * HEAD_BOUND; ++i) {
        links.push_back(open_link("/pair"));
    }
    for (std::size_t i = 0; i < 2 * HEAD_BOUND; ++i) {
        const bool pushed_out = i < HEAD_BOUND;
        EXPECT_EQ(closed_within(links[i].next_layer(), pushed_out ? 500ms : 50ms), pushed_out)
            << "link " << i;
    }
    // The newest still pairs.
    links.back().write(
        asio::buffer(R"({"type":"pair","code":")" + state_->pairing().code() + "\"}"));
    EXPECT_EQ(read_text(links.back()), R"({"type":"paired","token":")" + TOKEN + "\"}");
}

TEST_F(Runtime, AFailingHandlerStillEndsTheSession) {
    auto ws = open_session();
    EXPECT_NE(read_text(ws).find(R"("type":"hello")"), std::string::npos);
    EXPECT_NE(read_text(ws).find(R"("type":"midi.inputs")"), std::string::npos);
    ws.write(asio::buffer(std::string_view(R"({"type":"folder.close"})")));
    boost::beast::flat_buffer buffer;
    boost::system::error_code error;
    ws.read(buffer, error);
    EXPECT_TRUE(error);
    for (int i = 0; i < 100 && session_open(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(session_open());
    EXPECT_EQ(session_events(), (std::vector<bool>{true, false}));
    EXPECT_EQ(storage_->released.size(), 1u);
    // The engine heard the release of every note.
    ASSERT_FALSE(record_->fed.empty());
    EXPECT_TRUE(record_->discarded);
}

TEST_F(Runtime, EachQueuedEventGoesOutAsOneFrame) {
    auto ws = open_session();
    EXPECT_NE(read_text(ws).find(R"("type":"hello")"), std::string::npos);
    EXPECT_NE(read_text(ws).find(R"("type":"midi.inputs")"), std::string::npos);
    state_->send_to_session(LinkEvent{Bytes(20'000, 7)});
    state_->send_to_session(ServerMessage{Error{"code", std::string(9'000, 'm')}});
    const std::string text_size = std::to_string(
        serialize_message(ServerMessage{Error{"code", std::string(9'000, 'm')}}).size());
    // Unmasked server frames: the final bit with the opcode, then a 16-bit length.
    const auto frame_head = [&] {
        std::array<std::uint8_t, 4> head{};
        asio::read(ws.next_layer(), asio::buffer(head));
        return std::to_string(head[0]) + " " + std::to_string(head[1]) + " " +
               std::to_string(head[2] << 8 | head[3]);
    };
    EXPECT_EQ(frame_head(), "130 126 20000");
    std::vector<std::uint8_t> payload(20'000);
    asio::read(ws.next_layer(), asio::buffer(payload));
    EXPECT_EQ(frame_head(), "129 126 " + text_size);
}

TEST_F(Runtime, AnOrdinaryLinkTakesNoFrameOverSixteenMebibytes) {
    // White space only, which no link takes: the answer shows that the message was read.
    const std::string text(17 * 1024 * 1024, ' ');
    auto in_pieces = open_link("/control");
    EXPECT_NE(read_text(in_pieces).find("control.hello"), std::string::npos);
    in_pieces.auto_fragment(true);
    in_pieces.write_buffer_bytes(1024 * 1024);
    in_pieces.write(asio::buffer(text));
    EXPECT_NE(read_text(in_pieces).find("protocol.invalid"), std::string::npos);

    auto whole = open_link("/control");
    EXPECT_NE(read_text(whole).find("control.hello"), std::string::npos);
    whole.auto_fragment(false);
    // The link may end before the whole frame is out.
    boost::system::error_code error;
    whole.write(asio::buffer(text), error);
    boost::beast::flat_buffer buffer;
    whole.read(buffer, error);
    EXPECT_TRUE(error) << boost::beast::buffers_to_string(buffer.data());
}

TEST_F(Runtime, AProbeIsClosedWithoutWaitingForItsPeer) {
    // The peer speaks the opening by hand and reads the raw stream to its end, so that no
    // library buffers a byte of it or answers the close.
    tcp::socket socket = connect();
    asio::write(socket, asio::buffer("GET /probe HTTP/1.1\r\nHost: 127.0.0.1:" +
                                     std::to_string(port_) + "\r\nOrigin: " + ORIGIN +
                                     "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                                     "Sec-WebSocket-Version: 13\r\n"
                                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"));
    const auto started = std::chrono::steady_clock::now();
    std::string received;
    boost::system::error_code error;
    asio::read(socket, asio::dynamic_buffer(received), error);
    EXPECT_EQ(error, asio::error::eof);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_TRUE(received.starts_with("HTTP/1.1 101"));
    EXPECT_NE(received.find(R"("type":"probe")"), std::string::npos);
    EXPECT_TRUE(received.ends_with(std::string("\x88\x00", 2)));
}

TEST_F(Runtime, APushedOutControlLinkIsClosedWithoutWaitingForItsPeer) {
    std::vector<websocket::stream<tcp::socket>> links;
    for (int i = 0; i < 9; ++i) {
        links.push_back(open_link("/control"));
        EXPECT_EQ(read_text(links.back()), R"({"type":"control.hello","protocol":69})");
    }
    // The oldest peer reads the raw stream and never answers the close.
    tcp::socket& oldest = links.front().next_layer();
    const std::string reason = "pushed out by newer control links";
    std::string expected{'\x88', static_cast<char>(2 + reason.size()), '\x0f', '\xa1'};
    expected += reason;
    std::string frame(expected.size(), '\0');
    const auto started = std::chrono::steady_clock::now();
    asio::read(oldest, asio::buffer(frame));
    EXPECT_EQ(frame, expected);
    char byte = 0;
    boost::system::error_code error;
    asio::read(oldest, asio::buffer(&byte, 1), error);
    EXPECT_TRUE(error);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(state_->controls().size(), 8u);
}

}  // namespace
}  // namespace norva::server
