#include "helper/mcp_stdio/bridge_mode.hpp"

#include <atomic>
#include <iostream>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "helper/app/data_folder.hpp"
#include "helper/app/instance_lock.hpp"
#include "helper/app/security.hpp"
#include "helper/mcp/json_text.hpp"
#include "helper/mcp_stdio/bridge.hpp"
#include "platform/process.hpp"
#include "platform/thread.hpp"

namespace norva::mcp_stdio {
namespace {

using nlohmann::json;

// Standard output behind one lock, so that the lines of different threads never mix.
class SharedOutput {
public:
    // Failures are ignored: that line is lost and the bridge goes on.
    void write(const json& message) {
        const std::scoped_lock lock(mutex_);
        platform::write_standard_output(mcp::to_text(message) + "\n");
    }

    void write_all(const std::vector<json>& messages) {
        for (const json& message : messages) {
            write(message);
        }
    }

private:
    std::mutex mutex_;
};

struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
};

json parse_error(std::string_view description) {
    return {{"jsonrpc", "2.0"},
            {"id", nullptr},
            {"error", {{"code", -32700}, {"message", concat("parse error: ", description)}}}};
}

bool is_tool_call(const json& message) {
    if (!message.is_object()) {
        return false;
    }
    const auto method = message.find("method");
    return method != message.end() && *method == "tools/call";
}

}  // namespace

void run(std::uint16_t port) {
    const auto lock = instance::open_lock();
    auto bridge = std::make_shared<McpBridge>(
        port, security::read_token(app::data_folder(), app::MCP_TOKEN_FILE));
    auto output = std::make_shared<SharedOutput>();
    std::list<Worker> workers;

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.ends_with('\r')) {
            line.pop_back();
        }
        // A line that is not UTF-8 gets its answer like any other fault, and the next line is read.
        if (!is_valid_utf8(line)) {
            output->write(parse_error("the line is not valid UTF-8"));
            continue;
        }
        const std::string_view text = trim(line);
        if (text.empty()) {
            continue;
        }
        auto message = mcp::parse_message(text);
        if (!message) {
            output->write(parse_error(message.error()));
            continue;
        }
        if (is_tool_call(*message)) {
            auto finished = std::make_shared<std::atomic<bool>>(false);
            auto started = platform::start_thread("", [bridge, output, finished, call = *message] {
                output->write_all(bridge->handle_message(call));
                finished->store(true);
            });
            if (started) {
                workers.push_back({std::move(*started), finished});
                std::erase_if(workers, [](Worker& worker) {
                    if (!worker.finished->load()) {
                        return false;
                    }
                    worker.thread.join();
                    return true;
                });
                continue;
            }
        }
        output->write_all(bridge->handle_message(*message));
    }

    for (Worker& worker : workers) {
        worker.thread.join();
    }
    bridge->close_session();
}

}  // namespace norva::mcp_stdio
