#include "installer/http_source.hpp"

#include <gtest/gtest.h>

#include <map>

#include "tests/support/temporary_folder.hpp"

namespace norva::installer {
namespace {

using platform::HttpAnswer;
using platform::HttpFailure;
using platform::HttpGet;

// A server of fixed answers by URL; bodies go out in pieces of `piece` bytes.
struct FakeServer {
    struct Page {
        int status = 200;
        std::string body;
        std::optional<std::string> location;
    };
    std::map<std::string, Page> pages;
    std::vector<std::string> asked;
    std::size_t piece = 5;

    HttpSource::Client client() {
        return [this](const HttpGet& request) -> Result<HttpAnswer, HttpFailure> {
            asked.push_back(request.url);
            const auto found = pages.find(request.url);
            if (found == pages.end()) {
                return fail(HttpFailure{HttpFailure::Kind::Transport, "refused"});
            }
            const Page& page = found->second;
            if (page.status == 200) {
                if (page.body.size() > request.size_limit) {
                    return fail(HttpFailure{HttpFailure::Kind::TooLarge, "too large"});
                }
                for (std::size_t at = 0; at < page.body.size(); at += piece) {
                    const std::string_view part = std::string_view(page.body).substr(at, piece);
                    request.on_body(as_byte_view(part));
                    request.on_progress(at + part.size(), page.body.size());
                }
            }
            return HttpAnswer{page.status, page.location};
        };
    }
};

FeedEntry entry(std::string name, std::uint64_t size) {
    return {"NorvaHelper", "1.0.0", "full", std::move(name), std::string(64, 'a'), size};
}

TEST(HttpSource, FollowsRedirectsOnlyToHttpsOrThisComputer) {
    FakeServer server;
    server.pages["https://feed.example/stable/releases.linux-x64.json"] = {
        302, "", "https://mirror.example/releases.json"};
    server.pages["https://mirror.example/releases.json"] = {200, R"({"Assets":[{"Version":"1"}]})"};
    server.pages["https://feed.example/beta/releases.linux-x64.json"] = {
        301, "", "http://mirror.example/releases.json"};
    const HttpSource stable("https://feed.example/stable/", std::chrono::seconds(1), std::nullopt,
                            server.client());
    const HttpSource beta("https://feed.example/beta", std::chrono::seconds(1), std::nullopt,
                          server.client());

    auto feed = stable.fetch_feed("linux-x64");
    ASSERT_TRUE(feed);
    EXPECT_EQ(feed->at(0).version, "1");

    auto refused = beta.fetch_feed("linux-x64");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, InstallerError::Kind::Url);
    EXPECT_EQ(server.asked.back(), "https://feed.example/beta/releases.linux-x64.json");
}

TEST(HttpSource, DownloadsInFivePercentStepsAndStopsAtTheStatedSize) {
    test::TemporaryFolder folder;
    FakeServer server;
    server.pages["https://feed.example/packages/a.pkg"] = {200, std::string(40, 'x')};
    server.pages["https://feed.example/packages/gone.pkg"] = {404, ""};
    const HttpSource packages("https://feed.example/packages", std::chrono::seconds(1),
                              std::nullopt, server.client());

    std::vector<std::int16_t> progress;
    const auto record = [&](std::int16_t percent) { progress.push_back(percent); };
    ASSERT_TRUE(packages.download(entry("a.pkg", 40), folder / "a.partial", record));
    EXPECT_EQ(folder.read("a.partial"), std::string(40, 'x'));
    // 5-byte pieces of 40 are 12.5 % each.
    EXPECT_EQ(progress, (std::vector<std::int16_t>{10, 25, 35, 50, 60, 75, 85, 100}));

    auto oversized = packages.download(entry("a.pkg", 39), folder / "b.partial", record);
    ASSERT_FALSE(oversized);
    EXPECT_EQ(to_string(oversized.error()),
              "Size did not match for a.pkg (expected 39, actual more than 39)");

    auto missing = packages.download(entry("gone.pkg", 1), folder / "c.partial", record);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().status, 404);

    const std::size_t asked = server.asked.size();
    FeedEntry sizeless = entry("a.pkg", 1);
    sizeless.size.reset();
    EXPECT_FALSE(packages.download(sizeless, folder / "d.partial", record));
    EXPECT_EQ(server.asked.size(), asked) << "nothing is requested without a size";
}

TEST(HttpSource, TellsABrokenFeedByItsPositionAndATooLargeOneByItsSize) {
    FakeServer server;
    server.pages["https://feed.example/releases.x.json"] = {200, "{\n  \"Assets\": [,]\n}"};
    server.pages["https://feed.example/releases.big.json"] = {
        200, std::string(FEED_SIZE_LIMIT + 1, ' ')};
    const HttpSource source("https://feed.example", std::chrono::seconds(1), std::nullopt,
                            server.client());
    auto feed = source.fetch_feed("x");
    ASSERT_FALSE(feed);
    EXPECT_EQ(feed.error().kind, InstallerError::Kind::Json);
    EXPECT_EQ(feed.error().line, 2u);
    EXPECT_EQ(feed.error().column, 14u);
    // The position once, without the reader's own prefix.
    EXPECT_EQ(to_string(feed.error()),
              "syntax error while parsing value - unexpected ','; expected '[', '{', or a literal "
              "at line 2 column 14");

    auto big = source.fetch_feed("big");
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().kind, InstallerError::Kind::Json);
    EXPECT_EQ(to_string(big.error()), "releases.big.json is too large (more than 4194304 bytes)");
}

}  // namespace
}  // namespace norva::installer
