// The thread's message loop and the notification-area icon. A hidden window receives the icon's
// clicks and opens the menu at the pointer; the menu is rebuilt from the helper's model
// whenever that changes, and made again when the taskbar restarts.

#include "platform/main_loop.hpp"

#include <vector>

#include "platform/windows/tray_menu.hpp"
#include "platform/windows/tray_window.hpp"
#include "platform/windows/win32.hpp"

// After windows.h, which it needs.
#include <shellapi.h>

namespace norva::platform {
namespace {

constexpr UINT ICON_MESSAGE = WM_APP + 1;
constexpr UINT ICON_ID = 1;
constexpr std::size_t TIP_UNITS = 128;

class NotificationIcon;

// The icon that the hidden window serves; one per process.
NotificationIcon* shown_icon = nullptr;

class NotificationIcon final : public TrayIcon {
public:
    NotificationIcon(HWND window, HICON icon, HMENU menu)
        : window_(window), icon_(icon), menu_(menu) {}
    NotificationIcon(const NotificationIcon&) = delete;
    NotificationIcon& operator=(const NotificationIcon&) = delete;
    ~NotificationIcon() override {
        NOTIFYICONDATAW data = base();
        Shell_NotifyIconW(NIM_DELETE, &data);
        if (menu_ != nullptr) {
            DestroyMenu(menu_);
        }
        shown_icon = nullptr;
    }

    bool add() {
        NOTIFYICONDATAW data = base();
        data.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE;
        data.uCallbackMessage = ICON_MESSAGE;
        data.hIcon = icon_;
        copy_tip(data);
        return Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
    }

    // A menu that cannot be made again leaves the one shown before; the first one was made whole.
    void set_menu(std::span<const MenuItem> items) override {
        auto menu = build_menu(items);
        if (!menu) {
            return;
        }
        if (menu_ != nullptr) {
            DestroyMenu(menu_);
        }
        menu_ = *menu;
    }

    void set_tooltip(std::string_view tooltip) override {
        tip_ = widen(tooltip);
        NOTIFYICONDATAW data = base();
        data.uFlags = NIF_TIP;
        copy_tip(data);
        Shell_NotifyIconW(NIM_MODIFY, &data);
    }

    void set_visible(bool visible) override {
        NOTIFYICONDATAW data = base();
        data.uFlags = NIF_STATE;
        data.dwStateMask = NIS_HIDDEN;
        data.dwState = visible ? 0 : NIS_HIDDEN;
        Shell_NotifyIconW(NIM_MODIFY, &data);
    }

    void open_menu(std::vector<MenuItemId>& chosen) {
        if (menu_ == nullptr) {
            return;
        }
        POINT pointer;
        GetCursorPos(&pointer);
        SetForegroundWindow(window_);
        const auto id = static_cast<MenuItemId>(
            TrackPopupMenu(menu_, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, pointer.x,
                           pointer.y, 0, window_, nullptr));
        PostMessageW(window_, WM_NULL, 0, 0);
        if (id != 0) {
            chosen.push_back(id);
        }
    }

private:
    NOTIFYICONDATAW base() const {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = window_;
        data.uID = ICON_ID;
        return data;
    }

    void copy_tip(NOTIFYICONDATAW& data) const {
        const std::size_t units = std::min(tip_.size(), TIP_UNITS - 1);
        std::copy_n(tip_.begin(), units, data.szTip);
        data.szTip[units] = L'\0';
    }

