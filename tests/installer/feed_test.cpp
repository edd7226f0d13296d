// The release feed's reader: what a hostile or broken server can send instead of a feed.

#include "installer/feed.hpp"

#include <gtest/gtest.h>

#include <string>

namespace norva::installer {
namespace {

TEST(Feed, TextThatIsNoFeedIsAJsonError) {
    const std::string cases[] = {
        "",
        "{\"Assets\":[",
        "[]",
        R"({"Assets":{}})",
        // Too large for a double: the reader throws another kind of error for it.
        R"({"Assets":[{"PackageId":"norva-helper","Size":1E400}]})",
    };
    for (const std::string& text : cases) {
        const auto feed = parse_feed(text);
        ASSERT_FALSE(feed) << text;
        EXPECT_EQ(feed.error().kind, InstallerError::Kind::Json) << text;
        EXPECT_EQ(to_string(feed.error()).find("json.exception"), std::string::npos)
            << to_string(feed.error());
    }
    // The reader tells no position of a number it cannot hold, and none is made up.
    EXPECT_EQ(to_string(parse_feed(cases[4]).error()), "number overflow parsing '1E400'");
}

TEST(Feed, AnEntryReadsBackAsItWasWritten) {
    const FeedEntry entry{.package_id = "norva-helper",
                          .version = "1.2.0",
                          .type = "full",
                          .file_name = "norva-helper-1.2.0-full.nupkg",
                          .sha256 = std::string(64, 'a'),
                          .size = 18446744073709551615ULL};
    const auto again = parse_entry(entry_json(entry));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, entry);
}

}  // namespace
}  // namespace norva::installer
