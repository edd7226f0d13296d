#include "helper/mcp/protocol.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <variant>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/base64.hpp"
#include "base/panic.hpp"
#include "base/text.hpp"
#include "helper/app/security.hpp"
#include "helper/mcp/handler.hpp"
#include "helper/mcp/json_text.hpp"
#include "helper/mcp/server_identity.hpp"
#include "helper/mcp/tool_table.hpp"

namespace norva::mcp {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr int PARSE_ERROR = -32700;
constexpr int INVALID_REQUEST = -32600;
constexpr int METHOD_NOT_FOUND = -32601;
constexpr int SESSION_NOT_FOUND = -32001;
constexpr int HEADER_MISMATCH = -32020;
constexpr int UNSUPPORTED_VERSION = -32022;

constexpr std::string_view VERSION_META_KEY = "io.modelcontextprotocol/protocolVersion";
constexpr std::string_view CLIENT_META_KEY = "io.modelcontextprotocol/clientInfo";
constexpr std::string_view SERVER_META_KEY = "io.modelcontextprotocol/serverInfo";

// How long a client may keep the tool list: it changes only with the program.
constexpr std::int64_t TOOLS_TTL_MS = 3'600'000;

// The one version whose clients may post several messages as one JSON array: the versions before
// it had no such thing, and the ones after it took it away again.
constexpr std::string_view BATCH_VERSION = "2025-03-26";

json error_body(const json& id, int code, std::string message,
                const std::optional<json>& data = std::nullopt) {
    json error = {{"code", code}, {"message", std::move(message)}};
    if (data) {
        error["data"] = *data;
    }
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", std::move(error)}};
}

McpReply error_reply(unsigned status, const json& id, int code, std::string message,
                     const std::optional<json>& data = std::nullopt) {
    return {.status = status, .body = error_body(id, code, std::move(message), data)};
}

bool is_supported_version(std::string_view version) {
    return version == LATEST_PROTOCOL_VERSION ||
           std::find(std::begin(SESSION_VERSIONS), std::end(SESSION_VERSIONS), version) !=
               std::end(SESSION_VERSIONS);
}

json supported_versions() {
    json versions = json::array({LATEST_PROTOCOL_VERSION});
    for (const auto version : SESSION_VERSIONS) {
        versions.push_back(version);
    }
    return versions;
}

std::optional<std::string> client_name_of(const json* client_info) {
    return client_info ? text_member(*client_info, "name") : std::nullopt;
}

// A header value may carry its text as "=?base64?...?=".
std::string header_text(const std::string& value) {
    constexpr std::string_view prefix = "=?base64?";
    constexpr std::string_view suffix = "?=";
    if (!value.starts_with(prefix) || !value.ends_with(suffix) ||
        value.size() < prefix.size() + suffix.size()) {
        return value;
    }
    const auto decoded = decode_base64(std::string_view(value).substr(
        prefix.size(), value.size() - prefix.size() - suffix.size()));
    return decoded ? std::string(as_text(*decoded)) : value;
}

struct Message {
    json id;  // null for a notification
    bool has_id = false;
    std::string method;
    json params;  // an object, or null
};

}  // namespace

struct McpProtocol::State {
    struct Session {
        std::shared_ptr<McpHandler> handler;
        std::string version;
        Clock::time_point last_used;
        std::size_t running = 0;
        std::map<std::string, std::shared_ptr<CancelSignal>> calls;
    };

    // A tool call to wait for, with what its answer needs.
    struct ToolCall {
        Message message;
        bool stateless = false;
        std::shared_ptr<McpHandler> handler;
        std::shared_ptr<Session> session;
        std::string tool_name;
        std::optional<json> arguments;
        std::shared_ptr<CancelSignal> cancel;
    };

    // The answers of a batch in its order: each ready, or a tool call to wait for.
    struct Batch {
        std::vector<std::variant<json, ToolCall>> answers;
    };
    using Routed = std::variant<McpReply, ToolCall, Batch>;

