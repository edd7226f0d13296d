// The class of the hidden window that serves a helper's tray, by which other processes find it.
#pragma once

namespace norva::platform {

inline constexpr wchar_t TRAY_WINDOW_CLASS[] = L"NorvaHelperTray";

}  // namespace norva::platform
