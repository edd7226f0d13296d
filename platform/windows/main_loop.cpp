// The thread's message loop. The notification-area icon is still to come: until then the helper
// runs without one and ends when the system posts WM_QUIT or ends the session.

#include "platform/main_loop.hpp"

#include "platform/windows/win32.hpp"

namespace norva::platform {
namespace {

class NoIcon final : public TrayIcon {
public:
    void set_menu(std::span<const MenuItem>) override {}
    void set_tooltip(std::string_view) override {}
    void set_visible(bool) override {}
};

class MessageLoop final : public MainLoop {
public:
    MessageLoop() : thread_(GetCurrentThreadId()) {
        MSG message;
        PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // Makes the queue.
    }

    std::function<void()> waker() override {
        return [thread = thread_] { PostThreadMessageW(thread, WM_APP, 0, 0); };
    }

    Result<std::unique_ptr<TrayIcon>, std::string> show_icon(std::span<const MenuItem>,
                                                             std::string_view) override {
        return std::unique_ptr<TrayIcon>(std::make_unique<NoIcon>());
    }

    LoopTurn wait(std::chrono::milliseconds limit) override {
        LoopTurn turn;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(limit.count()),
                                  QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                turn.quit = true;
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        return turn;
    }

private:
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
