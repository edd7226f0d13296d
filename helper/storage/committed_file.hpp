// Writing into a project folder so that no file under a final name is ever partial: every write
// goes to a temporary file in ".norva/tmp", is flushed, then moved to its name; and the removal of
// the temporary files that a stopped helper left there. Whoever writes.
#pragma once

#include <chrono>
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

// What became of the project folder while a job ran in it.
enum class FolderChange {
    None,
    Gone,      // moved or deleted
    Replaced,  // another folder has its name now, an empty one or one made again
    DataGone,  // its ".norva" folder was deleted
};

// What a job that finds the folder changed tells the page.
[[nodiscard]] std::string_view folder_change_text(FolderChange change);

// How long a job that failed in a folder being deleted waits for the deletion to reach the folder,
// to tell the page what happened to it.
inline constexpr std::chrono::milliseconds FOLDER_SETTLE{300};

// The project folder and its ".norva" folder as a job found them when it started, held open so
// that a folder made later under their names, which the system may give the same number, is
// never taken for them.
class FolderWatch {
public:
    explicit FolderWatch(platform::Path root);

    // Whether the folder changed, looked at on every so many calls only, so that a job can ask at
    // each block it decodes or renders and stop soon rather than write on into a moved folder.
    [[nodiscard]] bool changed();
    // What became of it, looked at now.
    [[nodiscard]] FolderChange change() const;
    // The same, once a deletion under way has had `settle` to reach the folder itself: the
    // system deletes what a folder holds before the folder.
    [[nodiscard]] FolderChange final_change(std::chrono::milliseconds settle) const;

private:
    platform::Path root_;
    std::optional<platform::File> folder_;
    std::optional<platform::File> data_;
    std::uint32_t calls_ = 0;
};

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
