#include "platform/io_error.hpp"

#include <array>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "platform/windows/win32.hpp"

namespace norva::platform {
namespace {

IoErrorKind kind_of(int code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return IoErrorKind::NotFound;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return IoErrorKind::AlreadyExists;
        case ERROR_ACCESS_DENIED:
            return IoErrorKind::PermissionDenied;
        case ERROR_TIMEOUT:
            return IoErrorKind::TimedOut;
        default:
            return IoErrorKind::Other;
    }
}

std::string system_message(int code) {
    std::array<wchar_t, 512> buffer{};
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(code), 0, buffer.data(), buffer.size(), nullptr);
    if (length == 0) {
        return "unknown error";
    }
    return std::string(trim(narrow({buffer.data(), length})));
}

}  // namespace

IoError os_error(int code) {
    return {kind_of(code), concat(system_message(code), " (os error ", code, ")")};
}

IoError last_os_error() {
    return os_error(static_cast<int>(GetLastError()));
}

}  // namespace norva::platform
