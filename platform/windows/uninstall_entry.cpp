#include "platform/uninstall_entry.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>

#include "platform/windows/command_line.hpp"
#include "platform/windows/file_identity.hpp"
#include "platform/windows/win32.hpp"

namespace norva::platform {
namespace {

constexpr std::wstring_view UNINSTALL_KEY =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// A folder that is gone has no identity any more: then its name tells.
bool same_folder(const wchar_t* left, const wchar_t* right) {
    const auto one = file_identity(left);
    if (one) {
        return one == file_identity(right);
    }
    return !file_identity(right) && CompareStringOrdinal(left, -1, right, -1, TRUE) == CSTR_EQUAL;
}

// In KiB, as the setup writes it and the system's list of programs expects it.
DWORD folder_kib(const Path& folder) {
    std::uintmax_t bytes = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
        std::error_code unreadable;
        if (entry.is_regular_file(unreadable)) {
            bytes += entry.file_size(unreadable);
        }
    }
    constexpr std::uintmax_t KIB = 1024;
    return static_cast<DWORD>(std::min<std::uintmax_t>(bytes / KIB, MAXDWORD));
}

std::optional<std::wstring> install_location(HKEY key) {
    std::wstring location(MAX_PATH * 4, L'\0');
    DWORD bytes = static_cast<DWORD>(location.size() * sizeof(wchar_t));
    if (RegGetValueW(key, nullptr, L"InstallLocation", RRF_RT_REG_SZ, nullptr, location.data(),
                     &bytes) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    location.resize(bytes / sizeof(wchar_t));
    while (!location.empty() && location.back() == L'\0') {
        location.pop_back();
    }
    return location;
}

IoError registry_error(LSTATUS status) {
    return os_error(static_cast<int>(status));
}

}  // namespace

IoResult<int> run_uninstaller_in_place(const Path& folder, bool quiet) {
    const Path program = folder / L"uninstall.exe";
    // _?= names the folder and makes the uninstaller run where it is; it takes the rest of the
    // line as it stands, blanks and all, unquoted.
    std::wstring line =
        L"\"" + program.wstring() + L"\"" + (quiet ? L" /S" : L"") + L" _?=" + folder.wstring();
    return run_command_line(program, std::move(line));
}

bool has_uninstall_entry(std::string_view package, const Path& folder) {
    const std::wstring key_name = std::wstring(UNINSTALL_KEY) + widen(package);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key_name.c_str(), 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS) {
        return false;
    }
    const auto location = install_location(key);
    RegCloseKey(key);
    return location && same_folder(location->c_str(), folder.c_str());
}

IoResult<void> write_uninstall_entry(std::string_view package, const UninstallEntry& entry,
                                     EntryOwner owner) {
    const std::wstring key_name = std::wstring(UNINSTALL_KEY) + widen(package);
    HKEY key = nullptr;
    if (owner == EntryOwner::ThisFolder) {
        const LSTATUS opened = RegOpenKeyExW(HKEY_CURRENT_USER, key_name.c_str(), 0,
                                             KEY_QUERY_VALUE | KEY_SET_VALUE, &key);
        if (opened == ERROR_FILE_NOT_FOUND) {
            return {};
        }
        if (opened != ERROR_SUCCESS) {
            return fail(registry_error(opened));
        }
        const auto location = install_location(key);
        if (!location || !same_folder(location->c_str(), entry.folder.c_str())) {
            RegCloseKey(key);
            return {};
        }
    } else if (const LSTATUS created = RegCreateKeyExW(
                   HKEY_CURRENT_USER, key_name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                   KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr);
               created != ERROR_SUCCESS) {
        return fail(registry_error(created));
    }
    const auto quoted = [](const Path& program) { return L"\"" + program.wstring() + L"\""; };
    const std::pair<const wchar_t*, std::wstring> texts[] = {
        {L"DisplayName", widen(entry.display_name)},
        {L"DisplayVersion", widen(entry.version)},
        {L"Publisher", widen(entry.publisher)},
        {L"InstallLocation", entry.folder.wstring()},
        {L"DisplayIcon", entry.icon.wstring()},
        {L"UninstallString", quoted(entry.uninstaller)},
        {L"QuietUninstallString",
         quoted(entry.quiet_program) + L" " + widen(entry.quiet_arguments)},
    };
    // The installation can be neither changed nor repaired from the list, only removed.
    const std::pair<const wchar_t*, DWORD> numbers[] = {
        {L"NoModify", 1},
        {L"NoRepair", 1},
        {L"EstimatedSize", folder_kib(entry.folder)},
    };
    LSTATUS status = ERROR_SUCCESS;
    for (const auto& [name, text] : texts) {
        if (status == ERROR_SUCCESS) {
            status =
                RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                               static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
        }
    }
    for (const auto& [name, number] : numbers) {
        if (status == ERROR_SUCCESS) {
            status = RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                                    sizeof number);
        }
    }
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) {
        return fail(registry_error(status));
    }
    return {};
}

}  // namespace norva::platform
