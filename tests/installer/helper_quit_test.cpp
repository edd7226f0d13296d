#include "installer/helper_quit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace norva::installer {
namespace {

using platform::ProcessId;
using std::chrono::milliseconds;

// Besides the helpers, a process of the program without a tray: a bridge holds the lock; one that
// holds nothing still runs the program file.
enum class Other { Nothing, Bridge, Untrayed };

// Helpers that show their tray from some look on, and another process; the lock and the program
// file are free once none of them runs.
struct Programs {
    struct Helper {
        int shows_tray_at = 0;
        bool quits = true;
        // Asks that are lost, as while its tray's menu opens.
        int lost_asks = 0;
        bool alive = true;
        int asked = 0;
    };
    std::map<ProcessId, Helper> helpers;
    Other other = Other::Nothing;
    int looks = 0;

    HelperQuitServices services() {
        return {
            .running =
                [this] {
                    std::vector<ProcessId> shown;
                    for (auto& [process, helper] : helpers) {
                        // The tray window stays while the helper shuts down.
                        if (helper.alive && looks >= helper.shows_tray_at) {
                            shown.push_back(process);
                        }
                    }
                    return shown;
                },
            .ask_to_quit =
                [this](ProcessId process) {
                    Helper& helper = helpers.at(process);
                    ++helper.asked;
                    helper.alive =
                        helper.alive && (!helper.quits || helper.asked <= helper.lost_asks);
                    return true;
                },
            .wait_for_end = [this](ProcessId process,
                                   milliseconds) { return !helpers.at(process).alive; },
            .lock_is_free =
                [this] {
                    ++looks;
                    return other != Other::Bridge && !any_alive();
                },
            .program_in_use = [this] { return other != Other::Nothing || any_alive(); },
            .patience = milliseconds(200),
            .look = milliseconds(1),
            .ask_again = milliseconds(10),
        };
    }

    bool any_alive() const {
        return std::ranges::any_of(helpers, [](const auto& entry) { return entry.second.alive; });
    }
};

TEST(HelperQuit, AsksEachHelperUntilItQuitsAndWaitsForTheLock) {
    struct Case {
        const char* name;
        std::map<ProcessId, Programs::Helper> helpers;
        Other other;
        std::optional<Busy> busy;
    };
    const std::vector<Case> cases{
        {"nothing runs", {}, Other::Nothing, std::nullopt},
        {"a helper that quits", {{7, {}}}, Other::Nothing, std::nullopt},
        {"two helpers, one still starting",
         {{7, {}}, {9, {.shows_tray_at = 3}}},
         Other::Nothing,
         std::nullopt},
        {"a helper that hears the third ask",
         {{7, {.lost_asks = 2}}},
         Other::Nothing,
         std::nullopt},
        {"a helper that hangs",
         {{7, {.quits = false}}},
         Other::Nothing,
         Busy{StillRunning::Helper, "the helper (process 7) did not quit"}},
        {"a bridge",
         {},
         Other::Bridge,
         Busy{StillRunning::LockHolder, "another process of the program holds the instance lock"}},
        {"a process without a tray or the lock",
         {{7, {}}},
         Other::Untrayed,
         Busy{StillRunning::ProgramUser,
              "the program is in use by a process that could not be asked to quit"}},
        {"a starting helper that never shows its tray",
         {{7, {.shows_tray_at = 1'000'000}}},
         Other::Nothing,
         Busy{StillRunning::LockHolder, "another process of the program holds the instance lock"}},
    };
    for (const Case& c : cases) {
        Programs programs{c.helpers, c.other};
        EXPECT_EQ(quit_running_helpers(programs.services()), c.busy) << c.name;
        for (const auto& [process, helper] : programs.helpers) {
            const bool shown = programs.looks > helper.shows_tray_at;
            if (helper.quits) {
                EXPECT_EQ(helper.asked, shown ? 1 + helper.lost_asks : 0)
                    << c.name << ", process " << process;
            } else {
                EXPECT_GT(helper.asked, 2) << c.name << ", asked again while it waits";
            }
        }
    }
}

}  // namespace
}  // namespace norva::installer
