// The MCP endpoint on a port of its own with a page side that the end-to-end tests drive: every
// message queued for the page is printed as one line, and each line read is an order for the page.
//   mcp_fixture <port> <data folder>
// Orders: {"open":true} opens the page's link, {"close":true} closes it, {"stall":true} ends its
// writer but keeps it, {"answer":<call id>,"result":<agent result>} answers on the open link, and
// {"count":true} prints how many calls wait. Opening, closing and stalling print {"type":"done"}
// once they hold, so that a test's next request cannot overtake them.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <iostream>
#include <mutex>
#include <thread>

#include "base/text.hpp"
#include "helper/mcp/endpoint.hpp"
#include "platform/path.hpp"
#include "platform/process.hpp"

namespace norva {
namespace {

namespace asio = boost::asio;
using nlohmann::json;

class FixtureServer final : public McpContext {
public:
    FixtureServer(std::uint16_t port, platform::Path folder) : port_(port), folder_(folder) {}

    std::uint16_t port() const override { return port_; }
    platform::Path data_folder() const override { return folder_; }
    PendingCalls& pending_calls() override { return calls_; }
    AgentRegistry& agents() override { return agents_; }
    HeadCrowd& unfinished_heads() override { return heads_; }

    bool with_agent_call_link(const std::function<void(LinkId, const QueueText&)>& use) override {
        const std::scoped_lock lock(mutex_);
        if (!link_) {
            return false;
        }
        use(*link_, [this](std::string text) { return queue(std::move(text)); });
        return true;
    }

    void queue_on_every_link(const std::string& text) override {
        const std::scoped_lock lock(mutex_);
        if (link_) {
            queue(text);
        }
    }

    void obey(const json& order) {
        if (order.contains("open")) {
            const std::scoped_lock lock(mutex_);
            link_ = ++last_link_;
            writer_open_ = true;
            done();
        } else if (order.contains("close")) {
            std::optional<LinkId> closed;
            {
                const std::scoped_lock lock(mutex_);
                closed = std::exchange(link_, std::nullopt);
            }
            if (closed) {
                calls_.fail_link(*closed);
            }
            const std::scoped_lock lock(mutex_);
            done();
        } else if (order.contains("stall")) {
            const std::scoped_lock lock(mutex_);
            writer_open_ = false;
            done();
        } else if (order.contains("count")) {
            const std::scoped_lock lock(mutex_);
            std::cout << nlohmann::json{{"type", "count"}, {"waiting", calls_.size()}} << std::endl;
        } else if (order.contains("answer")) {
            LinkId link = 0;
            {
                const std::scoped_lock lock(mutex_);
                link = link_.value_or(0);
            }
            calls_.deliver(link, order["answer"].get<CallId>(), result_of(order["result"]));
        }
    }

private:
    static AgentResult result_of(const json& result) {
        const std::string status = result.value("status", "");
        if (status == "applied") {
            return agent_result::Applied{result["output"]};
        }
        if (status == "refused") {
            return agent_result::Refused{result["error"]};
        }
        if (status == "invalid") {
            return agent_result::Invalid{result["message"].get<std::string>()};
        }
        return agent_result::Unavailable{result["reason"].get<std::string>()};
    }

    // With the lock held, as every line on the standard output is written.
    static void done() { std::cout << R"({"type":"done"})" << std::endl; }

    bool queue(std::string text) {
        if (!writer_open_) {
            return false;
        }
        std::cout << text << std::endl;
        return true;
    }

    std::uint16_t port_;
    platform::Path folder_;
    PendingCalls calls_;
    AgentRegistry agents_;
    HeadCrowd heads_;
    std::mutex mutex_;
    std::optional<LinkId> link_;
    LinkId last_link_ = 0;
    bool writer_open_ = true;
};

asio::awaitable<void> accept(asio::ip::tcp::acceptor& acceptor, McpEndpoint& endpoint) {
    for (;;) {
        auto socket = co_await acceptor.async_accept(asio::use_awaitable);
        asio::co_spawn(acceptor.get_executor(), endpoint.serve(std::move(socket), ""),
                       asio::detached);
    }
}

asio::awaitable<void> sweep(std::shared_ptr<FixtureServer> server) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        timer.expires_after(std::chrono::milliseconds(100));
        co_await timer.async_wait(asio::use_awaitable);
        agents::sweep(*server, std::chrono::steady_clock::now());
    }
}

}  // namespace
}  // namespace norva

int main(int argc, char** argv) {
    using namespace norva;
    // The folder's name is not ASCII, which only the program's own reading of its arguments keeps.
    const std::vector<std::string> arguments = platform::enter_process(argc, argv);
    if (arguments.size() != 2) {
        std::cerr << "usage: mcp_fixture <port> <data folder>\n";
        return 2;
    }
    const auto port = parse_decimal<std::uint16_t>(arguments[0]);
    auto server = std::make_shared<FixtureServer>(*port, platform::path_from_utf8(arguments[1]));

    asio::io_context context;
    asio::ip::tcp::acceptor acceptor(context);
    const asio::ip::tcp::endpoint address(asio::ip::make_address_v4("127.0.0.1"), *port);
    acceptor.open(address.protocol());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(address);
    acceptor.listen();

    McpSettings settings;
    if (const char* timeout = std::getenv("MCP_FIXTURE_CALL_TIMEOUT_MS")) {
        settings.call_timeout = std::chrono::milliseconds(std::atoll(timeout));
    }
    McpEndpoint endpoint(context.get_executor(), server, settings);
    asio::co_spawn(context, accept(acceptor, endpoint), asio::detached);
    asio::co_spawn(context, sweep(server), asio::detached);
    std::cout << R"({"listening":true})" << std::endl;

    std::vector<std::thread> workers;
    for (int index = 0; index < 4; ++index) {
        workers.emplace_back([&] { context.run(); });
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        server->obey(nlohmann::json::parse(line));
    }
    std::_Exit(0);
}
