// Prints the text of the shown message box with the given caption as UTF-8, for the end-to-end
// tests of the error box; exits with 1 when no such box is shown.
//
//   box_text <caption>
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        return 2;
    }
    // The class of dialog boxes; a message box's text is its static control 0xFFFF.
    HWND box = FindWindowW(L"#32770", argv[1]);
    if (box == nullptr || IsWindowVisible(box) == FALSE) {
        return 1;
    }
    std::wstring text(4096, L'\0');
    text.resize(GetDlgItemTextW(box, 0xFFFF, text.data(), static_cast<int>(text.size())));
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string utf8(length, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), length,
                        nullptr, nullptr);
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    return 0;
}
