#include <gtest/gtest.h>

#include "helper/update/updater.hpp"

namespace norva {
namespace {

TEST(UpdateSettings, TakesASafeBaseAndAChannelFromTheEnvironment) {
    struct Case {
        std::optional<std::string_view> url;
        std::string base;
    };
    const std::string fallback = updater::settings_from(std::nullopt, std::nullopt).base_url;
    EXPECT_TRUE(fallback.starts_with("https://") && fallback.ends_with("/helper")) << fallback;
    const Case cases[] = {
        {"", fallback},
        {" \t\xe2\x80\x83 ", fallback},
        {" https://example.test/helper// ", "https://example.test/helper//"},
        {"http://LOCALHOST:8080/u", "http://LOCALHOST:8080/u"},
        {"http://127.1.2.3/u", "http://127.1.2.3/u"},
        {"http://[::1]/u", "http://[::1]/u"},
        {"http://example.test/u", fallback},
        {"https://example.test/u?", fallback},
        {"https://example.test/u#", fallback},
        {"ftp://example.test/u", fallback},
        {"not a url", fallback},
    };
    testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        EXPECT_EQ(updater::settings_from(c.url, std::nullopt).base_url, c.base) << *c.url;
    }
    (void)testing::internal::GetCapturedStderr();

    EXPECT_EQ(updater::settings_from(std::nullopt, " Beta ").channel, UpdateChannel::Beta);
    EXPECT_EQ(updater::settings_from(std::nullopt, "STABLE").channel, UpdateChannel::Stable);
    EXPECT_EQ(updater::settings_from(std::nullopt, "").channel, std::nullopt);
}

TEST(UpdateSettings, WarnsOfARefusedUrlFirstAndWithoutItsSecrets) {
    testing::internal::CaptureStderr();
    const UpdateSettings settings =
        updater::settings_from("http://user:pass@example.test/u?key=1", "Nightly");
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(settings.channel, std::nullopt);
    const std::size_t url = logged.find(
        "update: NORVA_UPDATE_URL=http://***@example.test/u?*** ignored: only https:// or "
        "http:// to a loopback address, without query or fragment\n");
    const std::size_t channel =
        logged.find("update: NORVA_UPDATE_CHANNEL=Nightly ignored: expected stable or beta\n");
    ASSERT_NE(url, std::string::npos) << logged;
    ASSERT_NE(channel, std::string::npos) << logged;
    EXPECT_LT(url, channel);
    EXPECT_EQ(logged.find("pass"), std::string::npos);
}

TEST(UpdateStart, AProgramOutsideAnInstallationRunsWithUpdatesDisabled) {
    testing::internal::CaptureStderr();
    const UpdateHandle handle =
        updater::start(updater::settings_from(std::nullopt, std::nullopt), {"--port", "47801"});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const UpdateState state = updater::status_snapshot(handle.view);
    ASSERT_TRUE(std::holds_alternative<update_state::Disabled>(state));
    EXPECT_TRUE(std::get<update_state::Disabled>(state).reason.starts_with("not installed: "));
    EXPECT_FALSE(handle.backend);
    EXPECT_TRUE(handle.restart_args.empty());
    // Not installed: no instance lock was looked at.
    ASSERT_TRUE(handle.instance_lock);
    EXPECT_EQ(*handle.instance_lock, nullptr);
}

}  // namespace
}  // namespace norva
