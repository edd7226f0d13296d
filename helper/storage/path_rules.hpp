// The rules that a path inside a project folder must pass, so that a page can name no file outside
// the folder nor the helper's own data in it. Any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/io_error.hpp"
#include "platform/path.hpp"

namespace norva::disk {

inline constexpr std::size_t MAX_PATH_BYTES = 1024;
inline constexpr std::size_t MAX_COMPONENT_BYTES = 255;

// In the order in which the rules are checked.
enum class PathRule {
    Empty,
    TooLong,
    Absolute,
    Backslash,
    Colon,
    Dot,
    Control,
    Trailing,
    Device,
    Forbidden,
    Reserved,
    Escapes,
    FolderChanged,
    IsDirectory,
    NotFound,
    Io,
};

struct PathRefusal {
    PathRule rule = PathRule::Empty;
    std::string io_text;  // For `Io` only.
};

// "path.empty" and so on.
[[nodiscard]] std::string_view code(PathRule rule) noexcept;

// The components of a project-relative path that passed every rule of form.
struct RelativePath {
    std::vector<std::string> components;
    [[nodiscard]] platform::Path under(const platform::Path& folder) const;
};

// Form only: nothing on disk is looked at.
Result<RelativePath, PathRefusal> check_relative_path(std::string_view text);

// The rules that one component must pass on its own.
Result<void, PathRefusal> is_reserved_name(std::string_view component);

// Whether the components name the helper's own data: a first ".norva" or any ".git".
bool names_own_data(const std::vector<std::string>& components);

// The regular file that the path names inside the folder, with every link resolved; the resolved
// path must still lie inside the folder and pass the rules again.
Result<platform::Path, PathRefusal> resolve_file(const platform::Path& folder,
                                                 const RelativePath& path);

PathRefusal io_refusal(const platform::IoError& error);

}  // namespace norva::disk