    HWND window_;
    HICON icon_;
    HMENU menu_ = nullptr;
    std::wstring tip_;
};

std::vector<MenuItemId>* pending_choices = nullptr;
UINT taskbar_created = 0;
UINT quit_message = 0;
// Set by a request to quit that reached the window; the loop's turn reports it.
bool quit_asked = false;

LRESULT CALLBACK handle_window_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // WM_CLOSE, as the system's task list sends it, would otherwise destroy the window and leave
    // an icon that nothing serves.
    if ((message == quit_message && quit_message != 0) || message == WM_CLOSE) {
        quit_asked = true;
        EndMenu();  // An open menu closes, and its loop returns.
        return 0;
    }
    if (message == ICON_MESSAGE && shown_icon != nullptr && pending_choices != nullptr) {
        const UINT event = LOWORD(lparam);
        if (event == WM_LBUTTONUP || event == WM_RBUTTONUP) {
            shown_icon->open_menu(*pending_choices);
        }
        return 0;
    }
    if (message == taskbar_created && taskbar_created != 0 && shown_icon != nullptr) {
        shown_icon->add();
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

class MessageLoop final : public MainLoop {
public:
    MessageLoop() : thread_(GetCurrentThreadId()) {
        MSG message;
        PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // Makes the queue.
    }

    std::function<void()> waker() override {
        return [thread = thread_] { PostThreadMessageW(thread, WM_APP, 0, 0); };
    }

    Result<std::unique_ptr<TrayIcon>, std::string> show_icon(std::span<const MenuItem> menu,
                                                             std::string_view tooltip) override {
        auto built = build_menu(menu);
        if (!built) {
            return fail(std::move(built).error());
        }
        HMENU popup = *built;
        auto icon = load_tray_icon(GetModuleHandleW(nullptr));
        if (!icon) {
            DestroyMenu(popup);
            return fail(std::move(icon).error());
        }
        const WNDCLASSW window_class{.lpfnWndProc = handle_window_message,
                                     .hInstance = GetModuleHandleW(nullptr),
                                     .lpszClassName = TRAY_WINDOW_CLASS};
        RegisterClassW(&window_class);
        // A top-level window that is never shown, not a message-only one: only top-level windows
        // hear the taskbar's broadcast when it starts again.
        SetLastError(ERROR_SUCCESS);
        HWND window =
            CreateWindowExW(WS_EX_TOOLWINDOW, window_class.lpszClassName, L"Norva", WS_POPUP, 0, 0,
                            0, 0, nullptr, nullptr, window_class.hInstance, nullptr);
        if (window == nullptr) {
            const std::string error = concat_error("cannot create the tray icon: ");
            DestroyMenu(popup);
            return fail(error);
        }
        taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
        quit_message = RegisterWindowMessageW(QUIT_MESSAGE_NAME);
        auto shown = std::make_unique<NotificationIcon>(window, *icon, popup);
        shown->set_tooltip(tooltip);
        SetLastError(ERROR_SUCCESS);
        if (!shown->add()) {
            return fail(concat_error("cannot create the tray icon: "));
        }
        shown_icon = shown.get();
        return std::unique_ptr<TrayIcon>(std::move(shown));
    }

    LoopTurn wait(std::chrono::milliseconds limit) override {
        LoopTurn turn;
        pending_choices = &turn.chosen;
        SetLastError(ERROR_SUCCESS);
        if (MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(limit.count()),
                                      QS_ALLINPUT) == WAIT_FAILED) {
            // Going on would spin without ever waiting again.
            pending_choices = nullptr;
            turn.failure = concat_error("the tray's message loop failed: ");
            return turn;
        }
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                turn.quit = true;
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        pending_choices = nullptr;
        turn.quit = turn.quit || quit_asked;
        return turn;
    }

private:
    static std::string concat_error(std::string_view prefix) {
        return std::string(prefix) + last_error_reason();
    }

    DWORD thread_;
};

}  // namespace

std::unique_ptr<MainLoop> MainLoop::create() {
    return std::make_unique<MessageLoop>();
}

void show_error_box(std::string_view text) {
    MessageBoxW(nullptr, widen(text).c_str(), L"Norva",
                MB_OK | MB_ICONERROR | MB_TOPMOST | MB_SETFOREGROUND);
}

}  // namespace norva::platform
