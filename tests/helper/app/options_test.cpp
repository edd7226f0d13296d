// The command line: what it accepts, its error texts, and the origins that follow from it.

#include "helper/app/options.hpp"

#include <gtest/gtest.h>

namespace norva::app {
namespace {

using Arguments = std::vector<std::string>;

TEST(Options, MalformedArgumentsGetTheirText) {
    const std::pair<Arguments, std::string> cases[] = {
        {{"--port"}, "--port needs a number"},
        {{"--port", "-1"}, "--port needs a number"},
        {{"--port", "++1"}, "--port needs a number"},
        {{"--port", "1e3"}, "--port needs a number"},
        {{"--port", "65536"}, "--port needs a number"},
        {{"--port", "0"}, "--port needs a number above 0"},
        {{"--app-url"}, "--app-url needs a URL"},
        {{"--allow-origin"}, "--allow-origin needs an origin"},
        {{"--port=80"}, "unknown argument --port=80"},
        {{"MCP"}, "unknown argument MCP"},
        {{"--app-url", "a\xFF"}, "argument a\uFFFD is not valid Unicode"},
    };
    for (const auto& [arguments, text] : cases) {
        EXPECT_EQ(parse_options(arguments).error(), text);
    }
}

TEST(Options, GivenOriginsReplaceTheDefaultsButTheProbeTriesBoth) {
    const auto options = parse_options(Arguments{"--allow-origin", "http://localhost:4173",
                                                 "--port", "+0080", "--app-url", "--port"});
    EXPECT_EQ(options->port, 80);
    EXPECT_EQ(options->app_url, "--port");
    EXPECT_EQ(options->allowed_origins, Arguments{"http://localhost:4173"});
    EXPECT_EQ(probe_origins(*options).front(), "http://localhost:4173");
    EXPECT_EQ(probe_origins(*options).size(), 6u);
}

TEST(Options, ThePageIsAllowedByItsOriginInAnyLetterCase) {
    EXPECT_TRUE(page_is_allowed(*parse_options({})));
    const std::pair<std::string, bool> cases[] = {{"HTTP://LocalHost:5173/app", true},
                                                  {"http://localhost:5173?a=b", true},
                                                  {"localhost:5173/app", false},
                                                  {"http://localhost:51730", false}};
    for (const auto& [url, allowed] : cases) {
        EXPECT_EQ(page_is_allowed(*parse_options(Arguments{"--app-url", url})), allowed) << url;
    }
}

TEST(Options, TheBridgeTakesAnyPortNumber) {
    EXPECT_EQ(*parse_mcp_port({}), 47800);
    EXPECT_EQ(*parse_mcp_port(Arguments{"--port", "+0080"}), 80);
    EXPECT_EQ(*parse_mcp_port(Arguments{"--port", "0"}), 0);
    for (const Arguments& arguments :
         {Arguments{"--port"}, Arguments{"-p", "1"}, Arguments{"--port", "1", "x"},
          Arguments{"--port", "65536"}}) {
        EXPECT_EQ(parse_mcp_port(arguments).error(), MCP_USAGE);
    }
}

}  // namespace
}  // namespace norva::app
