#include "installer/update_manager.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "installer/installer_log.hpp"
#include "platform/process.hpp"
#include "platform/program_file.hpp"
#include "tests/support/temporary_folder.hpp"

namespace norva::installer {
namespace {

// SHA-256 of "x".
constexpr std::string_view X_SHA256 =
    "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881";

// The manager here only reads its installation and its packages folder.
struct NoSource final : UpdateSource {
    InstallerResult<Feed> fetch_feed(std::string_view, const InstalledPackage&,
                                     std::string_view) override {
        return Feed{};
    }
    InstallerResult<void> download_package(const FeedEntry&, const platform::Path&,
                                           ProgressSender) override {
        return fail(text_error("no packages here"));
    }
};

// Keeps the installer's records while it lives.
struct KeptRecords final : Logger {
    struct Kept {
        LogLevel level;
        std::string target;
        std::string message;
    };
    std::vector<Kept> records;
    Logger* before = set_logger(this);

    KeptRecords() = default;
    KeptRecords(const KeptRecords&) = delete;
    KeptRecords& operator=(const KeptRecords&) = delete;
    ~KeptRecords() override { set_logger(before); }

    bool enabled(LogLevel, std::string_view) const override { return true; }
    void log(const LogRecord& record) override {
        records.push_back({record.level, std::string(record.target), std::string(record.message)});
    }
    void flush() override {}
};

struct Installed {
    test::TemporaryFolder folder;
    std::unique_ptr<UpdateManager> manager;

    Installed() {
        folder.write("install.json", install_json(*parse_semver("1.0.0"), "linux-x64"));
        folder.write("packages/1.1.0.partial", "x");
        // An update program that notes how it was started.
        folder.write("norva-update", "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/started\"\n");
        EXPECT_TRUE(platform::mark_executable(folder / "norva-update"));
        manager = std::make_unique<UpdateManager>(*Installation::at(folder.path(), "norva-helper"),
                                                  std::make_unique<NoSource>());
        const FeedEntry release{"NorvaHelper", "1.1.0", "full", "p", std::string(X_SHA256), 1};
        EXPECT_TRUE(PackageStore(folder / "packages").keep(release, *parse_semver("1.1.0")));
    }
};

TEST(UpdateManager, HandsThePendingReleaseToTheUpdateProgramAndEnds) {
    if (platform::executable_path()->extension() == ".exe") {
        GTEST_SKIP() << "the stand-in update program is a shell script";
    }
    Installed installed;
    const auto pending = installed.manager->pending_update();
    ASSERT_TRUE(pending);
    const std::vector<std::string> arguments{"--port", "47801", "two words"};
    EXPECT_EXIT(installed.manager->apply_and_restart(*pending, arguments),
                testing::ExitedWithCode(0), "");
    for (int look = 0; look < 200 && !std::filesystem::exists(installed.folder / "started");
         ++look) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string started = installed.folder.read("started");
    EXPECT_TRUE(started.starts_with("--apply 1.1.0 --wait ")) << started;
    EXPECT_TRUE(started.ends_with(" -- --port 47801 two words\n")) << started;
}

TEST(UpdateManager, KeepsRunningWhenThePackageIsGone) {
    Installed installed;
    const auto pending = installed.manager->pending_update();
    ASSERT_TRUE(pending);
    std::filesystem::remove(installed.folder / "packages" / "1.1.0.package");
    const KeptRecords kept;
    const InstallerError failure = installed.manager->apply_and_restart(*pending, {});
    EXPECT_EQ(failure.kind, InstallerError::Kind::FileNotFound);
    ASSERT_EQ(kept.records.size(), 1U);
    EXPECT_EQ(kept.records[0].level, LogLevel::Error);
    EXPECT_EQ(kept.records[0].target, log_target::UPDATE_MANAGER);
    EXPECT_TRUE(kept.records[0].message.starts_with("Package does not exist on disk: '"))
        << kept.records[0].message;
    EXPECT_EQ(installed.manager->pending_update(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(installed.folder / "started"));
}

}  // namespace
}  // namespace norva::installer
