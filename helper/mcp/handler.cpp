#include "helper/mcp/handler.hpp"

#include "helper/mcp/outcomes.hpp"
#include "helper/mcp/relay.hpp"
#include "helper/mcp/tool_table.hpp"

namespace norva::mcp {

AgentSession::AgentSession(std::string name, std::weak_ptr<McpContext> context)
    : name_(std::move(name)), context_(std::move(context)) {
    if (const auto strong = context_.lock()) {
        strong->agents().join(name_);
    }
}

AgentSession::~AgentSession() {
    const auto strong = context_.lock();
    if (strong && strong->agents().leave(name_, std::chrono::steady_clock::now())) {
        agents::announce_left(*strong, name_);
    }
}

McpHandler::McpHandler(std::weak_ptr<McpContext> context, std::chrono::milliseconds call_timeout)
    : context_(std::move(context)), call_timeout_(call_timeout) {}

void McpHandler::initialize(const std::optional<std::string>& client_name) {
    set_caller(client_name);
    join_agent(agent_name(client_name));
}

void McpHandler::set_caller(const std::optional<std::string>& client_name) {
    const std::scoped_lock lock(mutex_);
    client_name_ = client_name;
}

std::string McpHandler::caller_name() {
    const std::scoped_lock lock(mutex_);
    return agent_name(client_name_);
}

void McpHandler::join_agent(const std::string& name) {
    const std::scoped_lock lock(mutex_);
    if (!agent_) {
        agent_ = std::make_unique<AgentSession>(name, context_);
    }
}

const nlohmann::json& McpHandler::list_tools() const {
    return ToolTable::get().tools_json();
}

namespace {

// The arguments with the command's name under "type"; an error for a call that is refused.
Result<nlohmann::json, RpcError> command_object(const std::string& tool_name,
                                                std::optional<nlohmann::json> arguments) {
    const std::string* command_name = ToolTable::get().command_for(tool_name);
    if (command_name == nullptr) {
        return fail(RpcError{INVALID_PARAMS, "no tool named " + tool_name, std::nullopt});
    }
    nlohmann::json command = arguments ? std::move(*arguments) : nlohmann::json::object();
    if (command.contains("type")) {
        return fail(RpcError{INVALID_PARAMS,
                             "the arguments have no `type`: the tool's name names the command",
                             std::nullopt});
    }
    command["type"] = *command_name;
    return command;
}

std::optional<RpcResult> call_result(std::optional<CallOutcome> outcome) {
    if (!outcome) {
        return std::nullopt;
    }
    return RpcResult(tool_result(std::move(*outcome)));
}

}  // namespace

McpHandler::Caller McpHandler::begin_call(McpContext& context) {
    Caller caller{.name = caller_name()};
    {
        const std::scoped_lock lock(mutex_);
        caller.touched = !agent_ || agent_->name() != caller.name;
    }
    // A name that no session holds lives on touches; the second one counts from the call's end.
    if (caller.touched) {
        context.agents().touch(caller.name, std::chrono::steady_clock::now());
    }
    return caller;
}

void McpHandler::end_call(McpContext& context, const Caller& caller) {
    if (caller.touched) {
        context.agents().touch(caller.name, std::chrono::steady_clock::now());
    }
}

// Kept to the wait: GCC 12 mishandles some temporaries inside coroutines.
boost::asio::awaitable<std::optional<RpcResult>> McpHandler::call_tool(
    std::string tool_name, std::optional<nlohmann::json> arguments, CancelSignal& cancel) {
    auto command = command_object(tool_name, std::move(arguments));
    if (!command) {
        co_return RpcResult(fail(std::move(command).error()));
    }
    const auto context = context_.lock();
    if (!context) {
        co_return call_result(CallOutcome(CallFailure::Absent));
    }
    const Caller caller = begin_call(*context);
    auto outcome =
        co_await call_agent(*context, caller.name, std::move(*command), call_timeout_, cancel);
    end_call(*context, caller);
    co_return call_result(std::move(outcome));
}

}  // namespace norva::mcp
