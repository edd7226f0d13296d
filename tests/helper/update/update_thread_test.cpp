#include "helper/update/update_thread.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <stdexcept>
#include <thread>

#include "helper/update/update_handle.hpp"

namespace norva {
namespace {

using installer::FeedEntry;
using installer::InstallerError;

// A manager whose answers the test sets; it records the downloads it was asked for.
struct FakeBackend final : UpdateBackend {
    std::optional<std::string> offered;
    std::optional<std::string> pending;
    std::optional<InstallerError> check_failure;
    std::optional<InstallerError> download_failure;
    std::vector<std::int16_t> progress;
    std::vector<std::string> downloads;
    bool panics = false;

    std::string current_version() override { return "1.0.0"; }

    installer::InstallerResult<std::optional<installer::FoundUpdate>> check() override {
        if (panics) {
            throw std::runtime_error("the feed reader broke");
        }
        if (check_failure) {
            return fail(*check_failure);
        }
        if (!offered) {
            return std::optional<installer::FoundUpdate>();
        }
        return std::optional(installer::FoundUpdate{
            FeedEntry{"NorvaHelper", *offered, "full", "p", std::nullopt, std::nullopt},
            *installer::parse_semver(*offered)});
    }

    installer::InstallerResult<void> download(const installer::FoundUpdate& update,
                                              const installer::ProgressSender& send) override {
        downloads.push_back(update.target.version);
        for (const std::int16_t value : progress) {
            send(value);
        }
        if (download_failure) {
            return fail(*download_failure);
        }
        pending = update.target.version;
        return {};
    }

    std::optional<FeedEntry> pending_update() override {
        if (!pending) {
            return std::nullopt;
        }
        return FeedEntry{"NorvaHelper", *pending, "full", "p", std::nullopt, std::nullopt};
    }

    InstallerError apply_and_restart(const FeedEntry&, std::span<const std::string>) override {
        return installer::text_error("not here");
    }
};

const InstallerError OFFLINE{.kind = InstallerError::Kind::Http, .text = "offline"};

TEST(UpdateCycle, EndsInTheStateAndLineOfWhatItFound) {
    struct Case {
        const char* name;
        std::optional<std::string> offered;
        std::optional<std::string> pending;
        std::optional<InstallerError> check_failure;
        std::optional<InstallerError> download_failure;
        UpdateState before;
        UpdateState after;
        std::string line;
        std::size_t downloads;
    };
    using namespace update_state;
    const Case cases[] = {
        {"nothing newer", {}, {}, {}, {}, Idle{}, UpToDate{"1.0.0"}, "up to date (1.0.0)", 0},
        {"an earlier download waits",
         {},
         "1.1.0",
         {},
         {},
         Idle{},
         Ready{"1.1.0"},
         "no newer version; 1.1.0, downloaded earlier, is applied at the next start",
         0},
        {"a newer release",
         "1.2.0",
         {},
         {},
         {},
         Idle{},
         Ready{"1.2.0"},
         "1.2.0 downloaded, applied at the next start",
         1},
        {"already downloaded",
         "1.2.0",
         "1.2.0",
         {},
         {},
         Ready{"1.2.0"},
         Ready{"1.2.0"},
         "1.2.0 already downloaded, applied at the next start",
         0},
        {"downloaded, but not ready before",
         "1.2.0",
         "1.2.0",
         {},
         {},
         Idle{},
         Ready{"1.2.0"},
         "1.2.0 downloaded, applied at the next start",
         1},
        {"offline",
         {},
         {},
         OFFLINE,
         {},
         Idle{},
         Failed{{UpdateError::Kind::Network, "Http error: offline"}},
         "check failed: network error: Http error: offline",
         0},
        {"offline with a download waiting",
         {},
         "1.1.0",
         OFFLINE,
         {},
         Idle{},
         Ready{"1.1.0"},
         "check failed: network error: Http error: offline; 1.1.0, downloaded earlier, is "
         "applied at the next start",
         0},
        {"a failed download",
         "1.2.0",
         {},
         {},
         OFFLINE,
         Idle{},
         Failed{{UpdateError::Kind::Network, "Http error: offline"}},
         "download of 1.2.0 failed: network error: Http error: offline",
         1},
    };
    for (const Case& c : cases) {
        FakeBackend backend;
        backend.offered = c.offered;
        backend.pending = c.pending;
        backend.check_failure = c.check_failure;
        backend.download_failure = c.download_failure;
        UpdateControl control(c.before);
        testing::internal::CaptureStderr();
        EXPECT_EQ(updater::run_cycle(control, backend), c.line) << c.name;
        (void)testing::internal::GetCapturedStderr();
        const UpdateState after = control.state();
        EXPECT_EQ(after.index(), c.after.index()) << c.name;
        if (const auto* failed = std::get_if<Failed>(&after)) {
            EXPECT_EQ(to_string(failed->error), to_string(std::get<Failed>(c.after).error));
        }
        if (const auto* ready = std::get_if<Ready>(&after)) {
            EXPECT_EQ(ready->version, std::get<Ready>(c.after).version) << c.name;
        }
        EXPECT_EQ(backend.downloads.size(), c.downloads) << c.name;
    }
}

TEST(UpdateCycle, ClampsProgressWhileDownloadingOnly) {
    UpdateControl control(update_state::Downloading{"1.2.0", 0});
    for (const auto& [sent, shown] : {std::pair{-5, 0}, {37, 37}, {250, 100}}) {
        control.set_percent(static_cast<std::int16_t>(sent));
        EXPECT_EQ(std::get<update_state::Downloading>(control.state()).percent, shown);
    }
    control.set_state(update_state::Ready{"1.2.0"});
    control.set_percent(50);
    EXPECT_TRUE(std::holds_alternative<update_state::Ready>(control.state()));
}

TEST(UpdateCycle, DrawsWaitsWithinATenthOfTheInterval) {
    const auto hour = updater::wait_bounds(std::chrono::hours(1));
    EXPECT_EQ(hour.low_ms, 54u * 60'000);
    EXPECT_EQ(hour.low_ms + hour.span_ms - 1, 66u * 60'000);
    const auto short_interval = updater::wait_bounds(std::chrono::milliseconds(9));
    EXPECT_EQ(short_interval.low_ms, 9u);
    EXPECT_EQ(short_interval.span_ms, 1u);
}

TEST(UpdateThread, LeavesACycleThatPanickedFailedAndEnds) {
    auto backend = std::make_shared<FakeBackend>();
    backend->panics = true;
    auto control = std::make_shared<UpdateControl>(update_state::Idle{});
    testing::internal::CaptureStderr();
    std::thread thread([&] { updater::run(control, std::chrono::hours(1), backend); });
    thread.join();
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("update: the update cycle panicked: the feed reader broke\n"),
              std::string::npos);
    const UpdateState state = control->state();
    const auto* failed = std::get_if<update_state::Failed>(&state);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(to_string(failed->error), "the update cycle panicked: the feed reader broke");
    EXPECT_GE(control->last_check(), 1u);
    // The cycle lock is free again for the tray.
    EXPECT_TRUE(control->cycle_lock().try_lock());
    control->cycle_lock().unlock();
}

// A manager whose checks find nothing newer, each only once the test lets it end.
struct HeldBackend final : UpdateBackend {
    std::mutex mutex;
    std::condition_variable changed;
    int checks = 0;
    int let_end = 0;

    void wait_for_checks(int count) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return checks >= count; });
    }
    int checks_begun() {
        const std::scoped_lock lock(mutex);
        return checks;
    }
    void end_one_check() {
        const std::scoped_lock lock(mutex);
        ++let_end;
        changed.notify_all();
    }

