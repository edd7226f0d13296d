// The bridge's state and its exchanges with the helper's endpoint: each message of the agent is
// one POST, and a session that the helper lost (it restarted) is opened again by replaying the
// agent's own opening. Shared by the main thread and every tool-call thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "helper/mcp_stdio/http_exchange.hpp"

namespace norva::mcp_stdio {

namespace forward_outcome {
struct Replies {
    std::vector<nlohmann::json> messages;
};
struct Failed {
    std::string text;
};
// The endpoint answered 404: it knows no session of the id that went with the request.
struct SessionLost {
    std::optional<std::string> session_id;
};
}  // namespace forward_outcome

using ForwardOutcome =
    std::variant<forward_outcome::Replies, forward_outcome::Failed, forward_outcome::SessionLost>;

// The JSON messages of an event stream, in order; events whose data is not JSON are dropped.
std::vector<nlohmann::json> read_event_stream(std::string_view text);

class McpBridge {
public:
    McpBridge(std::uint16_t port, std::optional<std::string> token);

    // What to print for one message of the agent, in order. Never fails: failures become lines
    // on standard error and, for a message with an id or a batch of them, JSON-RPC errors.
    std::vector<nlohmann::json> handle_message(const nlohmann::json& message);

    ForwardOutcome forward(const nlohmann::json& message, bool with_session);

    // Tells the endpoint that the session ends; reports nothing.
    void close_session();

    std::string connect_error(const ExchangeFailure& failure) const;

private:
    // Nothing is the go-ahead: send the message again under the current session.
    std::optional<ForwardOutcome> reopen(const std::string& lost);
    // The diagnostic line, and what the agent is told of a message that got no answer: an error
    // for a message with an id, a batch of errors for a batch, one for each member with an id.
    std::vector<nlohmann::json> rpc_error(const nlohmann::json& message, const std::string& text);
    ForwardOutcome read_answer(const nlohmann::json& message, HttpAnswer answer,
                               const std::optional<std::string>& sent_session);

    std::string url_target_;
    std::optional<std::string> token_;
    std::uint16_t port_;
    std::mutex session_mutex_;  // "session lock"
    std::optional<std::string> session_;
    std::mutex version_mutex_;  // "version lock"
    std::optional<std::string> version_;
    std::mutex opening_mutex_;  // "opening lock"
    std::optional<nlohmann::json> kept_initialize_;
    std::optional<nlohmann::json> kept_initialized_;
    std::mutex reopening_;
};

}  // namespace norva::mcp_stdio
