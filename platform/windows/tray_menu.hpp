// The tray's popup menu made from the helper's model, and the icon it sits beside. Main thread.
#pragma once

#include <span>
#include <string>

#include "base/result.hpp"
#include "platform/main_loop.hpp"
#include "platform/windows/win32.hpp"

namespace norva::platform {

// The text of the last error, set to ERROR_SUCCESS before the call that failed: Wine refuses some
// calls, a bad menu handle among them, without setting it.
std::string last_error_reason();

// Appends the items in order; the error, from "cannot build the tray menu: " on, says which
// append the system refused. What was appended before it stays.
Result<void, std::string> append_menu_items(HMENU menu, std::span<const MenuItem> items);

// A new popup menu, or the error of append_menu_items; nothing is left behind on failure.
Result<HMENU, std::string> build_menu(std::span<const MenuItem> items);

// The module's icon resource 1 at the notification area's size. The error, from "cannot load
// the tray icon: " on, is the system's.
Result<HICON, std::string> load_tray_icon(HMODULE module);

}  // namespace norva::platform