    std::weak_ptr<McpContext> context;
    McpSettings settings;
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Session>> sessions;

    std::shared_ptr<McpHandler> new_handler() {
        return std::make_shared<McpHandler>(context, settings.call_timeout);
    }

    std::shared_ptr<Session> find(const std::string& id) {
        const std::scoped_lock lock(mutex);
        const auto found = sessions.find(id);
        if (found == sessions.end()) {
            return nullptr;
        }
        found->second->last_used = Clock::now();
        return found->second;
    }

    // The coroutine that waits for a tool call is kept to that wait: everything else is here.
    Routed route(const McpRequest& request, const std::shared_ptr<CancelSignal>& closed);
    Routed route_post(const McpRequest& request, const std::shared_ptr<CancelSignal>& closed);
    Routed route_batch(const McpRequest& request, json messages,
                       const std::shared_ptr<CancelSignal>& closed);
    // The session that the request names, or the answer that refuses it; none when it names none.
    std::variant<McpReply, std::shared_ptr<Session>> named_session(const McpRequest& request,
                                                                   const Message& message);
    // Lets the agent's cancellation or the closed connection end the call's wait.
    void track(ToolCall& call, const std::shared_ptr<CancelSignal>& closed);
    Routed route_stateless(const McpRequest& request, Message message, const std::string& requested,
                           const std::shared_ptr<CancelSignal>& closed);
    void cancel_call(Session& session, const json& params);
    McpReply end_session(const McpRequest& request);
    McpReply initialize(const Message& message, std::shared_ptr<Session> session);
    std::variant<McpReply, ToolCall> dispatch(Message message, std::shared_ptr<McpHandler> handler,
                                              std::shared_ptr<Session> session, bool stateless);
    McpReply finish(ToolCall& call, std::optional<RpcResult> result);

    static boost::asio::awaitable<McpReply> answer_batch(std::shared_ptr<State> state, Batch batch);
    // The answer's body; nothing when the call was cancelled.
    static boost::asio::awaitable<std::optional<json>> answer_call(std::shared_ptr<State> state,
                                                                   std::shared_ptr<ToolCall> call);
};

McpProtocol::McpProtocol(std::weak_ptr<McpContext> context, McpSettings settings)
    : state_(std::make_shared<State>()) {
    state_->context = std::move(context);
    state_->settings = settings;
}

McpProtocol::~McpProtocol() = default;

namespace {

// What the tool calls of one batch fill in while it waits for all of them.
struct BatchWait {
    explicit BatchWait(const boost::asio::any_io_executor& executor)
        : done(executor, boost::asio::steady_timer::time_point::max()) {}

    std::vector<std::optional<json>> bodies;
    std::size_t waiting = 0;
    boost::asio::steady_timer done;
};

}  // namespace

boost::asio::awaitable<std::optional<json>> McpProtocol::State::answer_call(
    std::shared_ptr<State> state, std::shared_ptr<ToolCall> call) {
    auto result = co_await call->handler->call_tool(call->tool_name, std::move(call->arguments),
                                                    *call->cancel);
    co_return state->finish(*call, std::move(result)).body;
}

