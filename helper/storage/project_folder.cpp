#include "helper/storage/project_folder.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "base/text.hpp"
#include "helper/app/security.hpp"
#include "platform/file_system.hpp"

namespace norva::disk {

using platform::Path;

std::shared_ptr<const ProjectFolder> FolderSlot::replace(
    std::shared_ptr<const ProjectFolder> folder) {
    const std::scoped_lock lock(mutex_);
    ++generation_;
    return std::exchange(folder_, std::move(folder));
}

std::shared_ptr<const ProjectFolder> FolderSlot::current() const {
    const std::scoped_lock lock(mutex_);
    return folder_;
}

std::uint64_t FolderSlot::generation() const {
    const std::scoped_lock lock(mutex_);
    return generation_;
}

std::pair<std::shared_ptr<const ProjectFolder>, std::uint64_t> FolderSlot::snapshot() const {
    const std::scoped_lock lock(mutex_);
    return {folder_, generation_};
}

namespace {

// The text of a top-level string member, or nothing for a file that is not a JSON object.
std::optional<std::string> string_member(const Path& file, std::size_t limit, const char* key) {
    const auto text = platform::read_file(file, limit);
    if (!text) {
        return std::nullopt;
    }
    const auto json = nlohmann::json::parse(*text, nullptr, false);
    if (!json.is_object()) {
        return std::nullopt;
    }
    const auto member = json.find(key);
    if (member == json.end() || !member->is_string()) {
        return std::nullopt;
    }
    return member->get<std::string>();
}

}  // namespace

FolderCheck check_folder(const Path& path, std::string_view project, std::string_view nonce) {
    const auto resolved = platform::resolve_path(path);
    if (!resolved) {
        return FolderRefusal::Unreadable;
    }
    const auto info = platform::file_info(*resolved);
    if (!info || info->kind != platform::FileKind::Directory || !platform::list_folder(*resolved)) {
        return FolderRefusal::Unreadable;
    }
    const auto id = string_member(*resolved / "project.json", MAX_PROJECT_FILE_BYTES, "id");
    if (!id) {
        return FolderRefusal::NoProject;
    }
    if (*id != project) {
        return FolderRefusal::OtherProject;
    }
    const auto held =
        string_member(*resolved / ".norva" / "link.json", MAX_LINK_FILE_BYTES, "nonce");
    if (!held || held->size() != nonce.size() || !security::constant_time_equal(*held, nonce)) {
        return FolderRefusal::NotThisFolder;
    }
    const std::string name = platform::path_to_utf8(resolved->filename());
    return std::make_shared<const ProjectFolder>(ProjectFolder{*resolved, *id, name});
}

RememberedFolders::RememberedFolders(Path file, std::vector<std::string> paths)
    : file_(std::move(file)), paths_(std::move(paths)) {}

std::shared_ptr<RememberedFolders> RememberedFolders::read(const Path& data_folder) {
    constexpr std::size_t LIMIT = 4 * 1024 * 1024;
    Path file = data_folder / "folders.json";
    std::vector<std::string> paths;
    if (const auto text = platform::read_file(file, LIMIT)) {
        const auto json = nlohmann::json::parse(*text, nullptr, false);
        if (json.is_array() && std::ranges::all_of(json, [](const auto& item) {
                return item.is_string() &&
                       platform::path_from_utf8(item.template get<std::string>()).is_absolute();
            })) {
            for (const auto& item : json) {
                auto path = item.get<std::string>();
                if (std::ranges::find(paths, path) == paths.end()) {
                    paths.push_back(std::move(path));
                }
            }
        }
    }
    return std::make_shared<RememberedFolders>(std::move(file), std::move(paths));
}

std::vector<std::string> RememberedFolders::paths() const {
    const std::scoped_lock lock(mutex_);
    return paths_;
}

void RememberedFolders::add(const std::string& path) {
    const std::scoped_lock lock(mutex_);
    if (std::ranges::find(paths_, path) != paths_.end()) {
        return;
    }
    paths_.push_back(path);
    Path temporary = file_;
    temporary.replace_extension("json.tmp");
    const std::string text = nlohmann::json(paths_).dump();
    if (auto saved = platform::replace_file(file_, temporary, text); !saved) {
        log_line(concat("cannot remember the folder ", path, ": ", saved.error().message));
    }
}

}  // namespace norva::disk
