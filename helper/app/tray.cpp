#include "helper/app/tray.hpp"

#include <algorithm>
#include <chrono>

#include "base/log.hpp"
#include "base/overloaded.hpp"
#include "base/text.hpp"
#include "platform/desktop.hpp"

namespace norva {
namespace {

using platform::MenuItem;
using platform::MenuItemKind;

constexpr std::chrono::milliseconds TURN{500};

MenuItem entry(TrayItem which, MenuItemKind kind, std::string text, bool enabled = true) {
    return {static_cast<platform::MenuItemId>(which), kind, std::move(text), enabled, false};
}

MenuItem separator() {
    return {0, MenuItemKind::Separator, "", false, false};
}

}  // namespace

TrayServices TrayServices::system() {
    return {
        .open_browser = platform::open_in_browser,
        .copy_text = platform::copy_to_clipboard,
        .start_at_login_is_set = platform::StartAtLogin::is_set,
        .set_start_at_login = platform::StartAtLogin::set,
    };
}

Tray::Tray(TrayInput input, TrayServices services)
    : input_(std::move(input)), services_(std::move(services)) {
    const bool french = input_.language == Language::French;
    const bool updates_enabled = !std::holds_alternative<update_state::Disabled>(
        updater::status_snapshot(input_.updates.view));
    menu_ = {
        entry(TrayItem::Status, MenuItemKind::Normal, "", false),
        entry(TrayItem::Pairing, MenuItemKind::Normal, ""),
        separator(),
        entry(TrayItem::Open, MenuItemKind::Normal, french ? "Ouvrir Norva" : "Open Norva"),
        entry(TrayItem::StartAtLogin, MenuItemKind::Check,
              french ? "Lancer au d\u00e9marrage de Windows" : "Start with Windows"),
        separator(),
        entry(TrayItem::CheckForUpdates, MenuItemKind::Normal,
              french ? "Rechercher des mises \u00e0 jour" : "Check for updates", updates_enabled),
        separator(),
        entry(TrayItem::Quit, MenuItemKind::Normal, french ? "Quitter" : "Quit"),
    };
    item(TrayItem::StartAtLogin).checked =
        services_.start_at_login_is_set(input_.start_command_line);
}

std::string Tray::pairing_address(std::string_view page_address, std::string_view code) {
    return concat(page_address.substr(0, page_address.find('#')), "#pair=", code);
}

MenuItem& Tray::item(TrayItem which) {
    return *std::ranges::find(menu_, static_cast<platform::MenuItemId>(which), &MenuItem::id);
}

Result<void, std::string> Tray::run(platform::MainLoop& loop) {
    const std::string_view waiting = tray_text::status_text({}, input_.language);
    follow_updates();
    auto icon = loop.show_icon(shown_menu(), tray_text::tooltip(waiting, input_.language));
    if (!icon) {
        return fail(std::move(icon).error());
    }
    icon_ = std::move(*icon);
    drain_events();
    refresh_status();
    log_line("tray icon shown");

    while (true) {
        const platform::LoopTurn turn = loop.wait(TURN);
        // Both run on every turn.
        const bool drained = drain_events();
        if (follow_updates() || drained) {
            refresh_status();
        }
        if (turn.failure) {
            return fail(*turn.failure);
        }
        if (turn.quit) {
            return {};
        }
        for (const platform::MenuItemId chosen : turn.chosen) {
            if (!handle(chosen)) {
                return {};
            }
        }
    }
}

bool Tray::drain_events() {
    bool took = false;
    while (auto event = input_.events->try_take()) {
        took = true;
        std::visit(
            Overloaded{
                [&](app_event::PairingCode& pairing) {
                    status_.pairing_code = std::move(pairing.code);
                },
                [&](const app_event::PageSession& session) {
                    status_.page_connected = session.opened;
                },
                [&](const app_event::AudioOutput& output) { status_.no_output = !output.open; },
                [](const app_event::AudioStreamError&) {},
            },
            *event);
    }
    return took;
}

void Tray::refresh_status() {
    const std::string_view text = tray_text::status_text(status_, input_.language);
    item(TrayItem::Status).text = text;
    item(TrayItem::Pairing).text = tray_text::pairing_line(status_.pairing_code, input_.language);
    icon_->set_menu(shown_menu());
    icon_->set_tooltip(tray_text::tooltip(text, input_.language));
}

bool Tray::handle(platform::MenuItemId chosen) {
    switch (static_cast<TrayItem>(chosen)) {
        case TrayItem::Quit:
            log_line("quit from the tray");
            return false;
        case TrayItem::Open:
            if (auto opened = services_.open_browser(
                    pairing_address(input_.page_address, status_.pairing_code));
                !opened) {
                log_line(concat("cannot open the browser: ", opened.error()));
            }
            break;
        case TrayItem::Pairing:
            if (auto copied = services_.copy_text(status_.pairing_code); !copied) {
                log_line(copied.error());
            }
            break;
        case TrayItem::StartAtLogin:
            toggle_start_at_login(!item(TrayItem::StartAtLogin).checked);
            break;
        case TrayItem::CheckForUpdates:
            app::check_for_updates(input_.updates);
            break;
        case TrayItem::RestartToUpdate:
            if (update_menu_.restart_version) {
                app::restart_to_update(input_.updates,
                                       [this](bool visible) { icon_->set_visible(visible); });
            }
            break;
        case TrayItem::Status:
            break;
    }
    return true;
}

bool Tray::follow_updates() {
    const UpdateMenuState before = update_menu_;
    update_menu_.follow(updater::status_snapshot(input_.updates.view));
    return update_menu_ != before;
}

std::vector<MenuItem> Tray::shown_menu() const {
    std::vector<MenuItem> shown = menu_;
    if (const auto& version = update_menu_.restart_version) {
        const bool french = input_.language == Language::French;
        const auto check = std::ranges::find(
            shown, static_cast<platform::MenuItemId>(TrayItem::CheckForUpdates), &MenuItem::id);
        shown.insert(check + 1,
                     entry(TrayItem::RestartToUpdate, MenuItemKind::Normal,
                           french ? concat("Red\u00e9marrer pour passer \u00e0 la ", *version)
                                  : concat("Restart to update to ", *version),
                           update_menu_.restart_enabled));
    }
    return shown;
}

void Tray::toggle_start_at_login(bool wanted) {
    const auto changed = services_.set_start_at_login(
        wanted ? std::optional<std::string_view>(input_.start_command_line) : std::nullopt);
    if (!changed) {
        log_line(concat("cannot change the start at login setting: ", to_string(changed.error())));
    }
    const bool now_set = services_.start_at_login_is_set(input_.start_command_line);
    item(TrayItem::StartAtLogin).checked = now_set;
    icon_->set_menu(shown_menu());
    log_line(now_set ? "start at login: true" : "start at login: false");
}

}  // namespace norva
