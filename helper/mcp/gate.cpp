#include "helper/mcp/gate.hpp"

#include "helper/app/data_folder.hpp"
#include "helper/app/security.hpp"
#include "helper/server/request_check.hpp"

namespace norva::mcp {
namespace {

// A value with other bytes counts as missing, as in a WebSocket opening.
std::optional<std::string_view> visible(std::optional<std::string_view> value) {
    return value ? server::header_value(*value) : std::nullopt;
}

std::optional<std::string_view> bearer_token(std::optional<std::string_view> authorization) {
    constexpr std::string_view scheme = "Bearer ";
    if (!authorization || !authorization->starts_with(scheme)) {
        return std::nullopt;
    }
    std::string_view token = authorization->substr(scheme.size());
    while (!token.empty() && (token.front() == ' ' || token.front() == '\t')) {
        token.remove_prefix(1);
    }
    while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) {
        token.remove_suffix(1);
    }
    return token;
}

}  // namespace

std::string_view refusal_name(McpRefusal refusal) {
    switch (refusal) {
        case McpRefusal::BadHost:
            return "BadHost";
        case McpRefusal::Origin:
            return "Origin";
        case McpRefusal::BadToken:
            return "BadToken";
        case McpRefusal::NoToken:
            return "NoToken";
    }
    return "BadToken";
}

unsigned refusal_status(McpRefusal refusal) {
    return refusal == McpRefusal::BadHost || refusal == McpRefusal::Origin ? 403 : 401;
}

std::optional<McpRefusal> check_request(const RequestHead& head, std::uint16_t port,
                                        const platform::Path& data_folder) {
    if (!server::host_allowed(port, visible(head.host))) {
        return McpRefusal::BadHost;
    }
    if (head.has_origin) {
        return McpRefusal::Origin;
    }
    const auto expected = security::read_token(data_folder, app::MCP_TOKEN_FILE);
    if (!expected) {
        return McpRefusal::NoToken;
    }
    const auto presented = bearer_token(visible(head.authorization));
    if (!presented || !security::constant_time_equal(*presented, *expected)) {
        return McpRefusal::BadToken;
    }
    return std::nullopt;
}

bool path_is_mcp(std::string_view target) {
    return target.substr(0, target.find('?')) == "/mcp";
}

}  // namespace norva::mcp
