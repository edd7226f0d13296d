// Shows a helper's tray window and will not quit: it takes WM_QUIT and goes on, as a helper that
// hangs would, for the end-to-end tests of the setup. With --no-tray it runs without one, as a
// process that cannot be asked to quit. It ends by itself after the given seconds.
//
//   stubborn_tray <seconds> [--no-tray]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    const DWORD seconds = argc >= 2 ? static_cast<DWORD>(std::atoi(argv[1])) : 60;
    const bool tray = argc < 3 || std::strcmp(argv[2], "--no-tray") != 0;
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    const WNDCLASSW window_class{
        .lpfnWndProc = DefWindowProcW, .hInstance = instance, .lpszClassName = L"NorvaHelperTray"};
    RegisterClassW(&window_class);
    if (tray && CreateWindowExW(WS_EX_TOOLWINDOW, window_class.lpszClassName, L"Norva", WS_POPUP, 0,
                                0, 0, 0, nullptr, nullptr, instance, nullptr) == nullptr) {
        return 1;
    }
    std::fputs("running\n", stdout);
    std::fflush(stdout);
    const ULONGLONG end = GetTickCount64() + seconds * 1000ULL;
    while (GetTickCount64() < end) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&message);
        }
    }
    return 0;
}
