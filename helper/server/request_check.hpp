// Which route a WebSocket opening asks for, and whether the helper lets it in: the Host, the
// Origin, the path and the session token. Pure functions of the request and the configuration.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace norva::server {

enum class RouteKind { Probe, Pair, Session, Control };

enum class HandshakeRefusal { BadHost, BadOrigin, UnknownPath, BadToken };

std::string_view refusal_name(HandshakeRefusal refusal);

// How the first bytes of a connection say what it is for.
enum class RequestClass { Mcp, SessionSocket, Socket };

inline constexpr std::size_t PEEK_LIMIT = 64;
inline constexpr std::size_t PEEK_MINIMUM = 13;

RequestClass classify_request(std::string_view first_bytes);

// "127.0.0.1:<port>" or "localhost:<port>", byte for byte.
bool host_allowed(std::uint16_t port, std::optional<std::string_view> host);

// The first "token=" item of the query must hold the token; compared in constant time.
bool query_token_matches(std::optional<std::string_view> query, std::string_view session_token);

struct RequestHead {
    std::string_view target;
    // The first value of each header, or nothing when absent or holding a byte that is neither
    // visible ASCII nor a tab.
    std::optional<std::string_view> host;
    std::optional<std::string_view> origin;
};

struct CheckConfig {
    std::uint16_t port = 0;
    std::span<const std::string> allowed_origins;
    std::string_view session_token;
};

std::variant<RouteKind, HandshakeRefusal> check_request(const RequestHead& request,
                                                        const CheckConfig& config);

// A header value as the check sees it.
std::optional<std::string_view> header_value(std::string_view raw);

// Turns the control bytes in the values of a request head's Host and Origin lines into 0x80, a
// byte that the HTTP parser takes and `header_value` refuses: such a value then counts as absent,
// and the request is refused and logged, instead of the whole head failing to parse unheard.
// `head` may be cut short anywhere; a final CR is left for the LF that may follow.
void neutralise_control_bytes(std::span<char> head);

// The refusal answer, byte for byte.
inline constexpr std::string_view REFUSAL_ANSWER =
    "HTTP/1.1 403 Forbidden\r\nx-norva-helper: norva-helper\r\n\r\n";

}  // namespace norva::server
