// The main thread's loop after start-up, and the notification-area icon it keeps. Other threads
// only wake it. On Linux there is no icon: the loop waits, and SIGINT or SIGTERM ends it as Quit.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace norva::platform {

using MenuItemId = std::uint32_t;

enum class MenuItemKind { Normal, Check, Separator };

struct MenuItem {
    MenuItemId id = 0;
    MenuItemKind kind = MenuItemKind::Normal;
    std::string text;
    bool enabled = true;
    bool checked = false;

    bool operator==(const MenuItem&) const = default;
};

// What one turn of the loop brought.
struct LoopTurn {
    // The menu is the helper's: a chosen check item keeps its mark until the helper changes it.
    std::vector<MenuItemId> chosen;
    bool quit = false;  // The system or the user asked the program to end.
    // The loop cannot wait for messages any more: why, as the system says it.
    std::optional<std::string> failure;
};

class TrayIcon {
public:
    virtual ~TrayIcon() = default;

    // The whole menu, top to bottom.
    virtual void set_menu(std::span<const MenuItem> items) = 0;
    virtual void set_tooltip(std::string_view tooltip) = 0;
    // Hidden, it stays registered.
    virtual void set_visible(bool visible) = 0;
};

class MainLoop {
public:
    // Call on the main thread before any other thread starts, which then inherit what it sets.
    static std::unique_ptr<MainLoop> create();

    virtual ~MainLoop() = default;

    // For any thread: the next or current `wait` returns soon.
    [[nodiscard]] virtual std::function<void()> waker() = 0;

    // The error text, from "cannot build the tray menu: ", "cannot load the tray icon: " or
    // "cannot create the tray icon: " on, says why the icon cannot be shown.
    virtual Result<std::unique_ptr<TrayIcon>, std::string> show_icon(std::span<const MenuItem> menu,
                                                                     std::string_view tooltip) = 0;

    // At most `limit`; earlier when woken, when a menu item is chosen or when the loop must end.
    virtual LoopTurn wait(std::chrono::milliseconds limit) = 0;
};

// A modal box for a failed start; on Linux, standard error.
void show_error_box(std::string_view text);

}  // namespace norva::platform
