// The default browser through the shell, the user's UI language, and the start at login as the
// Run value "NorvaHelper" of the current user.

#include "platform/desktop.hpp"

#include <cstring>
#include <vector>

#include "base/text.hpp"
#include "platform/windows/win32.hpp"

// After windows.h, which it needs.
#include <shellapi.h>

namespace norva::platform {
namespace {

constexpr const wchar_t* RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* VALUE_NAME = L"NorvaHelper";
constexpr LANGID FRENCH = 0x0C;

// Quoted by the rules with which programs split their command line.
std::string quoted_argument(std::string_view argument) {
    if (!argument.empty() && argument.find_first_of(" \t\"") == argument.npos) {
        return std::string(argument);
    }
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, '\\');
    return quoted + '"';
}

// A missing key or value is the error of the not-found kind; a value that is no text is
// ERROR_BAD_FILE_TYPE. The text is compared with command lines, which are valid UTF-8.
IoResult<std::string> read_run_value() {
    HKEY key = nullptr;
    if (const LSTATUS opened = RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_READ, &key);
        opened != ERROR_SUCCESS) {
        return fail(os_error(static_cast<int>(opened)));
    }
    std::vector<wchar_t> data(512);
    DWORD type = 0;
    LSTATUS status = ERROR_MORE_DATA;
    while (status == ERROR_MORE_DATA) {
        DWORD size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
        status = RegQueryValueExW(key, VALUE_NAME, nullptr, &type,
                                  reinterpret_cast<BYTE*>(data.data()), &size);
        if (status == ERROR_MORE_DATA) {
            data.resize(size / sizeof(wchar_t) + 1);
        } else if (status == ERROR_SUCCESS) {
            data.resize(size / sizeof(wchar_t));
        }
    }
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) {
        return fail(os_error(static_cast<int>(status)));
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) {
        return fail(os_error(ERROR_BAD_FILE_TYPE));
    }
    while (!data.empty() && data.back() == L'\0') {
        data.pop_back();
    }
    if (type == REG_MULTI_SZ) {
        for (wchar_t& c : data) {
            c = c == L'\0' ? L'\n' : c;
        }
    }
    return narrow_replacing({data.data(), data.size()});
}

}  // namespace

Result<void, std::string> open_in_browser(std::string_view address) {
    if (!is_web_address(address)) {
        return fail(std::string("only http and https addresses are opened"));
    }
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", widen(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32) {
        return fail(concat("the shell refused it (", static_cast<long long>(result), ")"));
    }
    return {};
}

Result<void, std::string> copy_to_clipboard(std::string_view text) {
    if (!OpenClipboard(nullptr)) {
        return fail(std::string("cannot open the clipboard"));
    }
    EmptyClipboard();
    const std::wstring wide = widen(text);
    const std::size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
    Result<void, std::string> outcome;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (block == nullptr) {
        outcome = fail(std::string("cannot allocate the clipboard text"));
    } else if (void* locked = GlobalLock(block); locked == nullptr) {
        GlobalFree(block);
        outcome = fail(std::string("cannot lock the clipboard text"));
    } else {
        std::memcpy(locked, wide.c_str(), bytes);
        GlobalUnlock(block);
        if (SetClipboardData(CF_UNICODETEXT, block) == nullptr) {
            GlobalFree(block);
            outcome = fail(std::string("cannot set the clipboard text"));
        }
    }
    CloseClipboard();
    return outcome;
}

bool user_language_is_french() {
    return (GetUserDefaultUILanguage() & 0x3FF) == FRENCH;
}

std::string StartAtLogin::command_line(std::string_view program,
                                       std::span<const std::string> arguments) {
    std::string line = concat("\"", program, "\"");
    for (const std::string& argument : arguments) {
        line += ' ';
        line += quoted_argument(argument);
    }
    return line;
}

bool StartAtLogin::is_set(std::string_view command_line) {
    const auto value = read_run_value();
    return value && *value == command_line;
}

IoResult<bool> StartAtLogin::starts(std::string_view program) {
    const auto value = read_run_value();
    if (!value) {
        if (value.error().kind == IoErrorKind::NotFound) {
            return false;
        }
        return fail(value.error());
    }
    const std::string prefix = concat("\"", program, "\"");
    return value->size() >= prefix.size() &&
           equal_ignoring_ascii_case(std::string_view(*value).substr(0, prefix.size()), prefix) &&
           (value->size() == prefix.size() || (*value)[prefix.size()] == ' ');
}

IoResult<void> StartAtLogin::set(std::optional<std::string_view> command_line) {
    HKEY key = nullptr;
    if (const LSTATUS opened =
            RegCreateKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr);
        opened != ERROR_SUCCESS) {
        return fail(os_error(static_cast<int>(opened)));
    }
    LSTATUS status = ERROR_SUCCESS;
    if (command_line) {
        const std::wstring text = widen(*command_line);
        status =
            RegSetValueExW(key, VALUE_NAME, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    } else {
        status = RegDeleteValueW(key, VALUE_NAME);
        status = status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
    }
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) {
        return fail(os_error(static_cast<int>(status)));
    }
    return {};
}

}  // namespace norva::platform
