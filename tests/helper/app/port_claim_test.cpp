// The port claim against small servers on the loopback address that answer as a helper would, or
// as another program.

#include "helper/app/port_claim.hpp"

#include <gtest/gtest.h>

#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <functional>
#include <thread>

namespace norva::instance {
namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

const ProbeTimings QUICK{std::chrono::milliseconds(300), std::chrono::milliseconds(100),
                         std::chrono::milliseconds(20)};

// Serves each connection with `answer` on its own thread until it is dropped.
class LoopbackServer {
public:
    explicit LoopbackServer(std::function<void(tcp::socket&)> answer)
        : acceptor_(context_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)),
          answer_(std::move(answer)) {
        thread_ = std::thread([this] {
            while (true) {
                boost::system::error_code error;
                tcp::socket socket = acceptor_.accept(error);
                if (error || stopping_) {
                    return;
                }
                answer_(socket);
            }
        });
    }
    ~LoopbackServer() {
        stopping_ = true;
        boost::system::error_code error;
        tcp::socket(context_).connect(acceptor_.local_endpoint(), error);
        thread_.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    asio::io_context context_;
    tcp::acceptor acceptor_;
    std::function<void(tcp::socket&)> answer_;
    std::atomic<bool> stopping_ = false;
    std::thread thread_;
};

// Reads the request head, then writes `response` and closes.
std::function<void(tcp::socket&)> refusal(std::string response) {
    return [response](tcp::socket& socket) {
        asio::streambuf head;
        boost::system::error_code error;
        asio::read_until(socket, head, "\r\n\r\n", error);
        asio::write(socket, asio::buffer(response), error);
    };
}

// Accepts the link and sends one message.
std::function<void(tcp::socket&)> accepted(std::string message, bool binary) {
    return [message, binary](tcp::socket& socket) {
        websocket::stream<tcp::socket&> link(socket);
        boost::system::error_code error;
        link.accept(error);
        link.binary(binary);
        link.write(asio::buffer(message), error);
    };
}

const std::vector<std::string> ORIGINS{"http://localhost:5173"};

TEST(PortProbe, JudgesTheRefusalFieldByItsBytes) {
    EXPECT_EQ(judge_refusal_field("norva-helper"), true);
    EXPECT_EQ(judge_refusal_field("Norva-Helper"), false);
    EXPECT_EQ(judge_refusal_field("norva-helper "), false);
    EXPECT_EQ(judge_refusal_field(""), false);
    EXPECT_EQ(judge_refusal_field(std::nullopt), std::nullopt);
    EXPECT_EQ(judge_refusal_field("norva-helper\x80"), std::nullopt);
}

TEST(PortProbe, KnowsTheHelpersProbeMessage) {
    EXPECT_TRUE(is_helper_reply(R"({"type":"probe","helper":"norva-helper"})"));
    EXPECT_TRUE(
        is_helper_reply(" {\"type\":\"probe\",\"helper\":\"norva-helper\",\"protocol\":69}\n"));
    EXPECT_FALSE(is_helper_reply(R"({"type":"probe","helper":"norva-helper"} x)"));
    EXPECT_FALSE(is_helper_reply(R"({"type":"pair","helper":"norva-helper"})"));
    EXPECT_FALSE(is_helper_reply(R"({"type":"probe"})"));
    EXPECT_FALSE(is_helper_reply(R"([{"type":"probe","helper":"norva-helper"}])"));
    EXPECT_FALSE(is_helper_reply("not json"));
}

TEST(PortProbe, HearsAHelperThatRefusesOrAnswers) {
    struct Case {
        std::function<void(tcp::socket&)> answer;
        bool helper;
    };
    const Case cases[] = {
        {refusal(
             "HTTP/1.1 403 Forbidden\r\nx-norva-helper: norva-helper\r\nContent-Length: 0\r\n\r\n"),
         true},
        {refusal("HTTP/1.1 200 OK\r\nX-NORVA-HELPER: norva-helper\r\nContent-Length: 0\r\n\r\n"),
         true},
        {refusal(
             "HTTP/1.1 403 Forbidden\r\nx-norva-helper: other\r\nx-norva-helper: norva-helper\r\n"
             "Content-Length: 0\r\n\r\n"),
         false},
        {refusal("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"), false},
        {accepted(R"({"type":"probe","helper":"norva-helper","protocol":69,"audio_output":true})",
                  false),
         true},
        {accepted(R"({"type":"probe","helper":"norva-helper"})", true), true},
        {accepted(R"({"type":"probe","helper":"someone"})", false), false},
        {[](tcp::socket&) {}, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        LoopbackServer server(cases[i].answer);
        EXPECT_EQ(probe_helper(server.port(), ORIGINS, QUICK), cases[i].helper) << "case " << i;
    }
}

TEST(PortClaim, ClaimsAFreePortOrNamesWhoHoldsIt) {
    {
        auto claim = claim_port(0, ORIGINS, QUICK);
        ASSERT_TRUE(std::holds_alternative<ClaimedListener>(claim));
        EXPECT_NE(std::get<ClaimedListener>(claim).port(), 0);
    }
    {
        LoopbackServer helper(
            refusal("HTTP/1.1 403 Forbidden\r\nx-norva-helper: norva-helper\r\n\r\n"));
        EXPECT_TRUE(
            std::holds_alternative<HelperAnswered>(claim_port(helper.port(), ORIGINS, QUICK)));
    }
    LoopbackServer other([](tcp::socket&) {});
    const auto started = std::chrono::steady_clock::now();
    const auto claim = claim_port(other.port(), ORIGINS, QUICK);
    EXPECT_EQ(std::get<std::string>(claim),
              "port " + std::to_string(other.port()) + " is used by another program");
    EXPECT_GE(std::chrono::steady_clock::now() - started, QUICK.limit)
        << "it asked until the limit";
}

}  // namespace
}  // namespace norva::instance
