// The token files of the data folder as the MCP gate and the bridge read them.

#include "helper/app/security.hpp"

#include <gtest/gtest.h>

#include "tests/support/temporary_folder.hpp"

namespace norva {
namespace {

TEST(TokenFile, HoldsExactlyThirtyTwoHexDigitsBetweenWhiteSpace) {
    const std::string digits = "0123456789abcdefABCDEF0123456789";
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {digits, digits},
        {digits + "\n", digits},
        {" \t" + digits + "\r\n", digits},
        {"\u00A0" + digits + "\u3000", digits},
        {digits.substr(1), std::nullopt},
        {digits + "0", std::nullopt},
        {"g" + digits.substr(1), std::nullopt},
        {digits.substr(0, 16) + " " + digits.substr(16), std::nullopt},
        {"", std::nullopt},
        {digits + "\xFF", std::nullopt},
    };
    test::TemporaryFolder folder;
    for (const auto& [contents, token] : cases) {
        folder.write("mcp-token", contents);
        EXPECT_EQ(security::read_token(folder.path(), "mcp-token"), token) << contents;
    }
    EXPECT_EQ(security::read_token(folder.path(), "no-such-token"), std::nullopt);
}

}  // namespace
}  // namespace norva
