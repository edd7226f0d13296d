// The open project folder, how a folder is checked before it opens, and the folders that the
// helper remembers between runs. The folder tasks run these on the blocking pool; the jobs and the
// audio-source reads hold a `ProjectFolder` of their own while they work.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "helper/link/server_message.hpp"
#include "platform/path.hpp"

namespace norva::disk {

inline constexpr std::size_t MAX_PROJECT_FILE_BYTES = 64 * 1024 * 1024;
inline constexpr std::size_t MAX_LINK_FILE_BYTES = 64 * 1024;

// Read-only once made; freed with its last holder.
struct ProjectFolder {
    platform::Path path;  // Absolute, with its links resolved.
    std::string project;  // The id in its "project.json".
    std::string name;     // Its last component, for dialog titles and the page.
};

// The page session's open folder, and a generation that every replacement advances.
class FolderSlot {
public:
    // Returns the folder that it held.
    std::shared_ptr<const ProjectFolder> replace(std::shared_ptr<const ProjectFolder> folder);
    [[nodiscard]] std::shared_ptr<const ProjectFolder> current() const;
    [[nodiscard]] std::uint64_t generation() const;
    // The folder and the generation, read together.
    [[nodiscard]] std::pair<std::shared_ptr<const ProjectFolder>, std::uint64_t> snapshot() const;

private:
    mutable std::mutex mutex_;
    std::uint64_t generation_ = 0;
    std::shared_ptr<const ProjectFolder> folder_;
};

// The folder as opened, or why it was refused.
using FolderCheck = std::variant<std::shared_ptr<const ProjectFolder>, FolderRefusal>;

// Whether the folder holds this project (the id in "project.json") and proves it with this nonce
// (the one in ".norva/link.json"), compared in constant time.
FolderCheck check_folder(const platform::Path& path, std::string_view project,
                         std::string_view nonce);

// The folders remembered in "folders.json" of the data folder: a JSON array of absolute paths.
class RememberedFolders {
public:
    // A missing or invalid file counts as an empty list.
    static std::shared_ptr<RememberedFolders> read(const platform::Path& data_folder);

    RememberedFolders(platform::Path file, std::vector<std::string> paths);

    [[nodiscard]] std::vector<std::string> paths() const;
    [[nodiscard]] const platform::Path& file() const { return file_; }

    // Adds the path unless it is there, and saves the list. A failed save is logged; the list in
    // memory keeps the path.
    void add(const std::string& path);

private:
    platform::Path file_;
    mutable std::mutex mutex_;
    std::vector<std::string> paths_;
};

}  // namespace norva::disk