// The calls of a batch wait for the page at the same time, each under its own deadline; the
// answer holds one member for each request, in the batch's order, once the last is there.
boost::asio::awaitable<McpReply> McpProtocol::State::answer_batch(std::shared_ptr<State> state,
                                                                  Batch batch) {
    const auto executor = co_await boost::asio::this_coro::executor;
    const auto wait = std::make_shared<BatchWait>(executor);
    wait->bodies.resize(batch.answers.size());
    for (std::size_t index = 0; index < batch.answers.size(); ++index) {
        auto& answer = batch.answers[index];
        if (auto* ready = std::get_if<json>(&answer)) {
            wait->bodies[index] = std::move(*ready);
            continue;
        }
        ++wait->waiting;
        auto call = std::make_shared<ToolCall>(std::move(std::get<ToolCall>(answer)));
        boost::asio::co_spawn(
            executor, answer_call(state, std::move(call)),
            [wait, index](const std::exception_ptr& exception, std::optional<json> body) {
                if (exception) {
                    log_panic(exception);
                }
                wait->bodies[index] = std::move(body);
                if (--wait->waiting == 0) {
                    wait->done.cancel();
                }
            });
    }
    if (wait->waiting > 0) {
        co_await wait->done.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
    json answers = json::array();
    for (auto& body : wait->bodies) {
        // A cancelled call is answered by no one.
        if (body) {
            answers.push_back(std::move(*body));
        }
    }
    if (answers.empty()) {
        co_return McpReply{.status = 202};
    }
    co_return McpReply{.body = std::move(answers)};
}

boost::asio::awaitable<McpReply> McpProtocol::handle(McpRequest request,
                                                     std::shared_ptr<CancelSignal> closed) {
    auto routed = state_->route(request, closed);
    if (auto* reply = std::get_if<McpReply>(&routed)) {
        co_return std::move(*reply);
    }
    if (auto* batch = std::get_if<State::Batch>(&routed)) {
        co_return co_await State::answer_batch(state_, std::move(*batch));
    }
    auto& call = std::get<State::ToolCall>(routed);
    auto result =
        co_await call.handler->call_tool(call.tool_name, std::move(call.arguments), *call.cancel);
    co_return state_->finish(call, std::move(result));
}

void McpProtocol::expire_sessions(Clock::time_point now) {
    std::vector<std::shared_ptr<State::Session>> expired;
    {
        const std::scoped_lock lock(state_->mutex);
        std::erase_if(state_->sessions, [&](auto& entry) {
            const auto& session = *entry.second;
            if (session.running > 0 || now - session.last_used < state_->settings.session_idle) {
                return false;
            }
            expired.push_back(std::move(entry.second));
            return true;
        });
    }
    // Their agents leave here, outside the lock.
}

std::size_t McpProtocol::session_count() {
    const std::scoped_lock lock(state_->mutex);
    return state_->sessions.size();
}

McpProtocol::State::Routed McpProtocol::State::route(const McpRequest& request,
                                                     const std::shared_ptr<CancelSignal>& closed) {
    switch (request.method) {
        case HttpMethod::Post:
            return route_post(request, closed);
        case HttpMethod::Delete:
            return end_session(request);
        case HttpMethod::Other:
            break;
    }
    return McpReply{.status = 405};
}

McpReply McpProtocol::State::end_session(const McpRequest& request) {
    if (!request.session_id) {
        return error_reply(400, nullptr, INVALID_REQUEST, "an Mcp-Session-Id header is needed");
    }
    std::shared_ptr<Session> ended;
    {
        const std::scoped_lock lock(mutex);
        if (const auto found = sessions.find(*request.session_id); found != sessions.end()) {
            ended = std::move(found->second);
            sessions.erase(found);
        }
    }
    return McpReply{.status = ended ? 200u : 404u};
}

namespace {

// The JSON-RPC envelope of one message, or the answer that refuses it.
std::variant<McpReply, Message> read_message(json& value) {
    const json* version = member(value, "jsonrpc");
    if (!version || *version != "2.0") {
        return error_reply(400, nullptr, INVALID_REQUEST, "not a JSON-RPC 2.0 message");
    }
    Message message;
    if (const json* id = member(value, "id")) {
        if (!id->is_string() && !id->is_number_integer()) {
            return error_reply(400, nullptr, INVALID_REQUEST, "the id is not a text or integer");
        }
        message.id = *id;
        message.has_id = true;
    }
    const json* method = member(value, "method");
    if (!method) {
        // An answer to a request of ours: the server sends none, so it goes nowhere.
        if (message.has_id && (member(value, "result") || member(value, "error"))) {
            return McpReply{.status = 202};
        }
        return error_reply(400, message.id, INVALID_REQUEST, "a message needs a method");
    }
    if (!method->is_string()) {
        return error_reply(400, message.id, INVALID_REQUEST, "the method is not a text");
    }
    message.method = method->get<std::string>();
    if (json* params = value.is_object() && value.contains("params") ? &value["params"] : nullptr;
        params && params->is_object()) {
        message.params = std::move(*params);
    }
    return message;
}

// The version that a request of the stateless era claims in its "_meta", if it is one.
std::optional<std::string> claimed_version(const Message& message) {
    const json* meta = member(message.params, "_meta");
    return meta ? text_member(*meta, VERSION_META_KEY) : std::nullopt;
}

}  // namespace

McpProtocol::State::Routed McpProtocol::State::route_post(
    const McpRequest& request, const std::shared_ptr<CancelSignal>& closed) {
    auto parsed = parse_message(request.body);
    if (!parsed) {
        return error_reply(400, nullptr, PARSE_ERROR, "parse error: " + parsed.error());
    }
    if (parsed->is_array()) {
        return route_batch(request, std::move(*parsed), closed);
    }
    auto read = read_message(*parsed);
    if (auto* reply = std::get_if<McpReply>(&read)) {
        return std::move(*reply);
    }
    Message& message = std::get<Message>(read);
    if (const auto version = claimed_version(message)) {
        return route_stateless(request, std::move(message), *version, closed);
    }

    auto named = named_session(request, message);
    if (auto* reply = std::get_if<McpReply>(&named)) {
        return std::move(*reply);
    }
    auto session = std::get<std::shared_ptr<Session>>(std::move(named));
    if (message.method == "initialize" && message.has_id) {
        return initialize(message, std::move(session));
    }
    if (!message.has_id) {
        if (message.method == "notifications/cancelled" && session) {
            cancel_call(*session, message.params);
        }
        return McpReply{.status = 202};
    }

    // A client without a session still gets its answers, under the name "mcp".
    auto handler = session ? session->handler : new_handler();
    auto routed = dispatch(std::move(message), std::move(handler), session, false);
    if (auto* call = std::get_if<ToolCall>(&routed)) {
        track(*call, closed);
        return std::move(*call);
    }
    return std::get<McpReply>(std::move(routed));
}

std::variant<McpReply, std::shared_ptr<McpProtocol::State::Session>>
McpProtocol::State::named_session(const McpRequest& request, const Message& message) {
    if (!request.session_id) {
        return nullptr;
    }
    // Answered before anything runs, so that the bridge may send the message again.
    auto session = find(*request.session_id);
    if (!session) {
        return error_reply(404, message.id, SESSION_NOT_FOUND, "Session not found");
    }
    // A client may name any version this server speaks; the session goes on in the one it
    // negotiated. Only a version that is not one of those is refused.
    if (request.protocol_version && !is_supported_version(*request.protocol_version) &&
        message.method != "initialize") {
        return error_reply(
            400, message.id, UNSUPPORTED_VERSION,
            "Unsupported protocol version: " + *request.protocol_version,
            json{{"supported", supported_versions()}, {"requested", *request.protocol_version}});
    }
    return session;
}

void McpProtocol::State::track(ToolCall& call, const std::shared_ptr<CancelSignal>& closed) {
    call.cancel = std::make_shared<CancelSignal>();
    closed->subscribe([cancel = call.cancel] { cancel->cancel(); });
    if (call.session) {
        const std::scoped_lock lock(mutex);
        ++call.session->running;
        call.session->calls[to_text(call.message.id)] = call.cancel;
    }
}

// A batch: in a session of the one version that has them, each message is answered as if it came
// alone, and the answers come together. Elsewhere the whole batch is refused with an error that
// says so, since no member of it can be told apart by a client that does not send batches.
McpProtocol::State::Routed McpProtocol::State::route_batch(
    const McpRequest& request, json messages, const std::shared_ptr<CancelSignal>& closed) {
    auto named = named_session(request, Message{});
    if (auto* reply = std::get_if<McpReply>(&named)) {
        return std::move(*reply);
    }
    const auto session = std::get<std::shared_ptr<Session>>(std::move(named));
    if (!session) {
        return error_reply(400, nullptr, INVALID_REQUEST,
                           concat("a batch needs a session of protocol version ", BATCH_VERSION,
                                  ", the only one that has batches: send one message at a time"));
    }
    std::string version;
    {
        const std::scoped_lock lock(mutex);
        version = session->version;
    }
    if (version != BATCH_VERSION) {
        return error_reply(400, nullptr, INVALID_REQUEST,
                           concat("protocol version ", version, " has no batches (only ",
                                  BATCH_VERSION, " has): send one message at a time"));
    }
    if (messages.empty()) {
        return error_reply(400, nullptr, INVALID_REQUEST, "the batch is empty");
    }
    Batch batch;
    for (json& value : messages) {
        auto read = read_message(value);
        if (auto* reply = std::get_if<McpReply>(&read)) {
            // An answer to a request of ours is taken without a word, as it is alone.
            if (reply->body) {
                batch.answers.emplace_back(std::move(*reply->body));
            }
            continue;
        }
        Message& message = std::get<Message>(read);
        if (!message.has_id) {
            if (message.method == "notifications/cancelled") {
                cancel_call(*session, message.params);
            }
            continue;
        }
        if (message.method == "initialize") {
            batch.answers.emplace_back(
                error_body(message.id, INVALID_REQUEST, "initialize cannot be part of a batch"));
            continue;
        }
        auto routed = dispatch(std::move(message), session->handler, session, false);
        if (auto* call = std::get_if<ToolCall>(&routed)) {
            track(*call, closed);
            batch.answers.emplace_back(std::move(*call));
        } else if (auto& reply = std::get<McpReply>(routed); reply.body) {
            batch.answers.emplace_back(std::move(*reply.body));
        }
    }
    if (batch.answers.empty()) {
        return McpReply{.status = 202};
    }
    return batch;
}

// The stateless era: every request says who sends it and in which version.
McpProtocol::State::Routed McpProtocol::State::route_stateless(
    const McpRequest& request, Message message, const std::string& requested,
    const std::shared_ptr<CancelSignal>& closed) {
    if (requested != LATEST_PROTOCOL_VERSION) {
        return error_reply(400, message.id, UNSUPPORTED_VERSION,
                           "Unsupported protocol version: " + requested,
                           json{{"supported", supported_versions()}, {"requested", requested}});
    }
    const auto tool_name = text_member(message.params, "name");
    if ((request.protocol_version && *request.protocol_version != requested) ||
        (request.method_header && *request.method_header != message.method) ||
        (request.name_header && message.method == "tools/call" && tool_name &&
         header_text(*request.name_header) != *tool_name)) {
        return error_reply(400, message.id, HEADER_MISMATCH,
                           "the Mcp headers contradict the request's body");
    }
    if (!message.has_id) {
        return McpReply{.status = 202};
    }
    auto handler = new_handler();
    const json* meta = member(message.params, "_meta");
    handler->set_caller(client_name_of(meta ? member(*meta, CLIENT_META_KEY) : nullptr));
    auto routed = dispatch(std::move(message), std::move(handler), nullptr, true);
    if (auto* call = std::get_if<ToolCall>(&routed)) {
        // Only the closed connection cancels a stateless call.
        call->cancel = closed;
        return std::move(*call);
    }
    return std::get<McpReply>(std::move(routed));
}

void McpProtocol::State::cancel_call(Session& session, const json& params) {
    const json* cancelled = member(params, "requestId");
    if (!cancelled) {
        return;
    }
    std::shared_ptr<CancelSignal> signal;
    {
        const std::scoped_lock lock(mutex);
        if (const auto found = session.calls.find(to_text(*cancelled));
            found != session.calls.end()) {
            signal = found->second;
        }
    }
    if (signal) {
        signal->cancel();
    }
}

McpReply McpProtocol::State::initialize(const Message& message, std::shared_ptr<Session> session) {
    const auto requested = text_member(message.params, "protocolVersion");
    std::string version(SESSION_VERSIONS[0]);
    for (const auto known : SESSION_VERSIONS) {
        if (requested == known) {
            version = known;
        }
    }
    std::optional<std::string> session_id;
    if (!session) {
        session = std::make_shared<Session>();
        session->handler = new_handler();
        session->last_used = Clock::now();
        session_id = security::random_hex(security::TOKEN_BYTES);
    }
    session->handler->initialize(client_name_of(member(message.params, "clientInfo")));
    {
        const std::scoped_lock lock(mutex);
        session->version = version;
        if (session_id) {
            sessions.emplace(*session_id, session);
        }
    }
    const ServerIdentity identity = server_info();
    json result = {
        {"protocolVersion", version},
        {"capabilities", ServerIdentity::capabilities()},
        {"serverInfo", identity.implementation()},
        {"instructions", identity.instructions},
    };
    return {.body = json{{"jsonrpc", "2.0"}, {"id", message.id}, {"result", std::move(result)}},
            .session_id = session_id};
}

std::variant<McpReply, McpProtocol::State::ToolCall> McpProtocol::State::dispatch(
    Message message, std::shared_ptr<McpHandler> handler, std::shared_ptr<Session> session,
    bool stateless) {
    const std::string& method = message.method;
    std::optional<RpcResult> result;
    if (method == "ping") {
        result = RpcResult(json::object());
    } else if (method == "server/discover") {
        const ServerIdentity identity = server_info();
        result = RpcResult(json{
            {"supportedVersions", supported_versions()},
            {"capabilities", ServerIdentity::capabilities()},
            {"serverInfo", identity.implementation()},
            {"instructions", identity.instructions},
            {"ttlMs", TOOLS_TTL_MS},
            {"cacheScope", "private"},
        });
    } else if (method == "tools/list") {
        json tools = {{"tools", handler->list_tools()}};
        if (stateless) {
            tools["ttlMs"] = TOOLS_TTL_MS;
            tools["cacheScope"] = "private";
        }
        result = RpcResult(std::move(tools));
    } else if (method == "tools/call") {
        auto name = text_member(message.params, "name");
        const json* arguments = member(message.params, "arguments");
        if (!name || (arguments && !arguments->is_object() && !arguments->is_null())) {
            result = RpcResult(fail(RpcError{
                INVALID_PARAMS, "tools/call needs a tool name and an arguments object", {}}));
        } else {
            ToolCall call{.message = std::move(message),
                          .stateless = stateless,
                          .handler = std::move(handler),
                          .session = std::move(session),
                          .tool_name = std::move(*name)};
            if (json* given = call.message.params.contains("arguments")
                                  ? &call.message.params["arguments"]
                                  : nullptr;
                given && given->is_object()) {
                call.arguments = std::move(*given);
            }
            return call;
        }
    } else {
        result = RpcResult(fail(RpcError{METHOD_NOT_FOUND, "Method not found", {}}));
    }
    ToolCall answered{.message = std::move(message), .stateless = stateless};
    return finish(answered, std::move(result));
}

McpReply McpProtocol::State::finish(ToolCall& call, std::optional<RpcResult> result) {
    if (call.session && call.cancel) {
        const std::scoped_lock lock(mutex);
        --call.session->running;
        call.session->last_used = Clock::now();
        if (const auto found = call.session->calls.find(to_text(call.message.id));
            found != call.session->calls.end() && found->second == call.cancel) {
            call.session->calls.erase(found);
        }
    }
    if (!result) {
        // Cancelled: nobody waits for this answer.
        return McpReply{.status = 202};
    }
    if (!*result) {
        auto error = std::move(*result).error();
        return error_reply(200, call.message.id, error.code, error.message, error.data);
    }
    json body = std::move(**result);
    if (call.stateless) {
        body["resultType"] = "complete";
        body["_meta"][SERVER_META_KEY] = server_info().implementation();
    }
    return McpReply{
        .body = json{{"jsonrpc", "2.0"}, {"id", call.message.id}, {"result", std::move(body)}}};
}

}  // namespace norva::mcp
