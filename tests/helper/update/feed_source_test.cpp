#include "helper/update/feed_source.hpp"

#include <gtest/gtest.h>

namespace norva {
namespace {

using installer::Feed;
using installer::FeedEntry;
using installer::InstallerError;

FeedEntry entry(std::string version, std::string name, std::string type = "full") {
    return {"NorvaHelper",   std::move(version),   std::move(type),
            std::move(name), std::string(64, 'a'), 10};
}

FeedSource source(UpdateChannel channel) {
    const auto http = [](const char* url) {
        return installer::HttpSource(
            url, std::chrono::seconds(1), std::nullopt,
            [](const platform::HttpGet&) -> Result<platform::HttpAnswer, platform::HttpFailure> {
                return fail(platform::HttpFailure{});
            });
    };
    return FeedSource("NorvaHelper", http("https://f/stable"), http("https://f/beta"),
                      http("https://f/packages"), channel);
}

std::vector<std::string> names(const Feed& feed) {
    std::vector<std::string> found;
    for (const FeedEntry& e : feed) {
        found.push_back(e.file_name);
    }
    return found;
}

TEST(FeedSource, KeepsOnlyThisProgramsCheckableReleasesForTheChannel) {
    FeedEntry other_package = entry("1.0.0", "other");
    other_package.package_id = "OtherHelper";
    FeedEntry cased_package = entry("1.0.0", "cased");
    cased_package.package_id = "NORVAHELPER";
    FeedEntry no_digest = entry("1.0.0", "no-digest");
    no_digest.sha256 = "12";
    FeedEntry no_size = entry("1.0.0", "no-size");
    no_size.size.reset();
    const Feed feed{
        entry("1.0.0", "stable"),
        entry("1.2.0-beta.1", "pre"),
        entry("1.2", "bad-version"),
        entry("1.1.0", "delta", "delta"),
        entry("1.1.0", "FULL", "FULL"),
        entry("1.0.0", "a b"),
        other_package,
        cased_package,
        no_digest,
        no_size,
    };
    EXPECT_EQ(names(source(UpdateChannel::Stable).filtered(feed)),
              (std::vector<std::string>{"stable", "delta", "FULL", "cased"}));
    EXPECT_EQ(names(source(UpdateChannel::Beta).filtered(feed)),
              (std::vector<std::string>{"stable", "pre", "FULL", "cased"}));
}

TEST(FeedSource, MergesTheBetaFeedBehindTheStableOneByFileName) {
    const FeedSource beta = source(UpdateChannel::Beta);
    const Feed merged = beta.merged(
        Feed{entry("1.0.0", "a.pkg"), entry("1.0.0", "a.pkg")},
        Feed{entry("1.1.0", "A.PKG"), entry("1.1.0", "b.pkg"), entry("1.1.0", "b.pkg")});
    EXPECT_EQ(names(merged), (std::vector<std::string>{"a.pkg", "a.pkg", "b.pkg"}));

    testing::internal::CaptureStderr();
    const InstallerError unreachable{.kind = InstallerError::Kind::Http, .text = "refused"};
    const InstallerError missing{.kind = InstallerError::Kind::Http, .status = 404};
    EXPECT_EQ(names(beta.merged(installer::Feed{entry("1.0.0", "s")}, fail(missing))),
              std::vector<std::string>{"s"});
    EXPECT_EQ(names(beta.merged(fail(unreachable), installer::Feed{entry("1.1.0", "b")})),
              std::vector<std::string>{"b"});
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(logged.find("beta feed unavailable"), std::string::npos);
    EXPECT_NE(logged.find("update: stable feed unavailable (network error: Http error: refused), "
                          "using beta\n"),
              std::string::npos);
}

TEST(FeedSource, RefusesAnUnsafeNameBeforeAnyRequest) {
    auto refused =
        source(UpdateChannel::Stable).download_package(entry("1.0.0", "../x"), "/nowhere", nullptr);
    ASSERT_FALSE(refused);
    EXPECT_EQ(to_string(refused.error()), "unsafe package name ../x");
}

TEST(FeedSource, NamesSafePackagesForUrls) {
    for (const std::string_view name : {"a", ".a", "a.", "norva-helper-1.2.0+7_full.nupkg"}) {
        EXPECT_TRUE(updater::is_safe_package_name(name)) << name;
    }
    for (const std::string_view name :
         {"", ".", "..", "...", "a..b", "a b", "a/b", "a\\b", "c:x", "a%2f", "\xc3\xa9"}) {
        EXPECT_FALSE(updater::is_safe_package_name(name)) << name;
    }
    EXPECT_TRUE(updater::is_safe_package_name(std::string(200, 'a')));
    EXPECT_FALSE(updater::is_safe_package_name(std::string(201, 'a')));
}

}  // namespace
}  // namespace norva
