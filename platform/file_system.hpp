// Operations on names in the file system, whole-file reads and writes, and the user's folders.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.hpp"

namespace norva::platform {

// Describes the name itself: a link is not followed.
IoResult<FileInfo> file_info(const Path& path);

// The absolute path of an existing file or folder, with every link resolved.
IoResult<Path> resolve_path(const Path& path);

// The full paths of a folder's entries, in no particular order.
IoResult<std::vector<Path>> list_folder(const Path& folder);

// Creates the folder and its missing parents.
IoResult<void> create_folders(const Path& folder);

// Creates the folder alone: fails when its parent is missing. A folder already there is fine.
IoResult<void> create_folder(const Path& folder);

// The same, for its owner only. Inside a folder that others can write to, such as the temporary
// one, a link or another user's folder is refused.
IoResult<void> create_private_folder(const Path& folder);

IoResult<void> remove_file(const Path& path);

// Both are atomic within one volume. move_new fails with AlreadyExists when the name is taken.
IoResult<void> move_replacing(const Path& from, const Path& to);
IoResult<void> move_new(const Path& from, const Path& to);

// Fails for a file of more than `size_limit` bytes.
IoResult<std::string> read_file(const Path& path, std::size_t size_limit);

// Writes `temporary`, flushes it and moves it over `target`, so that the target is always whole.
// The file is for its owner only. A failure removes the temporary file.
IoResult<void> replace_file(const Path& target, const Path& temporary, std::string_view contents);

// Where programs keep a user's data: RoamingAppData, or the XDG data home.
std::optional<Path> user_data_folder();

Path temporary_folder();

}  // namespace norva::platform
