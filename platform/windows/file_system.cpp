#include "platform/file_system.hpp"

#include <shlobj.h>

#include <array>

#include "base/scope_exit.hpp"
#include "platform/windows/file_handle.hpp"

namespace norva::platform {
namespace {

std::wstring without_long_prefix(std::wstring path) {
    if (path.starts_with(LONG_SHARE_PREFIX)) {
        return path.replace(0, LONG_SHARE_PREFIX.size(), L"\\\\");
    }
    return path.starts_with(LONG_PATH_PREFIX) ? path.erase(0, LONG_PATH_PREFIX.size()) : path;
}

bool is_folder(const Path& path) {
    const DWORD attributes = GetFileAttributesW(system_path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A reader or a virus scanner that has either file open makes a move fail for a moment.
IoResult<void> move_patiently(const Path& from, const Path& to, DWORD flags) {
    constexpr int ATTEMPTS = 20;
    constexpr DWORD PAUSE_MS = 25;
    const std::wstring source = system_path(from);
    const std::wstring target = system_path(to);
    for (int attempt = 1;; ++attempt) {
        if (MoveFileExW(source.c_str(), target.c_str(), flags | MOVEFILE_WRITE_THROUGH)) {
            return {};
        }
        const DWORD code = GetLastError();
        if (attempt == ATTEMPTS ||
            (code != ERROR_SHARING_VIOLATION && code != ERROR_ACCESS_DENIED)) {
            return fail(os_error(static_cast<int>(code)));
        }
        Sleep(PAUSE_MS);
    }
}

}  // namespace

IoResult<FileInfo> file_info(const Path& path) {
    NORVA_TRY_ASSIGN(const HANDLE handle,
                     open_handle(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT));
    const ScopeExit close([&] { CloseHandle(handle); });
    return handle_info(handle);
}

IoResult<Path> resolve_path(const Path& path) {
    NORVA_TRY_ASSIGN(const HANDLE handle, open_handle(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING,
                                                      FILE_FLAG_BACKUP_SEMANTICS));
    const ScopeExit close([&] { CloseHandle(handle); });

    std::wstring resolved(UNICODE_STRING_MAX_CHARS, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(handle, resolved.data(),
                                                   UNICODE_STRING_MAX_CHARS, VOLUME_NAME_DOS);
    NORVA_TRY(checked(length > 0 && length < resolved.size()));
    return Path(without_long_prefix(resolved.substr(0, length)));
}

IoResult<void> create_folders(const Path& folder) {
    if (is_folder(folder)) {
        return {};
    }
    if (folder.has_relative_path() && folder.has_parent_path()) {
        NORVA_TRY(create_folders(folder.parent_path()));
    }
    auto created = checked(CreateDirectoryW(system_path(folder).c_str(), nullptr));
    // Another process may have been quicker.
    return is_folder(folder) ? IoResult<void>{} : created;
}

IoResult<void> create_folder(const Path& folder) {
    auto created = checked(CreateDirectoryW(system_path(folder).c_str(), nullptr));
    return is_folder(folder) ? IoResult<void>{} : created;
}

IoResult<void> create_private_folder(const Path& folder) {
    // The roaming and the temporary folder both belong to the user, and pass their rules on.
    return create_folders(folder);
}

IoResult<void> remove_file(const Path& path) {
    return checked(DeleteFileW(system_path(path).c_str()));
}

IoResult<void> move_replacing(const Path& from, const Path& to) {
    return move_patiently(from, to, MOVEFILE_REPLACE_EXISTING);
}

IoResult<void> move_new(const Path& from, const Path& to) {
    return move_patiently(from, to, 0);
}

std::optional<Path> user_data_folder() {
    wchar_t* folder = nullptr;
    const ScopeExit release([&] { CoTaskMemFree(folder); });
    if (FAILED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder))) {
        return std::nullopt;
    }
    return Path(folder);
}

Path temporary_folder() {
    auto get_path = find_system_function<decltype(GetTempPathW)>("GetTempPath2W");
    if (get_path == nullptr) {
        get_path = &GetTempPathW;
    }
    std::array<wchar_t, MAX_PATH + 2> buffer{};
    get_path(buffer.size(), buffer.data());
    return {buffer.data()};
}

}  // namespace norva::platform
