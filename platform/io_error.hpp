// A failure reported by the operating system, with the few kinds that callers tell apart.
#pragma once

#include <string>

#include "base/result.hpp"

namespace norva::platform {

enum class IoErrorKind { NotFound, AlreadyExists, PermissionDenied, IsDirectory, TimedOut, Other };

struct IoError {
    IoErrorKind kind = IoErrorKind::Other;
    std::string message;
};

template <class T>
using IoResult = Result<T, IoError>;

inline const std::string& to_string(const IoError& error) {
    return error.message;
}

// From an errno value on Linux, from a Win32 error code or an HRESULT on Windows.
IoError os_error(int code);

// The calling thread's last error.
IoError last_os_error();

}  // namespace norva::platform
