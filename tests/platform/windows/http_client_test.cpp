#include "platform/http_client.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace norva::platform {
namespace {

// Port 1, where nothing listens, refuses the connection.
TEST(HttpClient, AFailureGivesTheSystemsTextBesideItsNumber) {
    const auto answer = http_get({.url = "http://127.0.0.1:1/",
                                  .timeout = std::chrono::milliseconds(5'000),
                                  .size_limit = 1'000});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, HttpFailure::Kind::Transport);
    // The step, the system's words and WinHTTP's number: "<step>: <text> (12029)".
    EXPECT_TRUE(
        std::regex_search(answer.error().message, std::regex(": [A-Za-z][^:]+ \\(120\\d\\d\\)$")))
        << answer.error().message;
    EXPECT_EQ(answer.error().message.find("no text"), std::string::npos) << answer.error().message;
}

}  // namespace
}  // namespace norva::platform
