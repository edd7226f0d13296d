#include "platform/child_process.hpp"

#include <algorithm>

#include "platform/windows/command_line.hpp"
#include "platform/windows/win32.hpp"

namespace norva::platform {
namespace {

// The quoting that CommandLineToArgvW undoes.
void append_quoted(std::wstring& line, std::wstring_view word) {
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t letter : word) {
        if (letter == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(letter == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += letter;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

IoResult<PROCESS_INFORMATION> spawn_line(const Path& program, std::wstring line) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    NORVA_TRY(
        checked(CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                               CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &started)));
    CloseHandle(started.hThread);
    return started;
}

IoResult<PROCESS_INFORMATION> spawn(const Path& program, std::span<const std::string> arguments) {
    std::wstring line;
    append_quoted(line, program.wstring());
    for (const std::string& argument : arguments) {
        line += L' ';
        append_quoted(line, widen(argument));
    }
    return spawn_line(program, std::move(line));
}

DWORD wait_milliseconds(std::chrono::milliseconds limit) {
    return static_cast<DWORD>(std::min<std::int64_t>(limit.count(), INFINITE - 1));
}

// The exit code of a program that ends within `limit`; one that runs on is ended.
IoResult<int> exit_code(const PROCESS_INFORMATION& started, DWORD limit) {
    if (WaitForSingleObject(started.hProcess, limit) != WAIT_OBJECT_0) {
        TerminateProcess(started.hProcess, 1);
        CloseHandle(started.hProcess);
        return fail(IoError{IoErrorKind::TimedOut, "the program did not end in time"});
    }
    DWORD code = 0;
    GetExitCodeProcess(started.hProcess, &code);
    CloseHandle(started.hProcess);
    return static_cast<int>(code);
}

}  // namespace

ProcessId current_process_id() {
    return GetCurrentProcessId();
}

IoResult<void> start_program(const Path& program, std::span<const std::string> arguments) {
    NORVA_TRY_ASSIGN(const PROCESS_INFORMATION started, spawn(program, arguments));
    CloseHandle(started.hProcess);
    return {};
}

IoResult<int> run_program(const Path& program, std::span<const std::string> arguments,
                          std::chrono::milliseconds limit) {
    NORVA_TRY_ASSIGN(const PROCESS_INFORMATION started, spawn(program, arguments));
    return exit_code(started, wait_milliseconds(limit));
}

IoResult<int> run_command_line(const Path& program, std::wstring line) {
    NORVA_TRY_ASSIGN(const PROCESS_INFORMATION started, spawn_line(program, std::move(line)));
    return exit_code(started, INFINITE);
}

bool wait_for_process(ProcessId process, std::chrono::milliseconds limit) {
    const HANDLE handle = OpenProcess(SYNCHRONIZE, FALSE, process);
    if (handle == nullptr) {
        return true;
    }
    const bool ended = WaitForSingleObject(handle, wait_milliseconds(limit)) == WAIT_OBJECT_0;
    CloseHandle(handle);
    return ended;
}

}  // namespace norva::platform
