// Opens and closes windows of the helper's tray class without pause, as helpers that start and quit
// beside a setup do, for the end-to-end tests of the setup. It ends by itself after the given
// seconds.
//
//   tray_churn <seconds>
#include <windows.h>

#include <array>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const DWORD seconds = argc == 2 ? static_cast<DWORD>(std::atoi(argv[1])) : 60;
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    const WNDCLASSW window_class{
        .lpfnWndProc = DefWindowProcW, .hInstance = instance, .lpszClassName = L"NorvaHelperTray"};
    RegisterClassW(&window_class);
    // A few at a time, each closed a few milliseconds after it opened.
    std::array<HWND, 4> windows{};
    std::fputs("churning\n", stdout);
    std::fflush(stdout);
    const ULONGLONG end = GetTickCount64() + seconds * 1000ULL;
    for (size_t next = 0; GetTickCount64() < end; next = (next + 1) % windows.size()) {
        if (windows[next] != nullptr) {
            DestroyWindow(windows[next]);
        }
        windows[next] = CreateWindowExW(WS_EX_TOOLWINDOW, window_class.lpszClassName, L"Norva",
                                        WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&message);
        }
        Sleep(1);
    }
    return 0;
}
