#include "platform/uninstall_entry.hpp"

#include "platform/windows/file_identity.hpp"
#include "platform/windows/win32.hpp"

namespace norva::platform {
namespace {

constexpr std::wstring_view UNINSTALL_KEY =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

bool same_folder(const wchar_t* left, const wchar_t* right) {
    const auto one = file_identity(left);
    return one && one == file_identity(right);
}

IoError registry_error(LSTATUS status) {
    return os_error(static_cast<int>(status));
}

}  // namespace

IoResult<void> show_installed_version(std::string_view package, const Path& folder,
                                      std::string_view version) {
    const std::wstring key_name = std::wstring(UNINSTALL_KEY) + widen(package);
    HKEY key = nullptr;
    const LSTATUS opened = RegOpenKeyExW(HKEY_CURRENT_USER, key_name.c_str(), 0,
                                         KEY_QUERY_VALUE | KEY_SET_VALUE, &key);
    if (opened == ERROR_FILE_NOT_FOUND) {
        return {};
    }
    if (opened != ERROR_SUCCESS) {
        return fail(registry_error(opened));
    }
    std::wstring location(MAX_PATH * 4, L'\0');
    DWORD bytes = static_cast<DWORD>(location.size() * sizeof(wchar_t));
    LSTATUS status = RegGetValueW(key, nullptr, L"InstallLocation", RRF_RT_REG_SZ, nullptr,
                                  location.data(), &bytes);
    if (status == ERROR_SUCCESS) {
        location.resize(bytes / sizeof(wchar_t));
        while (!location.empty() && location.back() == L'\0') {
            location.pop_back();
        }
        if (same_folder(location.c_str(), folder.c_str())) {
            const std::wstring text = widen(version);
            status = RegSetValueExW(key, L"DisplayVersion", 0, REG_SZ,
                                    reinterpret_cast<const BYTE*>(text.c_str()),
                                    static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
        }
    } else if (status == ERROR_FILE_NOT_FOUND) {
        status = ERROR_SUCCESS;
    }
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) {
        return fail(registry_error(status));
    }
    return {};
}

}  // namespace norva::platform
