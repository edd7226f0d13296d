// What the Windows backends share: the system header, UTF-16 conversion and error checks.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/io_error.hpp"

namespace norva::platform {

std::wstring widen(std::string_view utf8);

// A lone surrogate is kept as a sequence that is_valid_utf8 refuses.
std::string narrow(std::wstring_view utf16);

// For text that is shown or compared as text: a lone surrogate becomes U+FFFD.
std::string narrow_replacing(std::wstring_view utf16);

// For calls that return FALSE and set the last error when they fail.
inline IoResult<void> checked(BOOL succeeded) {
    if (!succeeded) {
        return fail(last_os_error());
    }
    return {};
}

// A function of kernel32 that older versions of Windows lack; null there.
template <class Function>
Function* find_system_function(const char* name) {
    const FARPROC address = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name);
    return reinterpret_cast<Function*>(reinterpret_cast<void*>(address));
}

}  // namespace norva::platform