    std::string current_version() override { return "1.0.0"; }
    installer::InstallerResult<std::optional<installer::FoundUpdate>> check() override {
        std::unique_lock lock(mutex);
        const int mine = ++checks;
        changed.notify_all();
        changed.wait(lock, [&] { return let_end >= mine; });
        return std::optional<installer::FoundUpdate>();
    }
    installer::InstallerResult<void> download(const installer::FoundUpdate&,
                                              const installer::ProgressSender&) override {
        return {};
    }
    std::optional<FeedEntry> pending_update() override { return std::nullopt; }
    InstallerError apply_and_restart(const FeedEntry&, std::span<const std::string>) override {
        return installer::text_error("not here");
    }
};

TEST(UpdateThread, ChecksAtOnceAndOnceMoreForTheRequestsOfACycle) {
    auto backend = std::make_shared<HeldBackend>();
    auto control = std::make_shared<UpdateControl>(update_state::Idle{});
    testing::internal::CaptureStderr();
    std::thread thread([&] { updater::run(control, std::chrono::hours(1), backend); });
    backend->wait_for_checks(1);
    EXPECT_TRUE(std::holds_alternative<update_state::Checking>(control->state()));
    EXPECT_EQ(control->last_check(), 0u);
    control->request_check();
    control->request_check();
    backend->end_one_check();
    backend->wait_for_checks(2);
    EXPECT_GE(control->last_check(), 1u);
    backend->end_one_check();
    // The two requests made one cycle; the next waits for most of an hour.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(backend->checks_begun(), 2);
    control->stop();
    thread.join();
    (void)testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::holds_alternative<update_state::UpToDate>(control->state()));
}

TEST(UpdateThread, AStopDuringACycleLetsItEndThenEndsTheThread) {
    auto backend = std::make_shared<HeldBackend>();
    UpdateHandle handle;
    handle.view = {std::make_shared<UpdateControl>(update_state::Idle{}), "1.0.0"};
    const auto control = handle.view.control;
    testing::internal::CaptureStderr();
    std::thread thread([&] { updater::run(control, std::chrono::hours(1), backend); });
    backend->wait_for_checks(1);
    // A check that waits when the stop comes is not run: the thread sees that it is stopping.
    control->request_check();
    updater::stop(handle);
    backend->end_one_check();
    thread.join();
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("update: up to date (1.0.0)\n"), std::string::npos);
    EXPECT_TRUE(std::holds_alternative<update_state::UpToDate>(control->state()));
    EXPECT_GE(control->last_check(), 1u);
    EXPECT_EQ(backend->checks_begun(), 1);
}

}  // namespace
}  // namespace norva
