// An open file: reading, writing, flushing and whole-file locks. Other processes may read, write
// and delete it meanwhile, and no child process inherits it.
#pragma once

#include <cstdint>
#include <span>
#include <utility>

#include "base/bytes.hpp"
#include "platform/io_error.hpp"
#include "platform/path.hpp"

namespace norva::platform {

// On Windows every reparse point counts as a link.
enum class FileKind { Regular, Directory, Link, Other };

// What tells one file or folder from another, whatever name it has now: a folder deleted and made
// again under its name is another one.
struct FileId {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;

    bool operator==(const FileId&) const = default;
};

struct FileInfo {
    FileKind kind = FileKind::Other;
    std::uint64_t size = 0;
    // In the system's own unit; only good for telling whether the file has changed.
    std::int64_t last_write_time = 0;
    FileId identity;
};

enum class OpenMode {
    Read,              // an existing regular file, through a link too
    ReadNoLink,        // the same, but the last component must not be a link
    Append,            // created when missing
    Keep,              // for writing and locking; created when missing, never truncated
    CreateNew,         // for reading and writing; fails when the name is taken
    CreateNewPrivate,  // the same, for its owner only
    // An existing folder, for its identity alone: while it is open, no folder made meanwhile
    // under its name, or anywhere, takes that identity over.
    Folder,
};

enum class LockMode { Shared, Exclusive };

class File {
public:
    static IoResult<File> open(const Path& path, OpenMode mode);

    File(File&& other) noexcept : handle_(std::exchange(other.handle_, CLOSED)) {}
    File& operator=(File&& other) noexcept;
    ~File() { close(); }

    // Fills the buffer unless the file ends first, and returns the count.
    IoResult<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const;

    // Both write everything or fail. write() goes on where the last write ended, unless a read
    // came between them.
    IoResult<void> write(ByteView bytes);
    IoResult<void> write_at(std::uint64_t offset, ByteView bytes);

    IoResult<void> set_size(std::uint64_t size);

    // Returns once the contents are on the disk.
    IoResult<void> flush();

    // Asks the system to start writing the range to the disk, and returns without waiting, so
    // that a later flush finds less left to do. Only a hint: where the system has no such call,
    // or refuses it, nothing happens.
    void start_write_back(std::uint64_t offset, std::uint64_t length) noexcept;

    IoResult<FileInfo> info() const;

    // Waits for an exclusive lock.
    IoResult<void> lock();
    // False when another holder's lock is in the way.
    IoResult<bool> try_lock(LockMode mode);
    void unlock();

    // An exclusive lock that only tells others that the file is in use: unlike lock() on
    // Windows, it bars no read or write through another handle. Held until the file is closed.
    // False when another handle holds it.
    IoResult<bool> try_mark_in_use();

    void close() noexcept;

private:
    using Handle = std::intptr_t;
    static constexpr Handle CLOSED = -1;

    explicit File(Handle handle) : handle_(handle) {}

    static IoResult<File> open_any_kind(const Path& path, OpenMode mode);

    Handle handle_;
};

}  // namespace norva::platform
