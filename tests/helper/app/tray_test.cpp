// The tray against a loop whose turns the test scripts, with the menu's services recorded.

#include "helper/app/tray.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

namespace norva {
namespace {

using platform::LoopTurn;
using platform::MenuItemId;

constexpr MenuItemId id(TrayItem item) {
    return static_cast<MenuItemId>(item);
}

struct Shown final : platform::TrayIcon {
    std::vector<platform::MenuItem> menu;
    std::string tooltip;
    void set_menu(std::span<const platform::MenuItem> items) override {
        menu.assign(items.begin(), items.end());
    }
    void set_tooltip(std::string_view text) override { tooltip = text; }
    void set_visible(bool) override {}
};

// Plays its turns, then ends the loop as the system would.
struct ScriptedLoop final : platform::MainLoop {
    std::deque<LoopTurn> turns;
    Shown* icon = nullptr;
    std::function<void()> waker() override {
        return [] {};
    }
    Result<std::unique_ptr<platform::TrayIcon>, std::string> show_icon(
        std::span<const platform::MenuItem>, std::string_view) override {
        auto shown = std::make_unique<Shown>();
        icon = shown.get();
        return std::unique_ptr<platform::TrayIcon>(std::move(shown));
    }
    LoopTurn wait(std::chrono::milliseconds) override {
        if (turns.empty()) {
            return {.quit = true};
        }
        LoopTurn turn = turns.front();
        turns.pop_front();
        return turn;
    }
};

struct Recorded {
    std::vector<std::string> opened;
    bool start_entry = false;
    bool entry_writable = true;
};

struct TrayFixture {
    std::shared_ptr<AppEventChannel> events = std::make_shared<AppEventChannel>();
    Recorded recorded;
    ScriptedLoop loop;

    Tray make(std::string page, Language language = Language::English) {
        TrayServices services{
            .open_browser = [this](std::string_view address) -> Result<void, std::string> {
                recorded.opened.emplace_back(address);
                return {};
            },
            .copy_text = [](std::string_view) -> Result<void, std::string> { return {}; },
            .start_at_login_is_set = [this](std::string_view) { return recorded.start_entry; },
            .set_start_at_login =
                [this](std::optional<std::string_view> line) -> platform::IoResult<void> {
                if (!recorded.entry_writable) {
                    return fail(platform::IoError{platform::IoErrorKind::PermissionDenied,
                                                  "access denied"});
                }
                recorded.start_entry = line.has_value();
                return {};
            },
        };
        return Tray({events, std::move(page), "\"/opt/norva-helper\"",
                     UpdateHandle::disabled("off"), language},
                    services);
    }
};

TEST(Tray, OpensThePageWithTheLatestPairingCode) {
    struct Case {
        std::string page;
        std::optional<std::string> code;
        std::string opened;
    };
    const Case cases[] = {
        {"https://www.norva.invalid/app", std::nullopt, "https://www.norva.invalid/app#pair="},
        {"http://localhost:5173/app#old#x", "00123456", "http://localhost:5173/app#pair=00123456"},
    };
    for (const Case& c : cases) {
        TrayFixture fixture;
        if (c.code) {
            EventSink(fixture.events, {})(app_event::PairingCode{"99999999"});
            EventSink(fixture.events, {})(app_event::PairingCode{*c.code});
        }
        fixture.loop.turns = {LoopTurn{.chosen = {id(TrayItem::Open)}}};
        Tray tray = fixture.make(c.page);
        ASSERT_TRUE(tray.run(fixture.loop));
        EXPECT_EQ(fixture.recorded.opened, std::vector<std::string>{c.opened});
    }
}

TEST(Tray, ALoopThatCannotWaitEndsTheTrayWithItsErrorAndNothingChosenRuns) {
    TrayFixture fixture;
    fixture.loop.turns = {
        LoopTurn{.chosen = {id(TrayItem::Open)}, .failure = "the tray's message loop failed: x"}};
    Tray tray = fixture.make("https://x.invalid/app");
    const auto ran = tray.run(fixture.loop);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error(), "the tray's message loop failed: x");
    EXPECT_TRUE(fixture.recorded.opened.empty());
}

TEST(Tray, ShowsWhatTheEventsSayUntilQuit) {
    TrayFixture fixture;
    EventSink sink(fixture.events, {});
    sink(app_event::PairingCode{"12345678"});
    sink(app_event::PageSession{true});
    fixture.loop.turns = {LoopTurn{}, LoopTurn{.chosen = {id(TrayItem::Quit), id(TrayItem::Open)}}};
    Tray tray = fixture.make("https://x.invalid/app", Language::French);
    ASSERT_TRUE(tray.run(fixture.loop));

    const auto& menu = fixture.loop.icon->menu;
    EXPECT_EQ(menu[0].text, "Page connect\u00e9e");
    EXPECT_FALSE(menu[0].enabled);
    EXPECT_EQ(menu[1].text, "Code d\u2019appairage : 1234 5678 (clic pour copier)");
    EXPECT_EQ(fixture.loop.icon->tooltip, "Helper Norva : Page connect\u00e9e");
    EXPECT_TRUE(fixture.recorded.opened.empty()) << "nothing runs after Quit";
    EXPECT_EQ(fixture.loop.turns.size(), 0U);
}

TEST(Tray, StartAtLoginShowsTheRealStateAfterAFailedChange) {
    TrayFixture fixture;
    fixture.recorded.entry_writable = false;
    fixture.loop.turns = {LoopTurn{.chosen = {id(TrayItem::StartAtLogin)}}};
    Tray tray = fixture.make("https://x.invalid/app");
    ASSERT_TRUE(tray.run(fixture.loop));
    const auto& menu = fixture.loop.icon->menu;
    const auto check = std::ranges::find(menu, id(TrayItem::StartAtLogin), &platform::MenuItem::id);
    EXPECT_FALSE(check->checked);

    fixture.recorded.entry_writable = true;
    fixture.loop.turns = {LoopTurn{.chosen = {id(TrayItem::StartAtLogin)}}};
    Tray again = fixture.make("https://x.invalid/app");
    ASSERT_TRUE(again.run(fixture.loop));
    EXPECT_TRUE(fixture.recorded.start_entry);
}

}  // namespace
}  // namespace norva
