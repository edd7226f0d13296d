#include "installer/url.hpp"

#include <gtest/gtest.h>

namespace norva::installer {
namespace {

TEST(UpdateUrl, PermitsHttpsAndHttpToThisComputerOnly) {
    struct Case {
        const char* url;
        bool permitted;
    };
    const Case cases[] = {
        {"https://download.example/helper", true},
        {"HTTPS://download.example/helper", true},
        {"http://localhost:8080/feed", true},
        {"http://LocalHost/feed", true},
        {"http://127.1.2.3/feed", true},
        {"http://[::1]:9/feed", true},
        {"http://128.0.0.1/feed", false},
        {"http://localhost.example/feed", false},
        {"http://[::2]/feed", false},
        {"ftp://localhost/feed", false},
        {"file:///etc/passwd", false},
        {"https:///no-host", false},
        {"not a url", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_permitted_target(c.url), c.permitted) << c.url;
    }
}

TEST(UpdateUrl, MasksUserInformationAndQuery) {
    EXPECT_EQ(mask_url("https://user:secret@host.example/a?token=1#top"),
              "https://***@host.example/a?***#top");
    EXPECT_EQ(mask_url("https://host.example/a@b?"), "https://host.example/a@b?***");
    EXPECT_EQ(mask_url("https://host.example/plain"), "https://host.example/plain");
}

TEST(UpdateUrl, ResolvesARedirectAgainstTheUrlThatSentIt) {
    EXPECT_EQ(resolve_reference("https://a.example/helper/packages/x", "../mirror/x"),
              "https://a.example/helper/mirror/x");
    EXPECT_EQ(resolve_reference("https://a.example/p", "http://evil.example/x"),
              "http://evil.example/x");
}

}  // namespace
}  // namespace norva::installer
