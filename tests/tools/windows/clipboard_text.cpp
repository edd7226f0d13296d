// Prints the clipboard's Unicode text as UTF-8, for the end-to-end tests of the tray; exits with 1
// when the clipboard holds no text. With an argument, puts that text on the clipboard instead, for
// the tests that paste a path into a dialog.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int put(const wchar_t* text) {
    const std::size_t bytes = (std::wcslen(text) + 1) * sizeof(wchar_t);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (block == nullptr || OpenClipboard(nullptr) == FALSE) {
        return 1;
    }
    EmptyClipboard();
    std::memcpy(GlobalLock(block), text, bytes);
    GlobalUnlock(block);
    const bool set = SetClipboardData(CF_UNICODETEXT, block) != nullptr;
    CloseClipboard();
    return set ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc > 1) {
        return put(argv[1]);
    }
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
