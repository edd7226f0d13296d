#include "platform/windows/console.hpp"

#include <io.h>

#include <algorithm>
#include <string>

#include "platform/windows/win32.hpp"

namespace norva::platform {
namespace {

// Older consoles refuse one large write.
constexpr std::size_t MOST_UNITS_PER_WRITE = 8192;

// A standard stream that the C library could not open on the console that the process attached
// to later, as under Wine, still has the system's standard handle there.
HANDLE handle_of(std::FILE* stream) {
    const int descriptor = _fileno(stream);
    if (const intptr_t handle = descriptor >= 0 ? _get_osfhandle(descriptor) : -1; handle > 0) {
        // The C library gives the handle as an integer.
        return reinterpret_cast<HANDLE>(handle);  // NOLINT(performance-no-int-to-ptr)
    }
    if (stream == stdout || stream == stderr) {
        return GetStdHandle(stream == stdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    }
    return nullptr;
}

HANDLE console_of(std::FILE* stream) {
    const HANDLE handle = handle_of(stream);
    DWORD mode = 0;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) {
        return nullptr;
    }
    return handle;
}

bool write_console(HANDLE console, std::wstring_view text) {
    while (!text.empty()) {
        std::size_t units = std::min(text.size(), MOST_UNITS_PER_WRITE);
        // A surrogate pair is written in one piece.
        if (units < text.size() && IS_HIGH_SURROGATE(text[units - 1])) {
            --units;
        }
        DWORD written = 0;
        if (!WriteConsoleW(console, text.data(), static_cast<DWORD>(units), &written, nullptr) ||
            written == 0) {
            return false;
        }
        text.remove_prefix(std::min<std::size_t>(written, text.size()));
    }
    return true;
}

}  // namespace

bool write_text(std::FILE* stream, std::string_view text) {
    const HANDLE console = console_of(stream);
    if (console == nullptr) {
        return std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
               std::fflush(stream) == 0;
    }
    // What the stream still holds goes first; a stream that is not open has nothing to flush.
    std::fflush(stream);
    return write_console(console, widen(text));
}

}  // namespace norva::platform
