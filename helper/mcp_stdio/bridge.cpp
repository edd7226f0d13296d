#include "helper/mcp_stdio/bridge.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "base/overloaded.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "helper/mcp/json_text.hpp"

namespace norva::mcp_stdio {
namespace {

using mcp::member;
using mcp::text_member;
using nlohmann::json;
using namespace forward_outcome;

constexpr std::string_view REOPEN_ID = "norva-bridge-reopen";

bool visible_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

std::optional<json> parse_whole(std::string_view text) {
    auto parsed = mcp::parse_message(text);
    return parsed ? std::optional<json>(std::move(*parsed)) : std::nullopt;
}

void diagnose(std::string_view text) {
    print_error_line(concat("norva-helper mcp: ", text));
}

}  // namespace

std::vector<json> read_event_stream(std::string_view text) {
    std::vector<json> messages;
    std::string data;
    bool seen = false;
    const auto end_event = [&] {
        if (seen) {
            if (auto value = parse_whole(data)) {
                messages.push_back(std::move(*value));
            }
        }
        data.clear();
        seen = false;
    };
    std::vector<std::string_view> lines = split(text, '\n');
    if (!text.empty() && text.back() == '\n') {
        lines.pop_back();
    }
    for (std::string_view line : lines) {
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (line.empty()) {
            end_event();
        } else if (line.starts_with("data:")) {
            if (seen) {
                data += '\n';
            }
            std::string_view rest = line.substr(5);
            if (rest.starts_with(' ')) {
                rest.remove_prefix(1);
            }
            data += rest;
            seen = true;
        }
    }
    end_event();
    return messages;
}

McpBridge::McpBridge(std::uint16_t port, std::optional<std::string> token)
    : url_target_("/mcp"), token_(std::move(token)), port_(port) {}

std::string McpBridge::connect_error(const ExchangeFailure& failure) const {
    switch (failure.fault) {
        case ExchangeFault::Refused:
            return concat("the Norva helper is not running on 127.0.0.1:", port_,
                          " (connection refused: ", failure.description, "): start it, then retry");
        case ExchangeFault::Cut:
            return concat("the helper on 127.0.0.1:", port_, " cut the connection (",
                          failure.description,
                          "): it is running but dropped this request (message too large, sent "
                          "too slowly, or the helper restarting); check the helper's log, then "
                          "retry");
        case ExchangeFault::TimedOut:
            return concat("the helper on 127.0.0.1:", port_, " did not answer in time (",
                          failure.description, "): it may be busy or waiting for the page; retry");
        case ExchangeFault::Other:
            break;
    }
    return concat("the bridge could not talk to the helper on 127.0.0.1:", port_, " (",
                  failure.description, "): check that the helper runs, then retry");
}

ForwardOutcome McpBridge::forward(const json& message, bool with_session) {
    if (!token_) {
        return Failed{
            "no MCP token yet: run `norva-helper mcp-token` once, then restart the agent"};
    }
    HttpQuery query{.method = "POST", .port = port_, .target = url_target_};
    query.headers = {{"Authorization", "Bearer " + *token_},
                     {"Content-Type", "application/json"},
                     {"Accept", "application/json, text/event-stream"}};
    std::optional<std::string> sent_session;
    if (with_session) {
        {
            const std::scoped_lock lock(session_mutex_);
            sent_session = session_;
        }
        if (sent_session) {
            query.headers.emplace_back("Mcp-Session-Id", *sent_session);
        }
        std::optional<std::string> version;
        {
            const std::scoped_lock lock(version_mutex_);
            version = version_;
        }
        if (version) {
            query.headers.emplace_back("MCP-Protocol-Version", *version);
        }
    }
    query.body = mcp::to_text(message);

    auto answer = exchange(query);
    if (!answer) {
        return Failed{connect_error(answer.error())};
    }
    return read_answer(message, std::move(*answer), sent_session);
}

ForwardOutcome McpBridge::read_answer(const json& message, HttpAnswer answer,
                                      const std::optional<std::string>& sent_session) {
    const unsigned status = answer.status;
    if (status == 401) {
        return Failed{
            "the helper refused the MCP token: run `norva-helper mcp-token`, then restart "
            "the agent"};
    }
    if (status == 404) {
        return SessionLost{sent_session};
    }
    if (status < 200 || status >= 300) {
        const std::string reason(trim(to_valid_utf8(answer.body)));
        if (!reason.empty()) {
            return Failed{concat("the helper answered HTTP ", status, ": ", reason)};
        }
        if (!answer.body_failure) {
            return Failed{concat("the helper answered HTTP ", status,
                                 " with no reason: it refused the request, it did not drop it; "
                                 "the helper is running")};
        }
        return Failed{concat("the helper on 127.0.0.1:", port_, " answered HTTP ", status,
                             " then cut the connection (", answer.body_failure->description,
                             "): it is running but dropped this request; check the helper's log, "
                             "then retry")};
    }

    if (answer.session_id && visible_ascii(*answer.session_id)) {
        const std::scoped_lock lock(session_mutex_);
        session_ = *answer.session_id;
    }
    if (answer.body_failure || !is_valid_utf8(answer.body)) {
        const ExchangeFailure failure =
            answer.body_failure ? *answer.body_failure
                                : ExchangeFailure{ExchangeFault::Other, "the answer is not UTF-8"};
        return Failed{"the helper's answer could not be read: " + connect_error(failure)};
    }
    const bool event_stream = answer.content_type && visible_ascii(*answer.content_type) &&
                              answer.content_type->starts_with("text/event-stream");
    std::vector<json> messages;
    if (event_stream) {
        messages = read_event_stream(answer.body);
    } else if (auto value = parse_whole(answer.body)) {
        messages.push_back(std::move(*value));
    }
    for (const json& reply : messages) {
        const json* result = member(reply, "result");
        const json* version = result ? member(*result, "protocolVersion") : nullptr;
        if (version && version->is_string()) {
            const std::scoped_lock lock(version_mutex_);
            version_ = version->get<std::string>();
        }
    }
    // A request must get an answer: an empty 200 would leave the agent waiting for ever.
    if (status == 200 && messages.empty() && member(message, "id") &&
        text_member(message, "method")) {
        return Failed{
            "the helper's answer held no JSON message: check the helper's log, then "
            "retry"};
    }
    return Replies{std::move(messages)};
}

void McpBridge::close_session() {
    std::optional<std::string> session;
    {
        const std::scoped_lock lock(session_mutex_);
        session = session_;
    }
    if (!session || !token_) {
        return;
    }
    HttpQuery query{.method = "DELETE", .port = port_, .target = url_target_};
    query.headers = {{"Authorization", "Bearer " + *token_}, {"Mcp-Session-Id", *session}};
    (void)exchange(query);
}

std::vector<json> McpBridge::handle_message(const json& message) {
    const json* id = member(message, "id");
    const auto method = text_member(message, "method");
    {
        const std::scoped_lock lock(opening_mutex_);
        if (method == "initialize" && id) {
            kept_initialize_ = message;
        } else if (method == "notifications/initialized") {
            kept_initialized_ = message;
        }
    }

    ForwardOutcome outcome = forward(message, true);
    if (const auto* lost = std::get_if<SessionLost>(&outcome); lost && lost->session_id) {
        if (method == "initialize") {
            {
                const std::scoped_lock lock(session_mutex_);
                session_.reset();
            }
            {
                const std::scoped_lock lock(version_mutex_);
                version_.reset();
            }
            outcome = forward(message, true);
        } else if (auto reopened = reopen(*lost->session_id)) {
            outcome = std::move(*reopened);
        } else if (method == "notifications/initialized") {
            // Opening the session again sent it already.
            outcome = Replies{};
        } else {
            outcome = forward(message, true);
        }
    }

    return std::visit(Overloaded{
                          [](Replies& replies) { return std::move(replies.messages); },
                          [&](const SessionLost&) {
                              return rpc_error(
                                  message,
                                  "the helper no longer knows this MCP session (it restarted): "
                                  "restart the agent");
                          },
                          [&](const Failed& failed) { return rpc_error(message, failed.text); },
                      },
                      outcome);
}

std::optional<ForwardOutcome> McpBridge::reopen(const std::string& lost) {
    const std::scoped_lock reopening(reopening_);
    {
        const std::scoped_lock lock(session_mutex_);
        if (session_ != lost) {
            return std::nullopt;
        }
    }
    std::optional<json> initialize;
    std::optional<json> initialized;
    {
        const std::scoped_lock lock(opening_mutex_);
        initialize = kept_initialize_;
        initialized = kept_initialized_;
    }
    if (!initialize) {
        return SessionLost{};
    }
    (*initialize)["id"] = REOPEN_ID;
    diagnose("the helper no longer knows the MCP session: opening it again");
    ForwardOutcome opened = forward(*initialize, false);
    const auto* replies = std::get_if<Replies>(&opened);
    if (!replies) {
        return opened;
    }
    if (std::none_of(replies->messages.begin(), replies->messages.end(),
                     [](const json& reply) { return member(reply, "result") != nullptr; })) {
        return Failed{"the helper refused to open the MCP session again: restart the agent"};
    }
    if (initialized) {
        ForwardOutcome sent = forward(*initialized, true);
        if (!std::holds_alternative<Replies>(sent)) {
            return sent;
        }
    }
    return std::nullopt;
}

namespace {

json error_for(const json& id, const std::string& text) {
    return json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32000}, {"message", text}}}};
}

}  // namespace

std::vector<json> McpBridge::rpc_error(const json& message, const std::string& text) {
    diagnose(text);
    if (message.is_array()) {
        // An empty batch is answered as JSON-RPC answers one: a single error without an id.
        if (message.empty()) {
            return {error_for(nullptr, text)};
        }
        json errors = json::array();
        for (const json& part : message) {
            if (const json* id = member(part, "id")) {
                errors.push_back(error_for(*id, text));
            }
        }
        if (errors.empty()) {
            return {};
        }
        return {std::move(errors)};
    }
    const json* id = member(message, "id");
    if (!id) {
        return {};
    }
    return {error_for(*id, text)};
}

}  // namespace norva::mcp_stdio
