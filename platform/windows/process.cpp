#include "platform/process.hpp"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "base/log.hpp"
#include "base/text.hpp"
#include "platform/thread_end.hpp"
#include "platform/windows/console.hpp"
#include "platform/windows/win32.hpp"

// Needs the system header before it.
#include <shellapi.h>

namespace norva::platform {
namespace {

bool is_connected(std::FILE* stream) {
    return _fileno(stream) >= 0 && _get_osfhandle(_fileno(stream)) > 0;
}

void write_standard_error(std::string_view text) {
    write_text(stderr, text);
}

}  // namespace

std::vector<std::string> enter_process(int /*argc*/, char** /*argv*/) {
    for (std::FILE* stream : {stdin, stdout, stderr}) {
        if (is_connected(stream)) {
            _setmode(_fileno(stream), _O_BINARY);
        }
    }
    set_standard_error_writer(write_standard_error);

    // The arguments of main have been through the ANSI code page.
    int count = 0;
    wchar_t** wide_arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int index = 1; index < count; ++index) {
        arguments.push_back(narrow(wide_arguments[index]));
    }
    LocalFree(wide_arguments);
    return arguments;
}

void attach_parent_console() {
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) {
        return;
    }
    // A stream that the parent redirected stays as it is.
    for (std::FILE* stream : {stdout, stderr}) {
        if (!is_connected(stream)) {
            std::freopen("CONOUT$", "w", stream);
        }
    }
}

bool write_standard_output(std::string_view text) {
    return write_text(stdout, text);
}

std::optional<std::string> environment_variable(const std::string& name) {
    if (const wchar_t* value = _wgetenv(widen(name).c_str())) {
        return narrow(value);
    }
    return std::nullopt;
}

IoResult<Path> executable_path() {
    std::wstring path(UNICODE_STRING_MAX_CHARS, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), UNICODE_STRING_MAX_CHARS);
    NORVA_TRY(checked(length > 0 && length < path.size()));
    return Path(path.substr(0, length));
}

std::string quote_for_shell(std::string_view program) {
    return concat('"', program, '"');
}

void exit_process(int code) {
    // No thread is on its way out when the process ends: Wine would crash on it.
    settle_started_threads();
    std::fflush(stdout);
    // ExitProcess would run the libraries' clean-up with other threads stopped inside them.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    ExitProcess(static_cast<UINT>(code));
}

// Sockets are handles here, bounded only by memory.
std::optional<std::size_t> raise_descriptor_limit() {
    return std::nullopt;
}

}  // namespace norva::platform
