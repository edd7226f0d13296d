#include "platform/file.hpp"

namespace norva::platform {

IoResult<File> File::open(const Path& path, OpenMode mode) {
    NORVA_TRY_ASSIGN(File file, open_any_kind(path, mode));
    if (mode == OpenMode::Folder) {
        NORVA_TRY_ASSIGN(const FileInfo info, file.info());
        if (info.kind != FileKind::Directory) {
            return fail(IoError{IoErrorKind::Other, "it is not a folder"});
        }
        return file;
    }
    if (mode != OpenMode::Read && mode != OpenMode::ReadNoLink) {
        return file;
    }

    NORVA_TRY_ASSIGN(const FileInfo info, file.info());
    if (info.kind == FileKind::Directory) {
        return fail(IoError{IoErrorKind::IsDirectory, "it is a directory"});
    }
    if (info.kind != FileKind::Regular) {
        return fail(IoError{IoErrorKind::Other, "it is not a regular file"});
    }
    return file;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, CLOSED);
    }
    return *this;
}

}  // namespace norva::platform
