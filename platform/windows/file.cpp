#include "platform/file.hpp"

#include <algorithm>

#include "platform/windows/file_handle.hpp"

namespace norva::platform {
namespace {

// A folder's path may be 12 characters shorter than MAX_PATH at most.
constexpr std::size_t LONGEST_PLAIN_PATH = MAX_PATH - 13;
constexpr std::size_t LARGEST_TRANSFER = 1 << 30;

HANDLE native(std::intptr_t handle) {
    // A file handle is kept as the integer that the platform layer's callers see.
    return reinterpret_cast<HANDLE>(handle);  // NOLINT(performance-no-int-to-ptr)
}

DWORD transfer_size(std::size_t size) {
    return static_cast<DWORD>(std::min(size, LARGEST_TRANSFER));
}

std::uint64_t join_words(DWORD high, DWORD low) {
    return (std::uint64_t{high} << 32) | low;
}

IoResult<HANDLE> open_for(const Path& path, OpenMode mode) {
    // Backup semantics let a folder be opened, so that it is refused as what it is.
    switch (mode) {
        case OpenMode::Read:
            return open_handle(path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
        case OpenMode::ReadNoLink:
            return open_handle(path, GENERIC_READ, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
        case OpenMode::Append:
            return open_handle(path, FILE_GENERIC_WRITE & ~FILE_WRITE_DATA, OPEN_ALWAYS, 0);
        case OpenMode::Keep:
            return open_handle(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, 0);
        case OpenMode::Folder:
            return open_handle(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS);
        default:
            // A new file takes its folder's access rules, and the user's folders are private.
            return open_handle(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW,
                               FILE_FLAG_OPEN_REPARSE_POINT);
    }
}

FileKind kind_of(DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return FileKind::Link;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::Directory : FileKind::Regular;
}

BOOL lock_whole_file(HANDLE handle, DWORD flags) {
    OVERLAPPED from_start{};
    return LockFileEx(handle, flags, 0, MAXDWORD, MAXDWORD, &from_start);
}

}  // namespace

std::wstring system_path(const Path& path) {
    std::wstring text = Path(path).make_preferred().native();
    if (text.size() <= LONGEST_PLAIN_PATH || text.starts_with(LONG_PATH_PREFIX)) {
        return text;
    }
    if (text.starts_with(L"\\\\")) {
        return text.replace(0, 2, LONG_SHARE_PREFIX);
    }
    return path.is_absolute() ? text.insert(0, LONG_PATH_PREFIX) : text;
}

IoResult<HANDLE> open_handle(const Path& path, DWORD access, DWORD disposition, DWORD flags) {
    const HANDLE handle = CreateFileW(system_path(path).c_str(), access,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, disposition, flags, nullptr);
    NORVA_TRY(checked(handle != INVALID_HANDLE_VALUE));
    return handle;
}

IoResult<FileInfo> handle_info(HANDLE handle) {
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        return FileInfo{FileKind::Other};
    }
    BY_HANDLE_FILE_INFORMATION details{};
    NORVA_TRY(checked(GetFileInformationByHandle(handle, &details)));
    const FILETIME written = details.ftLastWriteTime;
    return FileInfo{
        kind_of(details.dwFileAttributes),
        join_words(details.nFileSizeHigh, details.nFileSizeLow),
        static_cast<std::int64_t>(join_words(written.dwHighDateTime, written.dwLowDateTime)),
        {details.dwVolumeSerialNumber, join_words(details.nFileIndexHigh, details.nFileIndexLow)}};
}

IoResult<File> File::open_any_kind(const Path& path, OpenMode mode) {
    NORVA_TRY_ASSIGN(const HANDLE handle, open_for(path, mode));
    return File(reinterpret_cast<Handle>(handle));
}

IoResult<std::size_t> File::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
    std::size_t done = 0;
    while (done < buffer.size()) {
        OVERLAPPED position{};
        position.Offset = static_cast<DWORD>(offset + done);
        position.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
        DWORD count = 0;
        if (!ReadFile(native(handle_), buffer.data() + done, transfer_size(buffer.size() - done),
                      &count, &position) &&
            GetLastError() != ERROR_HANDLE_EOF) {
            return fail(last_os_error());
        }
        if (count == 0) {
            break;
        }
        done += count;
    }
    return done;
}

IoResult<void> File::write(ByteView bytes) {
    while (!bytes.empty()) {
        DWORD count = 0;
        NORVA_TRY(checked(WriteFile(native(handle_), bytes.data(), transfer_size(bytes.size()),
                                    &count, nullptr)));
        bytes = bytes.subspan(count);
    }
    return {};
}

IoResult<void> File::write_at(std::uint64_t offset, ByteView bytes) {
    LARGE_INTEGER position{};
    position.QuadPart = static_cast<LONGLONG>(offset);
    NORVA_TRY(checked(SetFilePointerEx(native(handle_), position, nullptr, FILE_BEGIN)));
    return write(bytes);
}

IoResult<void> File::set_size(std::uint64_t size) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    return checked(
        SetFileInformationByHandle(native(handle_), FileEndOfFileInfo, &end, sizeof(end)));
}

IoResult<void> File::flush() {
    return checked(FlushFileBuffers(native(handle_)));
}

// Windows writes a file's cached pages back on its own schedule; only a flush waits for them.
void File::start_write_back(std::uint64_t, std::uint64_t) noexcept {}

IoResult<FileInfo> File::info() const {
    return handle_info(native(handle_));
}

IoResult<void> File::lock() {
    return checked(lock_whole_file(native(handle_), LOCKFILE_EXCLUSIVE_LOCK));
}

IoResult<bool> File::try_lock(LockMode mode) {
    const DWORD exclusive = mode == LockMode::Exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0;
    if (lock_whole_file(native(handle_), exclusive | LOCKFILE_FAIL_IMMEDIATELY)) {
        return true;
    }
    if (GetLastError() == ERROR_LOCK_VIOLATION) {
        return false;
    }
    return fail(last_os_error());
}

// One byte far past the end of any file that is written: locks on Windows bar the reads and
// writes of the bytes they cover.
IoResult<bool> File::try_mark_in_use() {
    constexpr DWORD MARK_OFFSET_HIGH = 0x40000000;
    OVERLAPPED at_mark{};
    at_mark.OffsetHigh = MARK_OFFSET_HIGH;
    if (LockFileEx(native(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                   &at_mark)) {
        return true;
    }
    if (GetLastError() == ERROR_LOCK_VIOLATION) {
        return false;
    }
    return fail(last_os_error());
}

void File::unlock() {
    // A handle can hold an exclusive and a shared lock at once, and each call releases one.
    UnlockFile(native(handle_), 0, 0, MAXDWORD, MAXDWORD);
    UnlockFile(native(handle_), 0, 0, MAXDWORD, MAXDWORD);
}

void File::close() noexcept {
    if (handle_ != CLOSED) {
        CloseHandle(native(std::exchange(handle_, CLOSED)));
    }
}

}  // namespace norva::platform
