#include "platform/desktop.hpp"

#include <gtest/gtest.h>

namespace norva::platform {
namespace {

TEST(Browser, OpensOnlyWebAddresses) {
    EXPECT_TRUE(is_web_address("https://www.norva.invalid/app#pair=12345678"));
    EXPECT_TRUE(is_web_address("HTTP://localhost:5173/app"));
    for (const char* address : {"file:///etc/passwd", "javascript:alert(1)", "-h", "/usr/bin/xterm",
                                "https://", "", "ftp://example.invalid", "httpx://a"}) {
        EXPECT_FALSE(is_web_address(address)) << address;
        const auto opened = open_in_browser(address);
        ASSERT_FALSE(opened) << address;
        EXPECT_EQ(opened.error(), "only http and https addresses are opened")
            << "the address is never repeated";
    }
}

}  // namespace
}  // namespace norva::platform
