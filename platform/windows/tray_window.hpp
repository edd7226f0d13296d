// The class of the hidden window that serves a helper's tray, by which other processes find it,
// and the message by which they ask the helper to quit.
#pragma once

namespace norva::platform {

inline constexpr wchar_t TRAY_WINDOW_CLASS[] = L"NorvaHelperTray";

// Registered by name: posted to the tray's window, it reaches the helper also while the tray's
// menu runs its own loop, which drops a WM_QUIT.
inline constexpr wchar_t QUIT_MESSAGE_NAME[] = L"NorvaHelperQuit";

}  // namespace norva::platform
