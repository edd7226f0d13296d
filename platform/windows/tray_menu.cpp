#include "platform/windows/tray_menu.hpp"

#include "base/text.hpp"

namespace norva::platform {
namespace {

constexpr int ICON_RESOURCE = 1;

std::string menu_error() {
    return concat("cannot build the tray menu: ", last_error_reason());
}

}  // namespace

std::string last_error_reason() {
    const DWORD code = GetLastError();
    return code != ERROR_SUCCESS ? os_error(static_cast<int>(code)).message
                                 : std::string("the system gave no reason");
}

Result<void, std::string> append_menu_items(HMENU menu, std::span<const MenuItem> items) {
    for (const MenuItem& item : items) {
        UINT flags = item.kind == MenuItemKind::Separator ? MF_SEPARATOR : MF_STRING;
        flags |= item.enabled || item.kind == MenuItemKind::Separator ? 0 : MF_GRAYED;
        flags |= item.checked ? MF_CHECKED : 0;
        SetLastError(ERROR_SUCCESS);
        if (!AppendMenuW(menu, flags, item.id, widen(item.text).c_str())) {
            return fail(menu_error());
        }
    }
    return {};
}

Result<HMENU, std::string> build_menu(std::span<const MenuItem> items) {
    SetLastError(ERROR_SUCCESS);
    HMENU menu = CreatePopupMenu();
    if (menu == nullptr) {
        return fail(menu_error());
    }
    if (auto appended = append_menu_items(menu, items); !appended) {
        DestroyMenu(menu);
        return fail(std::move(appended).error());
    }
    return menu;
}

Result<HICON, std::string> load_tray_icon(HMODULE module) {
    const int small = GetSystemMetrics(SM_CXSMICON);
    const int size = small >= 17 ? small : 16;
    SetLastError(ERROR_SUCCESS);
    auto* icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(ICON_RESOURCE), IMAGE_ICON,
                                               size, size, LR_DEFAULTSIZE));
    if (icon == nullptr) {
        return fail(concat("cannot load the tray icon: ", last_error_reason()));
    }
    return icon;
}

}  // namespace norva::platform
