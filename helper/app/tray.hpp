// The notification-area icon and its menu: the helper's status and pairing code, the page, start
// at login, updates and Quit. Main thread, until Quit; other threads reach it only through the
// event channel and the update status.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helper/app/app_event.hpp"
#include "helper/app/tray_text.hpp"
#include "helper/app/tray_update.hpp"
#include "helper/update/update_handle.hpp"
#include "platform/io_error.hpp"
#include "platform/main_loop.hpp"

namespace norva {

enum class TrayItem : platform::MenuItemId {
    Status = 1,
    Pairing,
    Open,
    StartAtLogin,
    CheckForUpdates,
    RestartToUpdate,
    Quit,
};

// What the menu's items do outside the helper; the system's by default.
struct TrayServices {
    std::function<Result<void, std::string>(std::string_view address)> open_browser;
    std::function<Result<void, std::string>(std::string_view text)> copy_text;
    std::function<bool(std::string_view command_line)> start_at_login_is_set;
    std::function<platform::IoResult<void>(std::optional<std::string_view> command_line)>
        set_start_at_login;

    static TrayServices system();
};

struct TrayInput {
    std::shared_ptr<AppEventChannel> events;
    std::string page_address;
    std::string start_command_line;
    UpdateHandle updates;
    Language language = Language::English;
};

class Tray {
public:
    Tray(TrayInput input, TrayServices services);

    // Returns when the user or the system ends the loop; the error text says why no icon came.
    Result<void, std::string> run(platform::MainLoop& loop);

    // The address that "Open Norva" opens: the page with the pairing code as its fragment.
    static std::string pairing_address(std::string_view page_address, std::string_view code);

    [[nodiscard]] const TrayStatus& status() const { return status_; }

private:
    // True when it took at least one event.
    bool drain_events();
    void refresh_status();
    // False for Quit.
    bool handle(platform::MenuItemId chosen);
    void toggle_start_at_login(bool wanted);
    // Keeps the restart item in step with the update state; true when the menu changed.
    bool follow_updates();
    std::vector<platform::MenuItem> shown_menu() const;
    platform::MenuItem& item(TrayItem which);

    TrayInput input_;
    TrayServices services_;
    TrayStatus status_;
    std::vector<platform::MenuItem> menu_;
    UpdateMenuState update_menu_;
    std::unique_ptr<platform::TrayIcon> icon_;
};

}  // namespace norva
