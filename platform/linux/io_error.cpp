#include "platform/io_error.hpp"

#include <cerrno>
#include <system_error>

#include "base/text.hpp"

namespace norva::platform {
namespace {

IoErrorKind kind_of(int code) {
    switch (code) {
        case ENOENT:
        case ENOTDIR:
            return IoErrorKind::NotFound;
        case EEXIST:
            return IoErrorKind::AlreadyExists;
        case EACCES:
        case EPERM:
            return IoErrorKind::PermissionDenied;
        case EISDIR:
            return IoErrorKind::IsDirectory;
        case ETIMEDOUT:
            return IoErrorKind::TimedOut;
        default:
            return IoErrorKind::Other;
    }
}

}  // namespace

IoError os_error(int code) {
    return {kind_of(code), concat(std::generic_category().message(code), " (os error ", code, ")")};
}

IoError last_os_error() {
    return os_error(errno);
}

}  // namespace norva::platform
