#include "helper/update/feed_source.hpp"

#include <gtest/gtest.h>

#include "helper/update/error_kind.hpp"
#include "tests/support/temporary_folder.hpp"

namespace norva {
namespace {

using installer::Feed;
using installer::FeedEntry;
using installer::InstallerError;

FeedEntry entry(std::string version, std::string name, std::string type = "full") {
    return {"NorvaHelper",   std::move(version),   std::move(type),
            std::move(name), std::string(64, 'a'), 10};
}

using Answer = Result<platform::HttpAnswer, platform::HttpFailure>;

// A source whose every request fails unreachable, or gets `status` when one is given; the URLs
// asked for go to `asked`.
FeedSource source(UpdateChannel channel, std::vector<std::string>* asked = nullptr,
                  std::optional<int> status = std::nullopt) {
    const auto http = [&](const char* url) {
        return installer::HttpSource(url, std::chrono::seconds(1), std::nullopt,
                                     [asked, status](const platform::HttpGet& request) -> Answer {
                                         if (asked) {
                                             asked->push_back(request.url);
                                         }
                                         if (status) {
                                             return platform::HttpAnswer{.status = *status};
                                         }
                                         return fail(platform::HttpFailure{.message = "refused"});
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

TEST(FeedSource, AsksForTheBetaFeedOnlyOnTheBetaChannelAndReportsTheStableFailure) {
    std::vector<std::string> asked;
    testing::internal::CaptureStderr();
    const auto stable = source(UpdateChannel::Stable, &asked).fetch_feed("linux-x64", {}, "");
    ASSERT_FALSE(stable);
    EXPECT_EQ(asked, std::vector<std::string>{"https://f/stable/releases.linux-x64.json"});

    asked.clear();
    const auto beta = source(UpdateChannel::Beta, &asked).fetch_feed("linux-x64", {}, "");
    ASSERT_FALSE(beta);
    EXPECT_NE(to_string(beta.error()).find("https://f/stable/"), std::string::npos);
    EXPECT_EQ(asked, (std::vector<std::string>{"https://f/stable/releases.linux-x64.json",
                                               "https://f/beta/releases.linux-x64.json"}));
    // Two failed feeds are one failure, told by the caller.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(FeedSource, APackageThatTheServerLacksIsReportedAsMissing) {
    std::vector<std::string> asked;
    const test::TemporaryFolder folder;
    const auto missing =
        source(UpdateChannel::Stable, &asked, 404)
            .download_package(entry("1.2.0", "p-1.2.0.pkg"), folder / "1.2.0.partial", nullptr);
    ASSERT_FALSE(missing);
    EXPECT_EQ(asked, std::vector<std::string>{"https://f/packages/p-1.2.0.pkg"});
    EXPECT_EQ(to_string(updater::error_kind(missing.error())),
              "update package p-1.2.0.pkg not found (incomplete release or broken redirect)");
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
