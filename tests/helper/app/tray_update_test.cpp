#include "helper/app/tray_update.hpp"

#include <gtest/gtest.h>

#include "helper/update/update_backend.hpp"

namespace norva {
namespace {

using installer::FeedEntry;
using installer::InstallerError;

// A manager with at most one downloaded release, whose apply always fails.
struct WaitingRelease final : UpdateBackend {
    std::optional<std::string> pending;
    int applied = 0;

    std::string current_version() override { return "1.0.0"; }
    installer::InstallerResult<std::optional<installer::FoundUpdate>> check() override {
        return std::optional<installer::FoundUpdate>();
    }
    installer::InstallerResult<void> download(const installer::FoundUpdate&,
                                              const installer::ProgressSender&) override {
        return {};
    }
    std::optional<FeedEntry> pending_update() override {
        if (!pending) {
            return std::nullopt;
        }
        return FeedEntry{"NorvaHelper", *pending, "full", "p", std::nullopt, std::nullopt};
    }
    InstallerError apply_and_restart(const FeedEntry&, std::span<const std::string>) override {
        ++applied;
        return {.kind = InstallerError::Kind::FileNotFound, .text = "/p/1.1.0.package"};
    }
};

// The refusal that restart_to_update logs, and the icon shown again after it.
std::string refusal(const UpdateHandle& updates) {
    std::vector<bool> shown;
    testing::internal::CaptureStderr();
    app::restart_to_update(updates, [&](bool visible) { shown.push_back(visible); });
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(shown, (std::vector<bool>{false, true}));
    const std::string prefix = "update: cannot restart to update: ";
    const std::size_t at = logged.find(prefix);
    return at == std::string::npos
               ? ""
               : logged.substr(at + prefix.size(), logged.find('\n', at) - at - prefix.size());
}

TEST(RestartToUpdate, RefusesUntilAReleaseWaitsAndNothingElseRuns) {
    EXPECT_EQ(refusal(UpdateHandle::disabled("off")), "updates are disabled");

    auto backend = std::make_shared<WaitingRelease>();
    UpdateHandle updates;
    updates.view.control = std::make_shared<UpdateControl>(update_state::Idle{});
    updates.backend = backend;
    EXPECT_EQ(refusal(updates), "no downloaded update to apply");

    backend->pending = "1.1.0";
    {
        const std::scoped_lock cycle(updates.view.control->cycle_lock());
        EXPECT_EQ(refusal(updates),
                  "an update check or download is running: try again when it ends");
    }
    updates.instance_lock = fail(std::string("cannot take the instance lock (denied)"));
    EXPECT_EQ(refusal(updates), "cannot take the instance lock (denied)");
    EXPECT_EQ(backend->applied, 0);

    updates.instance_lock = nullptr;
    EXPECT_EQ(refusal(updates), "File does not exist: /p/1.1.0.package");
    EXPECT_EQ(backend->applied, 1);
    EXPECT_TRUE(updates.view.control->cycle_lock().try_lock()) << "the busy lock is given back";
    updates.view.control->cycle_lock().unlock();
}

TEST(RestartToUpdate, ShowsTheItemWhileAReleaseWaitsAndGreysItDuringACycle) {
    UpdateMenuState menu;
    menu.follow(update_state::Ready{"1.1.0"});
    EXPECT_EQ(menu.restart_version, "1.1.0");
    EXPECT_TRUE(menu.restart_enabled);
    menu.follow(update_state::Downloading{"1.2.0", 40});
    EXPECT_EQ(menu.restart_version, "1.1.0");
    EXPECT_FALSE(menu.restart_enabled);
    menu.follow(update_state::Ready{"1.2.0"});
    EXPECT_EQ(menu.restart_version, "1.2.0");
    menu.follow(update_state::Failed{});
    EXPECT_EQ(menu.restart_version, std::nullopt);
}

}  // namespace
}  // namespace norva
