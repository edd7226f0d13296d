// Prints the clipboard's Unicode text as UTF-8, for the end-to-end tests of the tray; exits with 1
// when the clipboard holds no text.
#include <windows.h>

#include <cstdio>
#include <string>

int main() {
    if (OpenClipboard(nullptr) == FALSE) {
        return 1;
    }
    std::string text;
    bool found = false;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT); data != nullptr) {
        if (const auto* units = static_cast<const wchar_t*>(GlobalLock(data)); units != nullptr) {
            const int length =
                WideCharToMultiByte(CP_UTF8, 0, units, -1, nullptr, 0, nullptr, nullptr);
            text.resize(length > 0 ? length - 1 : 0);
            WideCharToMultiByte(CP_UTF8, 0, units, -1, text.data(), length, nullptr, nullptr);
            GlobalUnlock(data);
            found = true;
        }
    }
    CloseClipboard();
    std::fwrite(text.data(), 1, text.size(), stdout);
    return found ? 0 : 1;
}
