// Presses a button of the shown window with the given caption, as a click would, for the
// end-to-end tests of the setup program's pages and boxes; exits with 1 while there is no such
// window or button.
//
//   press_button <caption> <button text>
#include <windows.h>

#include <string>

namespace {

struct Search {
    std::wstring caption;
    std::wstring text;
    HWND found = nullptr;
};

std::wstring text_of(HWND window) {
    std::wstring text(256, L'\0');
    text.resize(GetWindowTextW(window, text.data(), static_cast<int>(text.size())));
    return text;
}

BOOL CALLBACK find_button(HWND child, LPARAM search_address) {
    auto& search = *reinterpret_cast<Search*>(search_address);
    if (text_of(child) == search.text && IsWindowVisible(child) != FALSE &&
        IsWindowEnabled(child) != FALSE) {
        search.found = child;
        return FALSE;
    }
    return TRUE;
}

// Any shown window with the caption: a program may keep hidden ones with the same.
BOOL CALLBACK find_window(HWND window, LPARAM search_address) {
    auto& search = *reinterpret_cast<Search*>(search_address);
    if (IsWindowVisible(window) != FALSE && text_of(window) == search.caption) {
        EnumChildWindows(window, find_button, search_address);
    }
    return search.found == nullptr ? TRUE : FALSE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        return 2;
    }
    Search search{argv[1], argv[2]};
    EnumWindows(find_window, reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr) {
        return 1;
    }
    // Posted, since a box that the press ends would not answer a sent message until it is gone.
    return PostMessageW(search.found, BM_CLICK, 0, 0) != FALSE ? 0 : 1;
}
