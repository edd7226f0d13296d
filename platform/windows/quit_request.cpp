#include "platform/quit_request.hpp"

#include <algorithm>
#include <array>
#include <cwchar>
#include <vector>

#include "platform/windows/file_identity.hpp"
#include "platform/windows/tray_window.hpp"
#include "platform/windows/win32.hpp"

// After windows.h, which they need.
#include <shellapi.h>
#include <winternl.h>

namespace norva::platform {
namespace {

std::optional<FileIdentity> program_of(DWORD process) {
    const HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process);
    if (handle == nullptr) {
        return std::nullopt;
    }
    constexpr DWORD PATH_UNITS = 32'768;
    std::wstring image(PATH_UNITS, L'\0');
    DWORD units = PATH_UNITS;
    const bool named = QueryFullProcessImageNameW(handle, 0, image.data(), &units) != FALSE;
    CloseHandle(handle);
    if (!named) {
        return std::nullopt;
    }
    image.resize(units);
    return file_identity(image.c_str());
}

// Calls `visit` with the process, the thread and the window of every tray on this desktop. The list
// is taken at once: walking it window after window would end early at a window that closed
// meanwhile, as those of helpers that start and quit beside this one do, and miss the trays after
// it.
template <class Visit>
void for_each_tray(Visit visit) {
    std::vector<HWND> windows;
    EnumWindows(
        [](HWND window, LPARAM found) {
            // The list comes back as the integer it was passed as.
            // NOLINTNEXTLINE(performance-no-int-to-ptr)
            reinterpret_cast<std::vector<HWND>*>(found)->push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&windows));
    constexpr int CLASS_UNITS = 64;
    for (const HWND window : windows) {
        std::array<wchar_t, CLASS_UNITS> name{};
        if (GetClassNameW(window, name.data(), CLASS_UNITS) == 0 ||
            std::wcscmp(name.data(), TRAY_WINDOW_CLASS) != 0) {
            continue;
        }
        DWORD process = 0;
        const DWORD thread = GetWindowThreadProcessId(window, &process);
        if (thread != 0) {
            visit(process, thread, window);
        }
    }
}

}  // namespace

std::vector<ProcessId> running_copies(const Path& program) {
    const auto wanted = file_identity(program.c_str());
    std::vector<ProcessId> found;
    if (!wanted) {
        return found;
    }
    for_each_tray([&](DWORD process, DWORD, HWND) {
        if (process != GetCurrentProcessId() && std::ranges::find(found, process) == found.end() &&
            program_of(process) == wanted) {
            found.push_back(process);
        }
    });
    return found;
}

bool ask_to_quit(ProcessId process) {
    const UINT quit_message = RegisterWindowMessageW(QUIT_MESSAGE_NAME);
    bool asked = false;
    for_each_tray([&](DWORD owner, DWORD thread, HWND window) {
        if (owner != process) {
            return;
        }
        // The window hears it while the tray's menu is open; a helper of an older release hears
        // only the WM_QUIT, and only while its menu is closed.
        const bool heard = quit_message != 0 && PostMessageW(window, quit_message, 0, 0) != FALSE;
        asked = PostThreadMessageW(thread, WM_QUIT, 0, 0) != FALSE || heard || asked;
    });
    return asked;
}

std::optional<std::vector<std::string>> arguments_of(ProcessId process) {
    const HANDLE handle = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, process);
    if (handle == nullptr) {
        return std::nullopt;
    }
    // The command line lives in the process's own memory, found through its process block.
    std::wstring line;
    PROCESS_BASIC_INFORMATION basic{};
    PEB block{};
    RTL_USER_PROCESS_PARAMETERS parameters{};
    const bool read =
        NtQueryInformationProcess(handle, ProcessBasicInformation, &basic, sizeof basic, nullptr) >=
            0 &&
        ReadProcessMemory(handle, basic.PebBaseAddress, &block, sizeof block, nullptr) != FALSE &&
        ReadProcessMemory(handle, block.ProcessParameters, &parameters, sizeof parameters,
                          nullptr) != FALSE &&
        [&] {
            line.resize(parameters.CommandLine.Length / sizeof(wchar_t));
            return ReadProcessMemory(handle, parameters.CommandLine.Buffer, line.data(),
                                     parameters.CommandLine.Length, nullptr) != FALSE;
        }();
    CloseHandle(handle);
    if (!read || line.empty()) {
        return std::nullopt;
    }
    int count = 0;
    wchar_t** split = CommandLineToArgvW(line.c_str(), &count);
    if (split == nullptr) {
        return std::nullopt;
    }
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i) {
        arguments.push_back(narrow(split[i]));
    }
    LocalFree(static_cast<HLOCAL>(split));
    return arguments;
}

bool program_in_use(const Path& program) {
    // Opened for writing and nothing else: the file is not changed.
    const HANDLE handle = CreateFileW(program.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_SHARING_VIOLATION;
    }
    CloseHandle(handle);
    return false;
}

}  // namespace norva::platform
