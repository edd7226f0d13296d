// The handshake's rules and the look at a connection's first bytes.

#include "helper/server/request_check.hpp"

#include <gtest/gtest.h>

namespace norva::server {
namespace {

TEST(RequestCheck, ClassifiesByTheFirstBytes) {
    const std::string long_method(59, 'P');
    const std::pair<std::string, RequestClass> cases[] = {
        {"POST /mcp HTTP/1.1", RequestClass::Mcp},
        {"DELETE /mcp?x=1 HTTP/1.1", RequestClass::Mcp},
        {" /mcp HTTP/1.1", RequestClass::Mcp},
        {"POST /mcpx HTTP/1.1", RequestClass::Socket},
        {"POST /mcp/ HTTP/1.1", RequestClass::Socket},
        {"POST /mcp", RequestClass::Socket},
        {"POST /MCP HTTP/1.1", RequestClass::Socket},
        {"POST //mcp HTTP/1.1", RequestClass::Socket},
        {long_method + " /mcp ", RequestClass::Socket},
        {"GET /session?token=1 HTTP/1.1", RequestClass::SessionSocket},
        {"GET /session HTTP/1.1", RequestClass::SessionSocket},
        {"GET /sessions HTTP/1.1", RequestClass::Socket},
        {"get /session HTTP/1.1", RequestClass::Socket},
        {"GET  /session HTTP/1.1", RequestClass::Socket},
        {"GET /session", RequestClass::Socket},
        {"", RequestClass::Socket},
    };
    for (const auto& [bytes, expected] : cases) {
        EXPECT_EQ(classify_request(bytes.substr(0, PEEK_LIMIT)), expected) << bytes;
    }
}

TEST(RequestCheck, RefusesTheFirstRuleThatFails) {
    const std::string token = "0123456789abcdef0123456789abcdef";
    const std::vector<std::string> origins = {"http://localhost:5173", "null"};
    const CheckConfig config{47800, origins, token};
    const std::string good_query = "?token=" + token;
    using R = std::variant<RouteKind, HandshakeRefusal>;
    struct Case {
        std::string target;
        std::optional<std::string_view> host;
        std::optional<std::string_view> origin;
        R expected;
    };
    const std::string_view host = "127.0.0.1:47800";
    const std::string_view origin = "http://localhost:5173";
    const Case cases[] = {
        {"/probe?token=x", host, origin, RouteKind::Probe},
        {"/pair?anything", "localhost:47800", origin, RouteKind::Pair},
        {"/pair", "LOCALHOST:47800", origin, HandshakeRefusal::BadHost},
        {"/pair", "localhost", origin, HandshakeRefusal::BadHost},
        {"/pair", "127.0.0.1:047800", origin, HandshakeRefusal::BadHost},
        {"/pair", "[::1]:47800", origin, HandshakeRefusal::BadHost},
        {"/pair", std::nullopt, origin, HandshakeRefusal::BadHost},
        {"/pair", "evil:47800", "http://evil", HandshakeRefusal::BadHost},
        {"/nowhere", host, "http://evil", HandshakeRefusal::BadOrigin},
        {"/pair", host, "http://localhost:5173/", HandshakeRefusal::BadOrigin},
        {"/pair", host, "HTTP://localhost:5173", HandshakeRefusal::BadOrigin},
        {"/pair", host, std::nullopt, HandshakeRefusal::BadOrigin},
        {"/pair", host, "null", RouteKind::Pair},
        {"/sessionx" + good_query, host, origin, HandshakeRefusal::UnknownPath},
        {"/", host, origin, HandshakeRefusal::UnknownPath},
        {"/Session" + good_query, host, origin, HandshakeRefusal::UnknownPath},
        {"/session/" + good_query, host, origin, HandshakeRefusal::UnknownPath},
        {"/p%61ir", host, origin, HandshakeRefusal::UnknownPath},
        {"/session", host, origin, HandshakeRefusal::BadToken},
        {"/session?", host, origin, HandshakeRefusal::BadToken},
        {"/session?token=" + token.substr(1), host, origin, HandshakeRefusal::BadToken},
        {"/session?token=0123456789ABCDEF0123456789ABCDEF", host, origin,
         HandshakeRefusal::BadToken},
        {"/session?token=%30123456789abcdef0123456789abcdef", host, origin,
         HandshakeRefusal::BadToken},
        {"/session?Token=" + token, host, origin, HandshakeRefusal::BadToken},
        {"/session?x=1&&token=" + token, host, origin, RouteKind::Session},
        {"/control" + good_query + "&token=wrong", host, origin, RouteKind::Control},
        {"/control?token=wrong&token=" + token, host, origin, HandshakeRefusal::BadToken},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(check_request({c.target, c.host, c.origin}, config), c.expected) << c.target;
    }
}

TEST(RequestCheck, HeaderValuesWithOtherBytesCountAsAbsent) {
    EXPECT_EQ(header_value("a\tb c"), "a\tb c");
    EXPECT_FALSE(header_value("a\x7f"));
    EXPECT_FALSE(header_value("\xC3\xA9"));
}

TEST(RequestCheck, ControlBytesOfHostAndOriginBecomeBytesTheParserTakes) {
    const auto neutralised = [](std::string head) {
        neutralise_control_bytes(head);
        return head;
    };
    const std::string high(1, '\x80');
    // Only the values of Host and Origin change, whatever the case of their names; the line ends
    // stay, a tab stays, and a CR that may yet meet its LF stays.
    EXPECT_EQ(neutralised("GET /\x01 HTTP/1.1\r\nHOST: a\x01"
                          "b\tc\r\nX-Other: \x02\r\n"),
              "GET /\x01 HTTP/1.1\r\nHOST: a" + high + "b\tc\r\nX-Other: \x02\r\n");
    EXPECT_EQ(neutralised("GET / HTTP/1.1\r\norigin: o\x7f\ro\r\nHost: h\r"),
              "GET / HTTP/1.1\r\norigin: o" + high + high + "o\r\nHost: h\r");
    EXPECT_EQ(neutralised("GET / HTTP/1.1\r\nHostname: \x01\r\n"),
              "GET / HTTP/1.1\r\nHostname: \x01\r\n");
    EXPECT_FALSE(header_value("a" + high));
}

}  // namespace
}  // namespace norva::server
