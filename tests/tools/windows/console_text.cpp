// Runs a program on a console of its own, on the Western European code page of many users'
// command prompts, as a command typed there would run, and prints what the console then shows as
// UTF-8 lines, for the end-to-end tests. Exits with the program's exit code.
//
//   console_text <program> <argument>...
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

constexpr UINT WESTERN_EUROPEAN = 850;
constexpr SHORT COLUMNS = 512;
constexpr DWORD PATIENCE_MS = 60'000;

std::string utf8(std::wstring_view text) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(),
                        length, nullptr, nullptr);
    return bytes;
}

// Each argument in double quotes; the tests' arguments hold no quotes or trailing backslashes.
std::wstring command_line(int argc, wchar_t** argv) {
    std::wstring line;
    for (int index = 1; index < argc; ++index) {
        line += (index > 1 ? L" \"" : L"\"") + std::wstring(argv[index]) + L"\"";
    }
    return line;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        return 2;
    }
    // Standard output stays the pipe to the test; the program gets the console alone.
    FreeConsole();
    if (!AllocConsole() || !SetConsoleOutputCP(WESTERN_EUROPEAN)) {
        return 3;
    }
    const HANDLE screen =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    SetConsoleScreenBufferSize(screen, {COLUMNS, 200});

    std::wstring line = command_line(argc, argv);
    STARTUPINFOW startup{.cb = sizeof(STARTUPINFOW), .dwFlags = STARTF_USESTDHANDLES};
    PROCESS_INFORMATION started{};
    // Detached, as a program of the GUI subsystem starts from a command prompt: without the
    // console until it attaches to it.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                        nullptr, &startup, &started)) {
        return 4;
    }
    DWORD code = 5;
    if (WaitForSingleObject(started.hProcess, PATIENCE_MS) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(started.hProcess, &code)) {
        TerminateProcess(started.hProcess, 5);
    }

    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(screen, &info);
    std::string shown;
    for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
        std::wstring text(static_cast<std::size_t>(info.dwSize.X), L' ');
        DWORD read = 0;
        ReadConsoleOutputCharacterW(screen, text.data(), static_cast<DWORD>(text.size()), {0, row},
                                    &read);
        text.resize(read);
        text.erase(text.find_last_not_of(L' ') + 1);
        shown += utf8(text) + "\n";
    }
    _setmode(_fileno(stdout), _O_BINARY);
    std::fwrite(shown.data(), 1, shown.size(), stdout);
    return static_cast<int>(code);
}
