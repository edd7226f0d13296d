// Writing into a project folder so that no file under a final name is ever partial: every write
// goes to a temporary file in ".norva/tmp", is flushed, then moved to its name; and the removal of
// the temporary files that a stopped helper left there. Whoever writes.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "platform/file.hpp"

namespace norva::disk {

// Whether the project folder is still where it was opened: a folder with its ".norva" folder in
// it. One that was moved or deleted meanwhile is never made again, nor is a new folder under its
// name, which holds no project, taken for it.
[[nodiscard]] bool folder_present(const platform::Path& root);

// Whether the project folder went, looked at on every so many calls only, so that a job can ask
// at each block it decodes or renders and stop soon rather than write on into a moved folder.
class FolderWatch {
public:
    explicit FolderWatch(platform::Path root) : root_(std::move(root)) {}
    [[nodiscard]] bool gone();

private:
    platform::Path root_;
    std::uint32_t calls_ = 0;
};

// What a job that finds the folder gone tells the page.
inline constexpr std::string_view FOLDER_GONE = "the project folder was moved or deleted meanwhile";

// The folder below the project folder, made where missing, while the project folder is present.
// Nothing is written through a link: a component that is one fails.
platform::IoResult<platform::Path> plain_folder(const platform::Path& root,
                                                std::initializer_list<std::string_view> components);

enum class Committed { Moved, KeptExisting };

// A writer marks its temporary file as in use for as long as it has the file, in this helper or
// another, so that only what nobody writes counts as left over.
class TemporaryFile {
public:
    // "helper-<16 hex digits>.tmp" in the folder's ".norva/tmp".
    static platform::IoResult<TemporaryFile> create(const platform::Path& root);

    TemporaryFile(TemporaryFile&& other) noexcept;
    TemporaryFile& operator=(TemporaryFile&&) = delete;
    // Removes the file unless it was committed. One that is no longer under its name, as in a
    // project folder that was moved meanwhile, is emptied: it goes when that folder opens next.
    ~TemporaryFile();

    platform::File& file() { return *file_; }
    const platform::Path& path() const { return path_; }

    // Flushes, then moves the file to `target`. With `replace` false an existing target stays
    // and this file is removed.
    platform::IoResult<Committed> commit(const platform::Path& target, bool replace);

    // Flushes, then moves the file to `target` unless that name is taken: then false, and the
    // file stays for another name.
    platform::IoResult<bool> commit_new(const platform::Path& target);

private:
    TemporaryFile(platform::File file, platform::Path path);
    void discard() noexcept;
    platform::IoResult<void> flush_once();

    std::optional<platform::File> file_;
    platform::Path path_;
    bool flushed_ = false;
};

struct Leftovers {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};

// Removes the temporary files of the folder's ".norva/tmp" that no writer marks as in use: those
// of a helper that was stopped while it wrote them. What cannot be removed stays for next time.
Leftovers remove_leftovers(const platform::Path& root);

}  // namespace norva::disk
