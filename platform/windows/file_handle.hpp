// What the file and file system backends share on Windows.
#pragma once

#include <string>

#include "platform/file.hpp"
#include "platform/windows/win32.hpp"

namespace norva::platform {

inline constexpr std::wstring_view LONG_PATH_PREFIX = L"\\\\?\\";
inline constexpr std::wstring_view LONG_SHARE_PREFIX = L"\\\\?\\UNC\\";

// The path as the system is given it: in the form without a length limit when it needs that.
std::wstring system_path(const Path& path);

// Shared for reading, writing and deleting. The caller closes the handle.
IoResult<HANDLE> open_handle(const Path& path, DWORD access, DWORD disposition, DWORD flags);

IoResult<FileInfo> handle_info(HANDLE handle);

}  // namespace norva::platform
