// What tells one file or folder from another whatever the path that names it: its volume and its
// index there.
#pragma once

#include <optional>

#include "platform/windows/win32.hpp"

namespace norva::platform {

struct FileIdentity {
    DWORD volume = 0;
    DWORD index_high = 0;
    DWORD index_low = 0;

    bool operator==(const FileIdentity&) const = default;
};

// None when the path names nothing that can be opened.
std::optional<FileIdentity> file_identity(const wchar_t* path);

}  // namespace norva::platform
