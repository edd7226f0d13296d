// Ends the helper started with the given port as Windows ends a program's message loop: posts
// WM_QUIT to the thread of its tray window. Exits with 1 when no such helper shows its tray.
//
//   quit_helper <port>
#include <windows.h>
#include <winternl.h>

// Needs the system header before it.
#include <shellapi.h>

#include <array>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// The command line that the process was started with, read from its process block.
std::wstring command_line(DWORD process_id) {
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, process_id);
    if (process == nullptr) {
        return {};
    }
    std::wstring line;
    PROCESS_BASIC_INFORMATION basic{};
    PEB block{};
    RTL_USER_PROCESS_PARAMETERS parameters{};
    if (NtQueryInformationProcess(process, ProcessBasicInformation, &basic, sizeof basic,
                                  nullptr) >= 0 &&
        ReadProcessMemory(process, basic.PebBaseAddress, &block, sizeof block, nullptr) &&
        ReadProcessMemory(process, block.ProcessParameters, &parameters, sizeof parameters,
                          nullptr)) {
        line.resize(parameters.CommandLine.Length / sizeof(wchar_t));
        if (!ReadProcessMemory(process, parameters.CommandLine.Buffer, line.data(),
                               parameters.CommandLine.Length, nullptr)) {
            line.clear();
        }
    }
    CloseHandle(process);
    return line;
}

bool started_with_port(DWORD process_id, const std::wstring& port) {
    const std::wstring line = command_line(process_id);
    int count = 0;
    wchar_t** args = line.empty() ? nullptr : CommandLineToArgvW(line.c_str(), &count);
    bool found = false;
    for (int i = 0; i + 1 < count; ++i) {
        found = found || (std::wstring(args[i]) == L"--port" && args[i + 1] == port);
    }
    LocalFree(args);
    return found;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        return 2;
    }
    // The list is taken at once, so that a tray that closes meanwhile does not end the search.
    std::vector<HWND> windows;
    EnumWindows(
        [](HWND window, LPARAM found) {
            reinterpret_cast<std::vector<HWND>*>(found)->push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&windows));
    for (const HWND window : windows) {
        std::array<wchar_t, 64> name{};
        if (GetClassNameW(window, name.data(), static_cast<int>(name.size())) == 0 ||
            std::wcscmp(name.data(), L"NorvaHelperTray") != 0) {
            continue;
        }
        DWORD process = 0;
        const DWORD thread = GetWindowThreadProcessId(window, &process);
        if (thread != 0 && started_with_port(process, argv[1])) {
            return PostThreadMessageW(thread, WM_QUIT, 0, 0) != FALSE ? 0 : 1;
        }
    }
    return 1;
}
