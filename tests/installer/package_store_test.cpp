#include "installer/package_store.hpp"

#include <gtest/gtest.h>

#include "installer/installation.hpp"
#include "installer/update_program.hpp"
#include "tests/support/temporary_folder.hpp"

namespace norva::installer {
namespace {

// SHA-256 of "new helper\n", from sha256sum.
constexpr std::string_view NEW_HELPER_SHA256 =
    "3bdc2814265aa22133f429c4ecf438dfbc4a82bd1bb9f02002454811628f84c9";

// SHA-256 of "x".
constexpr std::string_view X_SHA256 =
    "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881";

SemVer version(std::string_view text) {
    return *parse_semver(text);
}

FeedEntry entry(std::string_view text, std::string_view contents, std::string sha256) {
    return {"NorvaHelper",      std::string(text), "full",
            "whatever/../name", std::move(sha256), contents.size()};
}

struct Installed {
    test::TemporaryFolder folder;
    Installation installation;

    Installed() {
        folder.write("install.json", install_json(version("1.0.0"), "linux-x64"));
        folder.write("norva-helper", "old helper\n");
        folder.write("packages/.keep", "");
        installation = *Installation::at(folder.path(), "norva-helper");
    }
};

TEST(PackageStore, KeepsADownloadOnlyWhenItsSizeAndDigestMatch) {
    Installed installed;
    PackageStore store(installed.installation.packages());
    const std::string sha = std::string(NEW_HELPER_SHA256);

    installed.folder.write("packages/1.1.0.partial", "new helper\n");
    auto wrong = store.keep(entry("1.1.0", "new helper\n", std::string(64, 'a')), version("1.1.0"));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind, InstallerError::Kind::ChecksumMismatch);
    EXPECT_FALSE(std::filesystem::exists(store.partial_path(version("1.1.0"))));
    EXPECT_EQ(store.newest_after(version("1.0.0")), std::nullopt);

    installed.folder.write("packages/1.1.0.partial", "new helper, longer\n");
    auto longer = store.keep(entry("1.1.0", "new helper\n", sha), version("1.1.0"));
    ASSERT_FALSE(longer);
    EXPECT_EQ(to_string(longer.error()),
              "Size did not match for 1.1.0.partial (expected 11, actual 19)");
}

TEST(PackageStore, OffersTheNewestKeptReleaseAboveTheRunningOne) {
    Installed installed;
    PackageStore store(installed.installation.packages());
    for (const char* kept : {"0.9.0", "1.1.0", "1.2.0-rc.1"}) {
        installed.folder.write(std::string("packages/") + kept + ".partial", "x");
        ASSERT_TRUE(store.keep(entry(kept, "x", std::string(X_SHA256)), version(kept)));
    }
    // A package without its record is no release.
    installed.folder.write("packages/3.0.0.package", "x");
    EXPECT_EQ(store.newest_after(version("1.0.0"))->version, "1.2.0-rc.1");
    EXPECT_EQ(store.newest_after(version("1.2.0")), std::nullopt);
    store.discard_up_to(version("1.1.0"));
    EXPECT_FALSE(std::filesystem::exists(store.package_path(version("0.9.0"))));
    EXPECT_TRUE(std::filesystem::exists(store.package_path(version("1.2.0-rc.1"))));
}

TEST(UpdateProgram, SwapsTheHelperAndItsVersionInOneMoveEach) {
    Installed installed;
    PackageStore store(installed.installation.packages());
    installed.folder.write("packages/1.1.0.partial", "x");
    ASSERT_TRUE(store.keep(entry("1.1.0", "x", std::string(X_SHA256)), version("1.1.0")));

    // A release that is not kept leaves the helper as it was.
    EXPECT_FALSE(swap_in(installed.installation, version("1.5.0")));
    EXPECT_EQ(installed.folder.read("norva-helper"), "old helper\n");
    EXPECT_EQ(Installation::at(installed.folder.path(), "norva-helper")->version, version("1.0.0"));

    ASSERT_TRUE(swap_in(installed.installation, version("1.1.0")));
    EXPECT_EQ(installed.folder.read("norva-helper"), "x");
    EXPECT_EQ(Installation::at(installed.folder.path(), "norva-helper")->version, version("1.1.0"));
    EXPECT_FALSE(std::filesystem::exists(store.package_path(version("1.1.0"))));
    EXPECT_FALSE(std::filesystem::exists(installed.folder / "norva-helper.new"));
}

TEST(Installation, NeedsAValidInstallFileBesideTheHelper) {
    test::TemporaryFolder folder;
    for (const char* text : {"", "{}", R"({"id":"NorvaHelper","version":"1.2","channel":"x"})",
                             R"({"id":"Other","version":"1.2.0","channel":"x"})",
                             R"({"id":"NorvaHelper","version":"1.2.0","channel":"../x"})"}) {
        folder.write("install.json", text);
        auto found = Installation::at(folder.path(), "norva-helper");
        ASSERT_FALSE(found) << text;
        EXPECT_EQ(found.error().kind, InstallerError::Kind::NotInstalled);
    }
}

}  // namespace
}  // namespace norva::installer
