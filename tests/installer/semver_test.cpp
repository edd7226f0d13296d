#include "installer/semver.hpp"

#include <gtest/gtest.h>

namespace norva::installer {
namespace {

SemVer version(std::string_view text) {
    auto parsed = parse_semver(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(SemVer{});
}

TEST(SemVer, OrdersReleasesByPrecedence) {
    // Each is below the next.
    const char* ascending[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                               "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                               "1.0.1",        "1.10.0",        "2.0.0-0",          "2.0.0"};
    for (std::size_t index = 1; index < std::size(ascending); ++index) {
        EXPECT_LT(version(ascending[index - 1]), version(ascending[index]))
            << ascending[index - 1] << " < " << ascending[index];
    }
    EXPECT_EQ(version("1.4.0+7"), version("1.4.0"));
    EXPECT_FALSE(version("1.4.0+7").is_pre_release());
    EXPECT_TRUE(version("1.3.0-rc.1").is_pre_release());
    EXPECT_EQ(version("1.3.0-rc.1+build.5").text(), "1.3.0-rc.1+build.5");
}

TEST(SemVer, RefusesWhatIsNoVersion) {
    for (const char* text : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+",
                             "a.b.c", "1.2.3-be ta", "-1.2.3", "1..3"}) {
        EXPECT_FALSE(parse_semver(text)) << text;
    }
}

}  // namespace
}  // namespace norva::installer
