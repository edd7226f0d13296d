// The handshake's own rules, apart from the WebSocket server that parses the request.

#include "helper/server/request_check.hpp"

#include <algorithm>
#include <cctype>

#include "base/text.hpp"
#include "helper/app/security.hpp"

namespace norva::server {

std::string_view refusal_name(HandshakeRefusal refusal) {
    switch (refusal) {
        case HandshakeRefusal::BadHost:
            return "BadHost";
        case HandshakeRefusal::BadOrigin:
            return "BadOrigin";
        case HandshakeRefusal::UnknownPath:
            return "UnknownPath";
        case HandshakeRefusal::BadToken:
            return "BadToken";
    }
    return "BadHost";
}

RequestClass classify_request(std::string_view bytes) {
    const std::size_t blank = bytes.find(' ');
    if (blank == std::string_view::npos) {
        return RequestClass::Socket;
    }
    const std::string_view after = bytes.substr(blank + 1);
    if (after.size() >= 5 && after.substr(0, 4) == "/mcp" && (after[4] == ' ' || after[4] == '?')) {
        return RequestClass::Mcp;
    }
    if (blank == 3 && bytes.substr(0, 3) == "GET" && bytes.size() >= PEEK_MINIMUM &&
        after.substr(0, 8) == "/session" && (after[8] == ' ' || after[8] == '?')) {
        return RequestClass::SessionSocket;
    }
    return RequestClass::Socket;
}

bool host_allowed(std::uint16_t port, std::optional<std::string_view> host) {
    if (!host) {
        return false;
    }
    return *host == concat("127.0.0.1:", port) || *host == concat("localhost:", port);
}

bool query_token_matches(std::optional<std::string_view> query, std::string_view session_token) {
    if (!query || query->empty()) {
        return false;
    }
    for (const std::string_view item : split(*query, '&')) {
        if (item.size() < 6 || item.substr(0, 6) != "token=") {
            continue;
        }
        const std::string_view value = item.substr(6);
        return value.size() == session_token.size() &&
               security::constant_time_equal(value, session_token);
    }
    return false;
}

std::variant<RouteKind, HandshakeRefusal> check_request(const RequestHead& request,
                                                        const CheckConfig& config) {
    const std::size_t question = request.target.find('?');
    const std::string_view path = request.target.substr(0, question);
    std::optional<std::string_view> query;
    if (question != std::string_view::npos) {
        query = request.target.substr(question + 1);
    }
    if (!host_allowed(config.port, request.host)) {
        return HandshakeRefusal::BadHost;
    }
    if (!request.origin || std::ranges::find(config.allowed_origins, *request.origin) ==
                               config.allowed_origins.end()) {
        return HandshakeRefusal::BadOrigin;
    }
    RouteKind route;
    if (path == "/probe") {
        return RouteKind::Probe;
    } else if (path == "/pair") {
        return RouteKind::Pair;
    } else if (path == "/session") {
        route = RouteKind::Session;
    } else if (path == "/control") {
        route = RouteKind::Control;
    } else {
        return HandshakeRefusal::UnknownPath;
    }
    if (!query_token_matches(query, config.session_token)) {
        return HandshakeRefusal::BadToken;
    }
    return route;
}

std::optional<std::string_view> header_value(std::string_view raw) {
    const bool printable = std::ranges::all_of(raw, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
    });
    if (!printable) {
        return std::nullopt;
    }
    return raw;
}

}  // namespace norva::server

namespace norva::server {

namespace {

bool names_checked_field(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    const std::string_view name = line.substr(0, colon);
    const auto is = [&](std::string_view wanted) {
        return name.size() == wanted.size() && std::ranges::equal(name, wanted, [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) == b;
               });
    };
    return is("host") || is("origin");
}

}  // namespace

void neutralise_control_bytes(std::span<char> head) {
    std::size_t start = head.size();
    // The request line comes first and is left alone.
    for (std::size_t i = 0; i < head.size(); ++i) {
        if (head[i] == '\n') {
            start = i + 1;
            break;
        }
    }
    while (start < head.size()) {
        std::size_t end = start;
        while (end < head.size() && head[end] != '\n') {
            ++end;
        }
        const std::string_view line(head.data() + start, end - start);
        if (names_checked_field(line)) {
            for (std::size_t i = start + line.find(':') + 1; i < end; ++i) {
                const auto byte = static_cast<unsigned char>(head[i]);
                const bool line_end = byte == '\r' && (i + 1 == end);
                if ((byte < 0x20 && byte != '\t' && !line_end) || byte == 0x7F) {
                    head[i] = static_cast<char>(0x80);
                }
            }
        }
        start = end + 1;
    }
}

}  // namespace norva::server
