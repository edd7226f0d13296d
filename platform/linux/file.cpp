#include "platform/file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <tuple>

#include "base/saturating.hpp"
#include "platform/linux/system_call.hpp"

namespace norva::platform {
namespace {

int open_flags(OpenMode mode) {
    // Without O_NONBLOCK, opening a named pipe would wait for its writer.
    switch (mode) {
        case OpenMode::Read:
            return O_RDONLY | O_NONBLOCK;
        case OpenMode::ReadNoLink:
            return O_RDONLY | O_NONBLOCK | O_NOFOLLOW;
        case OpenMode::Append:
            return O_WRONLY | O_CREAT | O_APPEND;
        case OpenMode::Keep:
            return O_RDWR | O_CREAT;
        case OpenMode::Folder:
            return O_RDONLY | O_DIRECTORY;
        default:
            return O_RDWR | O_CREAT | O_EXCL;
    }
}

FileKind kind_of(mode_t mode) {
    if (S_ISREG(mode)) {
        return FileKind::Regular;
    }
    if (S_ISDIR(mode)) {
        return FileKind::Directory;
    }
    return S_ISLNK(mode) ? FileKind::Link : FileKind::Other;
}

int descriptor(std::intptr_t handle) {
    return static_cast<int>(handle);
}

}  // namespace

FileInfo to_file_info(const struct stat& status) {
    const auto whole_seconds = saturating_mul<std::int64_t>(status.st_mtim.tv_sec, 1'000'000'000);
    return {kind_of(status.st_mode),
            static_cast<std::uint64_t>(status.st_size),
            saturating_add(whole_seconds, status.st_mtim.tv_nsec),
            {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)}};
}

IoResult<File> File::open_any_kind(const Path& path, OpenMode mode) {
    const mode_t permissions = mode == OpenMode::CreateNewPrivate ? 0600 : 0666;
    const int opened = uninterrupted(
        [&] { return ::open(path.c_str(), open_flags(mode) | O_CLOEXEC, permissions); });
    NORVA_TRY(checked(opened));
    return File(opened);
}

IoResult<std::size_t> File::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
    std::size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t count = uninterrupted([&] {
            return ::pread(descriptor(handle_), buffer.data() + done, buffer.size() - done,
                           static_cast<off_t>(offset + done));
        });
        NORVA_TRY(checked(count));
        if (count == 0) {
            break;
        }
        done += static_cast<std::size_t>(count);
    }
    return done;
}

IoResult<void> File::write(ByteView bytes) {
    while (!bytes.empty()) {
        const ssize_t count =
            uninterrupted([&] { return ::write(descriptor(handle_), bytes.data(), bytes.size()); });
        NORVA_TRY(checked(count));
        bytes = bytes.subspan(static_cast<std::size_t>(count));
    }
    return {};
}

IoResult<void> File::write_at(std::uint64_t offset, ByteView bytes) {
    NORVA_TRY(checked(::lseek(descriptor(handle_), static_cast<off_t>(offset), SEEK_SET)));
    return write(bytes);
}

IoResult<void> File::set_size(std::uint64_t size) {
    return checked(
        uninterrupted([&] { return ::ftruncate(descriptor(handle_), static_cast<off_t>(size)); }));
}

IoResult<void> File::flush() {
    return checked(uninterrupted([&] { return ::fsync(descriptor(handle_)); }));
}

void File::start_write_back(std::uint64_t offset, std::uint64_t length) noexcept {
    std::ignore = ::sync_file_range(descriptor(handle_), static_cast<off64_t>(offset),
                                    static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE);
}

IoResult<FileInfo> File::info() const {
    struct stat status {};
    NORVA_TRY(checked(::fstat(descriptor(handle_), &status)));
    return to_file_info(status);
}

IoResult<void> File::lock() {
    return checked(uninterrupted([&] { return ::flock(descriptor(handle_), LOCK_EX); }));
}

IoResult<bool> File::try_lock(LockMode mode) {
    const int operation = mode == LockMode::Exclusive ? LOCK_EX : LOCK_SH;
    if (::flock(descriptor(handle_), operation | LOCK_NB) == 0) {
        return true;
    }
    if (errno == EWOULDBLOCK) {
        return false;
    }
    return fail(last_os_error());
}

void File::unlock() {
    ::flock(descriptor(handle_), LOCK_UN);
}

// Advisory locks bar nothing but other locks.
IoResult<bool> File::try_mark_in_use() {
    return try_lock(LockMode::Exclusive);
}

void File::close() noexcept {
    if (handle_ != CLOSED) {
        ::close(descriptor(std::exchange(handle_, CLOSED)));
    }
}

}  // namespace norva::platform
